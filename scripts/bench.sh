#!/usr/bin/env bash
# Builds and runs the benchmarks: bench_transactions (our master against
# libmodbus's client), bench_polling (polling in the window) and bench_chart
# (the chart's redraw and memory).
#   scripts/bench.sh            the full measurement, Release build (several minutes)
#   scripts/bench.sh --short    a brief run of each in the test build: fails on a
#                               crash or a failed transaction, gives no figures to trust
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
if [ "${1:-}" = --short ]; then
    dir="$root/build"
    "$root/scripts/build.sh" "$dir" -DKORVANE_TESTS=ON -DKORVANE_BENCH=ON
else
    dir="$root/build-bench"
    BUILD_TYPE=Release "$root/scripts/build.sh" "$dir" -DKORVANE_TESTS=ON -DKORVANE_BENCH=ON
fi
"$dir/bench/bench_transactions" "$@"
"$dir/bench/bench_polling" "$@"
"$dir/bench/bench_chart" "$@"
