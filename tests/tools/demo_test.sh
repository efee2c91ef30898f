#!/usr/bin/env bash
# tools/demo in a prefix of its own: a good run exits 0 with a screenshot
# written in this run; --service leaves the prefix as it found it, also when
# interrupted as Ctrl-C would; a window that cannot appear is a failure with
# its reason.
set -uo pipefail
src=${1:?source folder}
work=${2:?scratch folder}
rm -rf "$work" && mkdir -p "$work"
export TARNIVEL_BUILD=$work/build
export TARNIVEL_WINEPREFIX=$work/prefix
export WINEPREFIX=$TARNIVEL_WINEPREFIX WINEDEBUG=-all
unset DISPLAY
export TARNIVEL_WINEARCH=win64
bad=0
fail() { echo "$*"; bad=1; }

# demo ARGS...: runs tools/demo as its own process group, as from a terminal.
demo() {
  exec python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$src/tools/demo" "$@"
}

# What --service may touch, as a comparable text: the service's and the
# program's registry keys, and the system folders' HID DLLs.
prefixState() {
  grep -h -F -A4 -e 'Services\\TarnivelUSB]' -e 'AppDefaults\\Tarnivel.exe' "$WINEPREFIX"/*.reg | grep -v '^#time\|^--$' |
    sed 's/\] [0-9]*$/]/'
  (cd "$WINEPREFIX/drive_c/windows" && md5sum system32/hid.dll system32/setupapi.dll \
     $(ls syswow64/hid.dll syswow64/setupapi.dll 2>/dev/null))
}

# 1. A good run; a screenshot left from before must not count.
shot=$TARNIVEL_BUILD/demo/window.png
mkdir -p "$(dirname "$shot")" && echo stale >"$shot" && touch -d '2001-01-01' "$shot"
touch "$work/started"
out=$(demo 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "demo: exit status $rc: $out"
[ "$(tail -1 <<<"$out")" = "screenshot: $shot" ] || fail "demo: last line '$(tail -1 <<<"$out")'"
file "$shot" | grep -q 'PNG image' && [ "$shot" -nt "$work/started" ] || fail "demo: $shot is not this run's PNG"

# 2. --service with a program key already there: it comes back as it was.
wineserver -p >/dev/null 2>&1 &
wine reg add 'HKCU\Software\Wine\AppDefaults\Tarnivel.exe\DllOverrides' /v comctl32 /d builtin /f >/dev/null 2>&1
wineserver -k; wineserver -w
before=$(prefixState)
out=$(demo --service 2>&1); rc=$?
[ "$rc" -eq 0 ] && grep -q '^screenshot: .*window-service.png$' <<<"$out" || fail "demo --service: exit status $rc: $out"
wineserver -w
after=$(prefixState)
[ "$before" = "$after" ] || fail "demo --service changed the prefix:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"

# 3. Interrupted while the service runs.
demo --service --wait 120 >"$work/interrupted.out" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q '^screenshot' "$work/interrupted.out" && break; sleep 0.2; done
grep -q '^screenshot' "$work/interrupted.out" || fail "interrupted demo never got going: $(cat "$work/interrupted.out")"
kill -INT -- -"$pid"
wait "$pid"; rc=$?
[ "$rc" -ne 0 ] || fail "interrupted demo: exit status 0"
wineserver -w
after=$(prefixState)
[ "$before" = "$after" ] || fail "interrupted demo --service changed the prefix:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
left=$(ps -o pid=,stat=,args= -g "$pid" | awk '$2 !~ /^Z/')
[ -z "$left" ] || fail "interrupted demo left processes: $left"

# 4. No window can appear on a display that does not exist.
out=$(DISPLAY=:9999 demo 2>&1); rc=$?
[ "$rc" -ne 0 ] && grep -q '^demo: the window did not appear$' <<<"$out" || fail "no display: exit status $rc: $out"
exit $bad
