#!/usr/bin/env bash
# The soak's judge (tools/soak.awk) on small report logs made up here: each
# case is a log of a few service cycles with one fault or one thing that
# must not count as a fault, and the figures and exit status it must give.
set -u
# expect, the last command of each pipe, must count in this shell.
shopt -s lastpipe
judge=${1:?usage: soak_judge_test.sh <tools/soak.awk>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# What reaches the device of the service's reports: 9 bytes.
zeros="00 00 00 00 00 00 00 00 00"
hb() { echo "$1 0 set 9 $zeros"; }
hbFailed() { echo "$1 0 set-fail 9 $zeros"; }
# The service's status read, carrying stored reset delay $2 (byte 6).
status() { printf '%s 0 get 9 00 3c 00 00 00 00 %02x 00 00\n' "$1" "$2"; }
shown() { echo "$1 0 mark shown-$2"; }
mark() { echo "$1 0 mark $2"; }
event() { echo "$1 0 $2"; }

# Service and window up from 1000 ms; n cycles 5005 ms apart from 6000 ms,
# each with its status (value = cycle number) shown 300 ms later.
steady() {
  local n=$1 i t
  mark 1000 service-running
  mark 1000 window-on
  mark 1000 round-1
  for i in $(seq 0 $((n - 1))); do
    t=$((6000 + i * 5005))
    hb "$t"; status "$((t + 1))" "$((i + 1))"; shown "$((t + 300))" "$((i + 1))"
  done
}

samples() { printf '0 30 30 100 100\n1 %s %s 100 100\n2 %s %s 100 100\n' "$1" "$2" "$3" "$4" >"$work/samples"; }

# expect <name> <exit status> <text the last line must hold>; the log on stdin.
expect() {
  local name=$1 want=$2 text=$3 got last
  sort -n -k1,1 -s >"$work/log"
  awk -v minutes=1 -v samples="$work/samples" -f "$judge" "$work/log" >"$work/out" 2>"$work/err"
  got=$?
  last=$(tail -n 1 "$work/out")
  if [ "$got" -ne "$want" ] || [[ "$last" != *"$text"* ]] || [[ "$last" != soak:* ]]; then
    echo "FAIL $name: exit $got (want $want), last line: $last (want ...$text...)"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

samples 30 30 30 30
{ steady 6; mark 34000 end; } | expect "a clean run" 0 "6 heartbeats, 0 missed, 0 late, 0 lost, handles 60->60"

{ steady 6 | grep -v '^21015 '; hb 21325; mark 34000 end; } |
  expect "one heartbeat 310 ms late" 1 "6 heartbeats, 0 missed, 1 late, 0 lost"

{ steady 6 | grep -v '^16010 '; mark 34000 end; } |
  expect "one cycle without a heartbeat" 1 "5 heartbeats, 1 missed, 1 late, 0 lost"

{ steady 6 | sed '/^16010 /s/ set 9 / set-fail 9 /'; mark 34000 end; } |
  expect "a failed heartbeat transfer keeps the cycle" 0 "5 heartbeats, 0 missed, 0 late, 0 lost"

# Unplugged from 17000 to 30000: the gap across it is not the service's.
{ steady 6 | grep -v -e '^2101[56] ' -e '^21315 ' -e '^2602[01] ' -e '^26320 '
  event 17000 unplug; event 30000 replug; mark 34000 end; } |
  expect "no heartbeat is due while the device is away" 0 "4 heartbeats, 0 missed, 0 late, 0 lost"

{ steady 6 | grep -v -e '^2101[56] ' -e '^21315 ' -e '^2602[01] ' -e '^26320 '
  event 17000 unplug; event 24000 replug; mark 34000 end; } |
  expect "back on the bus, the first heartbeat a cycle late" 1 "4 heartbeats, 1 missed, 0 late, 0 lost"

{ steady 3; mark 40000 end; } |
  expect "a service that stops feeding a present device" 1 "3 heartbeats, 4 missed, 0 late"

{ steady 3; mark 17000 service-stop; mark 40000 end; } |
  expect "a stopped service owes nothing" 0 "3 heartbeats, 0 missed, 0 late, 0 lost"

{ steady 6 | grep -v '^21315 '; mark 34000 end; } |
  expect "a status the window never showed" 1 "0 missed, 0 late, 1 lost"

{ steady 9 | sed 's/^21315 0 mark shown-4$/42000 0 mark shown-4/'; mark 48000 end; } |
  expect "a status shown only after 20 s" 1 "9 heartbeats, 0 missed, 0 late, 1 lost"

{ steady 6 | sed 's/^21315 0 mark shown-4$/21315 0 mark shown-9/'; mark 34000 end; } |
  expect "another value in the field is not the status" 1 "0 late, 1 lost"

# The window stops reading at 21500: the status read 484 ms before may be
# missed, the ones read while it was stopped are owed to nobody.
{ steady 6 | grep -v -e '^21315 ' -e '^26320 ' -e '^31325 '; mark 21500 window-off; mark 33000 window-on
  mark 34000 end; } |
  expect "statuses read around a stopped window" 0 "0 missed, 0 late, 0 lost"

{ steady 6 | grep -v -e '^16310 ' -e '^21315 ' -e '^26320 ' -e '^31325 '; mark 18100 window-off; mark 34000 end; } |
  expect "a status read 2 s before the window stopped is owed" 1 "1 lost"

samples 30 30 31 30
{ steady 6; mark 34000 end; } | expect "the service's handles grew" 1 "0 lost, handles 60->61"
samples 30 30 30 29
{ steady 6; mark 34000 end; } | expect "fewer handles is no fault" 0 "0 lost, handles 60->59"

echo "$failures failed"
[ "$failures" -eq 0 ]
