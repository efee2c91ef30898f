#!/usr/bin/env bash
# Neither program registers a structured exception handler: no instruction
# writes the head of the thread's handler chain (%fs:0), so each may carry
# NO_SEH, which tells the loader to call no handler in its image at all.
#   no_seh_test.sh OBJDUMP PROGRAM.exe...
set -uo pipefail
objdump=${1:?objdump}
shift
[ $# -gt 0 ] || { echo "no program given"; exit 2; }
bad=0
for exe in "$@"; do
  name=$(basename "$exe")
  code=$("$objdump" -d "$exe") || { echo "$name: objdump failed"; bad=1; continue; }
  [ -n "$code" ] || { echo "$name: no code read"; bad=1; continue; }
  # AT&T order: the destination is the last operand.
  writes=$(grep -E '(,|\tpop[lw]? +)%fs:0x0 *$' <<<"$code")
  if [ -n "$writes" ]; then
    echo "$name writes %fs:0, registering a handler, which NO_SEH would leave uncalled:"
    echo "$writes"
    bad=1
  fi
  if "$objdump" -p "$exe" | awk '/^DllCharacteristics/ { on = 1; next } on && /^\t/ { print $1; next } { on = 0 }' |
     grep -qx NO_SEH; then
    echo "$name: NO_SEH, no write of %fs:0"
  else
    echo "$name lacks NO_SEH in its header (link with -Wl,--no-seh)"
    bad=1
  fi
done
exit $bad
