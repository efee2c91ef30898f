#!/usr/bin/env bash
# pindle's section of the benchmark table. Called by tools/bench with
# BENCH_BUILD (the Windows build folder) and a warm Wine session.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BUILD:?}/bin
echo "## pindle"
echo
"$root/cmake/wine-run" "$bin/pindle_bench.exe" "${BENCH_RUNS:-7}" | tr -d '\r'
