#!/usr/bin/env bash
# Fails when clang-format (.clang-format) would change a tracked C or C++ file,
# and names the file and the change.
#   scripts/check-format.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
mapfile -d '' files < <(git ls-files -z -- \
    'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' \
    'fuzz/*.cpp' 'fuzz/*.h' 'fuzz/*.c' 'bench/*.cpp' 'bench/*.h' 'bench/*.c' \
    'tools/*.cpp' 'tools/*.h' 'tools/*.c')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no files found" >&2
    exit 1
fi
if ! "$format" --dry-run -Werror "${files[@]}"; then
    echo "check-format: run $format -i on the files above" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format wants them"
