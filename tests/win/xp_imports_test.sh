#!/usr/bin/env bash
# Both programs must start on Windows XP SP3: every function they import
# must be one that XP's DLLs export. The reviewed list says why each one
# is; an import it lacks fails here, by name, until someone checks it.
# And no DLL they import at load time may be one a copy planted beside the
# program can stand in for: the second list names the DLLs that may be
# imported, by program, with the reason.
#   xp_imports_test.sh OBJDUMP LIST LOAD_TIME_DLLS PROGRAM.exe...
set -uo pipefail
objdump=${1:?objdump} list=${2:?list of imports} dlls=${3:?list of load-time DLLs}
shift 3
[ $# -gt 0 ] || { echo "no program given"; exit 2; }

bad=0
# readList FILE ARRAY: the lines "dll what reason..." of FILE, comments and
# blank lines aside, as keys "dll what" (the DLL's name in lower case) of
# the associative array ARRAY.
readList() {
  local -n into=$2
  local dll what reason
  while read -r dll what reason; do
    case "$dll" in '' | '#'*) continue ;; esac
    if [ -z "$reason" ]; then
      echo "$1: $dll $what has no reason"
      bad=1
    fi
    # shellcheck disable=SC2034 # a name reference: the caller's array
    into["${dll,,} $what"]=1
  done <"$1"
}
# The functions: "dll function reason...".
declare -A listed
readList "$list" listed
# The load-time DLLs: "dll program reason...", the program's file name or
# * for every one.
declare -A loadable
readList "$dlls" loadable


declare -A used
for exe in "$@"; do
  name=$(basename "$exe")
  while read -r dll; do
    [ -n "$dll" ] || continue
    if [ -z "${loadable["$dll $name"]:-}${loadable["$dll *"]:-}" ]; then
      echo "$name imports $dll at load time, which $(basename "$dlls") does not allow it: unless it is a known" \
        "DLL on every Windows from XP to 11, a copy beside the program is loaded first; bind it at run time by" \
        "its full path in the system folder"
      bad=1
    fi
  done < <("$objdump" -p "$exe" | awk '/^[ \t]*DLL Name:/ { print tolower($3) }')
  # objdump's import tables: a "DLL Name:" line, then one line per function
  # (address, hint or ordinal, name); a line without a name is an ordinal.
  imports=$("$objdump" -p "$exe" | awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^\t[0-9a-f]+\t/ { print dll, ($3 == "" ? "ordinal:" $2 : $3); next }
    /^$/ { next }
    /^[^\t ]/ { dll = "" }')
  if [ -z "$imports" ]; then
    echo "$exe: no imports read (objdump failed, or its format changed)"
    bad=1
    continue
  fi
  while read -r dll function; do
    used["$dll $function"]=1
    if [ -z "${listed["$dll $function"]:-}" ]; then
      echo "$(basename "$exe") imports $function from $dll, which $(basename "$list") does not list:" \
        "check that Windows XP SP3's $dll exports it (or look it up at run time instead), then add it with the reason"
      bad=1
    fi
  done <<<"$imports"
done

for entry in "${!listed[@]}"; do
  [ -n "${used[$entry]:-}" ] || echo "note: $entry is listed but no longer imported; its line can go"
done | sort
[ $bad = 0 ] && echo "${#used[@]} imports, all on Windows XP"
exit $bad
