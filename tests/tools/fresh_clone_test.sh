#!/usr/bin/env bash
# Each tool starts as the README gives it in a fresh clone, where no build/
# exists yet: tools/soak --minutes 0 (its set-up and its build, then no
# round), tools/fuzz for a second a target, and the help of tools/bench,
# tools/release and tools/demo; a mistyped option is refused. The clone
# carries the working tree's changes to tracked files: what is tested is
# what a commit would hold.
set -uo pipefail
src=${1:?source folder}
work=${2:?scratch folder}
rm -rf "$work" && mkdir -p "$work"
bad=0
fail() { echo "$*"; bad=1; }

clone=$work/clone
git clone -q "$src" "$clone" || { echo "cannot clone $src"; exit 1; }
while IFS= read -r -d '' file; do
  if [ -e "$src/$file" ]; then
    mkdir -p "$clone/$(dirname "$file")" && cp -p "$src/$file" "$clone/$file"
  else
    rm -f "$clone/$file"
  fi
done < <(git -C "$src" diff -z --name-only HEAD)
[ ! -e "$clone/build" ] || fail "the clone has a build folder"

# inClone COMMAND...: run in the clone as from a shell there, none of the
# run's own folders given.
inClone() {
  (cd "$clone" && env -u TARNIVEL_BUILD -u TARNIVEL_FUZZ_BUILD -u TARNIVEL_WINEPREFIX -u TARNIVEL_WINEARCH \
     -u WINEPREFIX -u WINEARCH "$@")
}

# command | exit status | pattern of the last line
cases=(
  'tools/soak --minutes 0|0|^soak: built; --minutes 0 runs no round$'
  'tools/soak --minutes x|2|needs a whole number'
  'env FUZZ_SECONDS=1 tools/fuzz|0|^[a-z]*_fuzz_[a-z_]*: runs [0-9]+$'
  'tools/bench --help|0|BENCH_RUNS'
  'tools/bench --runs 3|2|^bench: unknown option --runs'
  'tools/release --help|0|TARNIVEL_DIST'
  'tools/release --chek|2|^release: unknown option --chek$'
  'tools/demo --help|0|^# Exits 0 after a good run'
)
for row in "${cases[@]}"; do
  IFS='|' read -r command want_rc want_last <<<"$row"
  # shellcheck disable=SC2086 # the command is meant to split
  out=$(inClone $command 2>&1 </dev/null); rc=$?
  last=$(tail -n 1 <<<"$out")
  if [ "$rc" != "$want_rc" ] || ! grep -Eq -- "$want_last" <<<"$last"; then
    fail "$command: exit status $rc (want $want_rc), output:"$'\n'"$(tail -n 20 <<<"$out")"
  else
    echo "$command: ok"
  fi
done
# The soak's build went where it said, and no round started a Wine session.
[ -s "$clone/build/soak-build.log" ] || fail "tools/soak --minutes 0 left no build/soak-build.log"
[ -f "$clone/build/windows/bin/Tarnivel.exe" ] || fail "tools/soak --minutes 0 built no Tarnivel.exe"
ls -d "$clone"/build/wine-prefix-* >/dev/null 2>&1 && fail "tools/soak --minutes 0 made a Wine prefix"
exit $bad
