#!/usr/bin/env bash
# The service's section of the benchmark table. Called by tools/bench with
# BENCH_BUILD (the Windows build folder) and a warm Wine session.
# BENCH_SERVICE_SECONDS sets how long the service runs (default 60).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BUILD:?}/bin
seconds=${BENCH_SERVICE_SECONDS:-60}
out=$(mktemp)
echo "## Tarnivel service"
echo
"$root/cmake/wine-run" "$bin/service_bench.exe" "$seconds" >"$out" 2>&1 &
bench=$!

. "$root/bench/wineproc.inc"
pid=
for _ in $(seq 200); do pid=$(tarnivelPid service); [ -n "$pid" ] && break; sleep 0.1; done
if [ -n "$pid" ]; then
  sleep 2
  t0=$(date +%s.%N); c0=$(cpuTicks "$pid")
  sleep $((seconds - 5))
  t1=$(date +%s.%N); c1=$(cpuTicks "$pid")
  rss=$(rssKiB "$pid")
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null)
fi
wait "$bench"
tr -d '\r' <"$out"
rm -f "$out"
if [ -n "$pid" ] && [ -n "${c0:-}" ] && [ -n "${c1:-}" ]; then
  awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN {
    cycles = (t1 - t0) / 5.0; cpu = (c1 - c0) * 1000 / hz
    printf "| service CPU time over %.0f s (/proc, user + system, %d ms ticks) | %.0f ms, about %.1f ms per cycle |\n", t1 - t0, 1000 / hz, cpu, cpu / cycles
  }'
  echo "| service resident memory now / peak (/proc, whole Wine process) | ${rss:-?} / ${hwm:-?} KiB |"
fi
size=$(stat -c %s "$bin/Tarnivel.exe")
echo "| Tarnivel.exe size | $size bytes ($(( (size + 1023) / 1024 )) KiB; goal under 48 KiB) |"
