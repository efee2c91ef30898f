#!/usr/bin/env bash
# pindle on Linux, its section of the benchmark table. Called by tools/bench
# with BENCH_LINUX_BUILD (the linux preset's build folder).
set -uo pipefail
bin=${BENCH_LINUX_BUILD:?}/bin
echo "## pindle on Linux"
echo
"$bin/pindle_bench" "${BENCH_RUNS:-7}"
