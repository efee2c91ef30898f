#!/usr/bin/env bash
# The window's section of the benchmark table. Called by tools/bench with
# BENCH_BUILD (the Windows build folder) and a warm Wine session.
# BENCH_WINDOW_SECONDS sets how long each phase runs (default 60).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BUILD:?}/bin
out=$(mktemp)
echo "## Tarnivel window"
echo
"$root/cmake/wine-run" "$bin/window_bench.exe" "${BENCH_WINDOW_SECONDS:-60}" >"$out" 2>&1 &
bench=$!

. "$root/tools/wineproc.bash"
declare -A cpu at rss
seen=""
while kill -0 "$bench" 2>/dev/null; do
  for m in $(grep -o '^#mark [a-z-]*' "$out" | awk '{print $2}'); do
    case " $seen " in *" $m "*) continue ;; esac
    seen="$seen $m"
    pid=$(tarnivelPid window)
    [ -n "$pid" ] && { cpu[$m]=$(cpuTicks "$pid"); rss[$m]=$(rssKiB "$pid"); at[$m]=$(date +%s.%N); }
  done
  sleep 0.1
done
grep -v '^#mark' "$out" | tr -d '\r'
for phase in direct relayed; do
  s=$phase-start e=$phase-end
  if [ -n "${cpu[$s]:-}" ] && [ -n "${cpu[$e]:-}" ]; then
    awk -v c0="${cpu[$s]}" -v c1="${cpu[$e]}" -v t0="${at[$s]}" -v t1="${at[$e]}" -v hz="$ticks" \
        -v r0="${rss[$s]}" -v r1="${rss[$e]}" -v name="$phase" 'BEGIN {
      label = name == "direct" ? "reading the device itself" : "with the service relaying";
      printf("| CPU time per refresh tick, %s (/proc, %d Hz ticks) | %.2f ms |\n", label, hz, (c1 - c0) * 1000 / hz / (t1 - t0));
      printf("| resident memory start / end, %s (/proc VmRSS) | %d / %d KiB |\n", label, r0, r1);
    }'
  fi
done
rm -f "$out"
echo
