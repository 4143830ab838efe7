#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [SECONDS]     (default 600 per target, both at once)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
"$root/scripts/setup.sh"
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCH=OFF -DKORVANE_WERROR="${KORVANE_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j2 --target fuzz_rtu_client fuzz_tcp_client
pids=()
for target in rtu tcp; do
    work="$dir/corpus-$target"
    mkdir -p "$work"
    # New inputs go to the work folder; the seeds in the repo stay as they are.
    (cd "$dir" && "./fuzz/fuzz_${target}_client" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        "$work" "$root/fuzz/corpus/$target" > "$dir/fuzz-$target.log" 2>&1) &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in rtu tcp; do
    echo "== $target"; grep -E "stat::|Done|ERROR|crash" "$dir/fuzz-$target.log" || true
done
exit $status
