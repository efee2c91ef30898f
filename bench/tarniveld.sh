#!/usr/bin/env bash
# tarniveld's section of the benchmark table: its period and cycle from the
# emulator's report log, CPU per cycle and resident memory from /proc, over
# BENCH_DAEMON_SECONDS (default 60) with the emulated device, and the same
# with the system's own hidapi and no device. Called by tools/bench with
# BENCH_LINUX_BUILD (the linux preset's build folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${BENCH_LINUX_BUILD:?}
seconds=${BENCH_DAEMON_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarniveld-bench.XXXXXX")
name=bench-$$
host=
daemon=
toucher=
cleanUp() {
  [ -n "$toucher" ] && kill "$toucher" 2>/dev/null
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  [ -n "$host" ] && kill "$host" 2>/dev/null && wait "$host" 2>/dev/null
  rm -rf "$work"
}
trap cleanUp EXIT
# The reset record and the metrics file in the run's own folders, as on a
# machine with node_exporter installed: the machine's /var/lib is not touched.
mkdir -p "$work/state" "$work/node-exporter"
export STATE_DIRECTORY=$work/state TARNIVEL_TEXTFILE_DIRECTORY=$work/node-exporter

# CPU time on the processor in ns (schedstat: exact, not in clock ticks).
cpuNs() { awk '{ print $1 }' "/proc/$1/schedstat" 2>/dev/null; }
status() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null; }
# Proportional and private memory: RSS counts every shared library page the
# process touched in full, though other processes share them.
rollup() { awk -v k="$2:" '$1 == k { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null; }

# The shared libraries mapped into the process, by file name.
libraries() {
  awk '$6 ~ /\.so/ { n = split($6, p, "/"); print p[n] }' "/proc/$1/maps" 2>/dev/null | sort -u | paste -sd ' ' -
}

# runDaemon label [argument...]: runs tarniveld for the measured time with the
# environment as set; prints one table row of CPU, memory and the libraries mapped.
runDaemon() {
  local label=$1
  shift
  "$linux/bin/tarniveld" "$@" 2>/dev/null &
  daemon=$!
  sleep 1
  local c0 t0 c1 t1 rss hwm pss private libs
  c0=$(cpuNs "$daemon"); t0=$(date +%s.%N)
  sleep "$((seconds - 1))"
  c1=$(cpuNs "$daemon"); t1=$(date +%s.%N)
  rss=$(status "$daemon" VmRSS); hwm=$(status "$daemon" VmHWM)
  pss=$(rollup "$daemon" Pss)
  private=$(( $(rollup "$daemon" Private_Clean) + $(rollup "$daemon" Private_Dirty) ))
  libs=$(libraries "$daemon")
  kill -TERM "$daemon"; wait "$daemon"; daemon=
  awk -v l="$label" -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v rss="$rss" -v hwm="$hwm" -v pss="$pss" \
    -v private="$private" -v libs="$libs" 'BEGIN {
    cycles = (t1 - t0) / 5.0
    printf "| %s | %.0f s | %.3f ms | %s / %s KiB | %s KiB | %s KiB | %d: %s |\n", l, t1 - t0, (c1 - c0) / 1e6 / cycles,
      rss, hwm, pss, private, split(libs, parts, " "), libs }'
}

echo "## tarniveld on Linux"
echo
"$linux/bin/devicehost" --name "$name" --scenario "$root/emulator/scenarios/default.txt" --log "$work/log" \
  --parent $$ >/dev/null 2>&1 &
host=$!
for _ in $(seq 100); do "$linux/bin/emuctl" "$name" ping >/dev/null 2>&1 && break; sleep 0.05; done

echo "CPU on the processor per 5 s cycle (/proc/PID/schedstat) and memory at the end of the run:"
echo "resident (VmRSS / VmHWM), proportional (Pss) and private (smaps_rollup), and the shared"
echo "libraries mapped (/proc/PID/maps). Goals: under 1 ms per cycle; through the system's hidapi"
echo "under 2.5 MiB resident, with only the C library, hidapi, libudev and the loader mapped."
echo
echo "| device | run | CPU per cycle | resident now / peak | proportional | private | libraries mapped |"
echo "|---|---:|---:|---:|---:|---:|---|"
TARNIVEL_EMULATOR=$name LD_LIBRARY_PATH=$linux/emulator-lib runDaemon "emulated, through the stand-in hidapi"
emulated=$(tr -d '\r' <"$work/log")
# Health checks on: the file's time looked at before every heartbeat, the
# file touched every 2 s as a check runner would.
checked=(--health-file "$work/healthy" --health-max-age 15 --boot-grace 0)
touchEvery2s() { while :; do touch "$work/healthy"; sleep 2; done; }
touchEvery2s &
toucher=$!
TARNIVEL_EMULATOR=$name LD_LIBRARY_PATH=$linux/emulator-lib runDaemon "emulated, health checks on" "${checked[@]}"
# The system's libhidapi-hidraw.so.0 over udev and sysfs; no device here, so
# each cycle is the enumeration of the machine's hidraw nodes.
runDaemon "none, through the system's hidapi (enumeration only)"
runDaemon "none, through the system's hidapi, health checks on" "${checked[@]}"
kill "$toucher"; wait "$toucher" 2>/dev/null; toucher=
echo

echo "Period (one heartbeat to the next) and cycle (open to close of the device, as the"
echo "emulator logs them); the wait starts afresh after each cycle, so the period is 5000 ms plus the cycle."
echo
awk '
  $3 == "open" { open = $1 }
  $3 == "set" && $4 == 9 && $6 == "00" {
    if (last != "") { gap[n++] = $1 - last }
    last = $1
  }
  $3 == "close" && open != "" { cycle[m++] = $1 - open; open = "" }
  function sort(a, k,   i, j, t) { for (i = 1; i < k; i++) for (j = i; j > 0 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
  END {
    sort(gap, n); sort(cycle, m)
    print "| measure | samples | median | fastest | slowest |"
    print "|---|---:|---:|---:|---:|"
    if (n) printf "| period | %d | %.1f ms | %.1f ms | %.1f ms |\n", n, gap[int(n / 2)], gap[0], gap[n - 1]
    if (m) printf "| cycle (open to close) | %d | %.2f ms | %.2f ms | %.2f ms |\n", m, cycle[int(m / 2)], cycle[0], cycle[m - 1]
  }' <<<"$emulated"
size=$(stat -c %s "$linux/bin/tarniveld")
echo
echo "tarniveld size: $size bytes (as built by the linux preset, not stripped)."
