#!/usr/bin/env bash
# Installs what Korvane needs, builds it with its tests and runs the whole suite.
#   scripts/test.sh            the normal build
#   scripts/test.sh asan       under AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       under ThreadSanitizer
# KORVANE_WERROR=ON in the environment makes every warning an error (CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-plain}
"$root/scripts/setup.sh"
case "$variant" in
  plain) dir="$root/build"; options=(-DKORVANE_TESTS=ON -DKORVANE_BENCH=ON) ;;
  asan)  dir="$root/build-asan"; options=(-DKORVANE_TESTS=ON -DKORVANE_ASAN=ON -DKORVANE_BENCH=OFF) ;;
  tsan)  dir="$root/build-tsan"; options=(-DKORVANE_TESTS=ON -DKORVANE_TSAN=ON -DKORVANE_BENCH=OFF) ;;
  *) echo "unknown variant: $variant" >&2; exit 2 ;;
esac
options+=(-DKORVANE_WERROR="${KORVANE_WERROR:-OFF}")
"$root/scripts/build.sh" "$dir" "${options[@]}"
# No display is needed: the window tests run on Qt's offscreen platform.
export QT_QPA_PLATFORM=offscreen
cd "$dir"
# In parallel, one test program a core: each has a home and temporary files
# of its own, and this run keeps it so.
ctest --output-on-failure --no-tests=error --timeout 600 --parallel "$(nproc)"
