#!/usr/bin/env bash
# The relay's section of the benchmark table: what the drain of a backlog
# costs the window's thread per refresh tick. Called by tools/bench with
# BENCH_BUILD (the Windows build folder) and a warm Wine session; BENCH_RUNS
# sets the runs per measurement (default 7).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "## Status relay"
echo
echo "| Measure | Time |"
echo "|---|---|"
"$root/cmake/wine-run" "${BENCH_BUILD:?}/bin/relay_bench.exe" "${BENCH_RUNS:-7}" 2>/dev/null | tr -d '\r' | grep '^| '
