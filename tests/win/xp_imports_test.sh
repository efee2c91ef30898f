#!/usr/bin/env bash
# Both programs must start on Windows XP SP3: every function they import
# must be one that XP's DLLs export. The reviewed list says why each one
# is; an import it lacks fails here, by name, until someone checks it.
#   xp_imports_test.sh OBJDUMP LIST PROGRAM.exe...
set -uo pipefail
objdump=${1:?objdump} list=${2:?list of imports}
shift 2
[ $# -gt 0 ] || { echo "no program given"; exit 2; }

# The list: "dll function reason...", comments and blank lines aside.
declare -A listed
bad=0
while read -r dll function reason; do
  case "$dll" in '' | '#'*) continue ;; esac
  if [ -z "$reason" ]; then
    echo "$list: $dll $function has no reason"
    bad=1
  fi
  listed["${dll,,} $function"]=1
done <"$list"

declare -A used
for exe in "$@"; do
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
