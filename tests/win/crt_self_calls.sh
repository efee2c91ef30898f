#!/usr/bin/env bash
# No routine of the program's own C run-time (tarnivel/crt.cpp) may call
# itself: gcc turns a byte loop into a call of memset or memcpy at -O2,
# and inside memset that is a recursion without end. Reads the object's
# disassembly: a call or jump to the start of the routine it is in, or a
# relocation naming that routine, is a self-call.
#   crt_self_calls.sh OBJDUMP OBJECT
set -uo pipefail
objdump=${1:?objdump} object=${2:?object file}
[ -f "$object" ] || { echo "no object $object (was the build made?)"; exit 1; }
"$objdump" -dr "$object" | awk '
  /^[0-9a-f]+ <[^>]+>:$/ {
    routine = $2; gsub(/[<>:]/, "", routine); routines = routines " " routine; next
  }
  routine != "" && /\t(call|jmp)[a-z]* +[0-9a-f]+ <[^>+]+>$/ {
    target = $NF; gsub(/[<>]/, "", target)
    if (target == routine) { print routine " calls itself: " $0; bad = 1 }
    next
  }
  routine != "" && $NF == routine && /^[ \t]+[0-9a-f]+: / {
    print routine " calls itself (relocation): " $0; bad = 1
  }
  END {
    if (routines == "") { print "no routines found in the disassembly"; exit 1 }
    if (!bad) print "no self-call in" routines
    exit bad
  }'
