#!/usr/bin/env bash
# The service's section of the benchmark table, measured in the 64-bit and
# the 32-bit prefix side by side, each as it runs by default and then with
# its health checks on (a file touched once a second). Called by tools/bench with BENCH_BUILD
# (the Windows build folder) and a warm Wine session in the 64-bit prefix;
# the 32-bit one gets a session of its own here, on the same display.
# BENCH_SERVICE_SECONDS sets how long the service runs (default 60);
# BENCH_SERVICE_METRICS=1 makes windows_exporter's folder for the run, so
# the service writes its metrics file.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BUILD:?}/bin
seconds=${BENCH_SERVICE_SECONDS:-60}
build=$(cd "$BENCH_BUILD/.." && pwd)

# Nanoseconds on the processor of all the process's threads so far
# (schedstat: exact, not in clock ticks; the cycle runs on the service's
# own thread, not the process's first).
cpuNs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {print ns + 0}'; }

# Prints the table rows of one run of the service in the current prefix;
# "health" turns its health checks on.
measure() {
  local out bench pid c0 c1 n0 n1 t0 t1 rss hwm
  out=$(mktemp)
  "$root/cmake/wine-run" "$bin/service_bench.exe" "$seconds" ${1:-} >"$out" 2>&1 &
  bench=$!
  . "$root/tools/wineproc.bash"
  pid=
  for _ in $(seq 200); do pid=$(tarnivelPid service); [ -n "$pid" ] && break; sleep 0.1; done
  if [ -n "$pid" ]; then
    sleep 2
    t0=$(date +%s.%N); c0=$(cpuTicks "$pid"); n0=$(cpuNs "$pid")
    sleep $((seconds - 5))
    t1=$(date +%s.%N); c1=$(cpuTicks "$pid"); n1=$(cpuNs "$pid")
    rss=$(rssKiB "$pid")
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  fi
  wait "$bench"
  tr -d '\r' <"$out" | grep '^| ' | grep -v '^| Measure\|^|---'
  rm -f "$out"
  if [ -n "$pid" ] && [ -n "${c0:-}" ] && [ -n "${c1:-}" ]; then
    awk -v c0="$c0" -v c1="$c1" -v n0="${n0:-0}" -v n1="${n1:-0}" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN {
      cycles = (t1 - t0) / 5.0; cpu = (c1 - c0) * 1000 / hz
      printf "| service CPU time over the run less 5 s (/proc, user + system, %d ms ticks) | %.0f ms, about %.1f ms per cycle |\n", 1000 / hz, cpu, cpu / cycles
      if (n1 > n0)
        printf "| service CPU time per cycle (/proc schedstat, all threads, exact) | %.3f ms |\n", (n1 - n0) / 1e6 / cycles
    }'
    echo "| service resident memory now / peak (/proc, whole Wine process) | ${rss:-?} / ${hwm:-?} KiB |"
  fi
}

win64=$(mktemp); win32=$(mktemp); health64=$(mktemp); health32=$(mktemp)
# The service's name is fixed: in one prefix the two runs come one after the other.
{ measure >"$win64"; measure health >"$health64"; } &
m64=$!
(
  export TARNIVEL_WINEARCH=win32 TARNIVEL_WINEPREFIX=$build/wine-prefix-win32
  . "$root/tools/wine-session"
  wineSessionStart no >/dev/null && wineEmulatorDllsPlace "$bin" && measure >"$win32" && measure health >"$health32"
) &
m32=$!
wait $m64 $m32

echo "## Tarnivel service"
echo
echo "| Measure (service run of $seconds s, a listener reading once a second) | 64-bit prefix | 32-bit prefix | 64-bit, health checks on | 32-bit, health checks on |"
echo "|---|---|---|---|---|"
# Side by side by the measure's name; a row only some runs gave shows "-".
awk -F ' \\| ' '
  { file = FILENAME == ARGV[1] ? 1 : FILENAME == ARGV[2] ? 2 : FILENAME == ARGV[3] ? 3 : 4 }
  { name = substr($1, 3); value = $2; sub(/ \|$/, "", value)
    if (!(name in seen)) { seen[name] = 1; order[++n] = name }
    cell[file, name] = value }
  END { for (i = 1; i <= n; i++) {
          printf "| %s", order[i]
          for (f = 1; f <= 4; f++) printf " | %s", cell[f, order[i]] == "" ? "-" : cell[f, order[i]]
          printf " |\n" } }
' "$win64" "$win32" "$health64" "$health32"
rm -f "$win64" "$win32" "$health64" "$health32"
size=$(stat -c %s "$bin/Tarnivel.exe")
echo "| Tarnivel.exe size | $size bytes ($(( (size + 1023) / 1024 )) KiB; goal under 48 KiB) | the same file | the same file | the same file |"
