#!/usr/bin/env bash
# Every shell script the project keeps parses: run or sourced, by its
# shebang or by its place. A C formatter let loose on one (a .inc file once)
# leaves it broken with no build step to notice.
set -uo pipefail
src=${1:?source folder}
cd "$src" || exit 1
bad=0 checked=0
while IFS= read -r f; do
  case "$f" in
    *.sh | *.bash | tools/wine-session | tools/test-count | tools/names) ;;
    *) head -1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' || continue ;;
  esac
  checked=$((checked + 1))
  bash -n "$f" || { echo "does not parse: $f"; bad=1; }
done < <(git ls-files)
echo "$checked shell scripts checked"
[ "$checked" -gt 0 ] || { echo "no shell script found"; exit 1; }
exit $bad
