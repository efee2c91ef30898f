#!/usr/bin/env bash
# tools/setup's two modes against stand-ins for dpkg, dpkg-query, apt-get,
# sudo and id that record every call and change nothing: what each mode
# installs, that it says so in one line first (the i386 architecture and
# sudo included), that it installs only what is missing, that it does
# nothing when all is there, that a failed install is no success, and that
# the README's two package lists are the script's.
set -uo pipefail
src=${1:?source folder}
work=${2:?scratch folder}
rm -rf "$work" && mkdir -p "$work/bin" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The stand-ins. STATE holds: installed (one package a line, as named in
# the lists), arch (the foreign architectures), root (yes/no), apt-fails.
state=$work/state
log=$work/calls.log
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/bash
p=${!#}
grep -qxF "$p" "$STATE/installed" && { printf 'install ok installed'; exit 0; }
exit 1
EOF
cat >"$work/bin/dpkg" <<'EOF'
#!/bin/bash
case "$1" in
  --print-foreign-architectures) cat "$STATE/arch" ;;
  *) echo "dpkg $*" >>"$CALLS"; wc -l <"$ERRORS" >>"$STATE/said"
     [ "$1" = --add-architecture ] && echo "$2" >>"$STATE/arch" ;;
esac
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $* uid=${FAKE_UID:-0}" >>"$CALLS"
wc -l <"$ERRORS" >>"$STATE/said"
[ -f "$STATE/apt-fails" ] && [ "$1" != update ] && exit 100
exit 0
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo $1" >>"$CALLS"
FAKE_UID=0 exec "$@"
EOF
cat >"$work/bin/id" <<'EOF'
#!/bin/bash
[ "$(cat "$STATE/root")" = yes ] && echo 0 || echo 1000
EOF
chmod +x "$work/bin"/*

# runSetup ARGS...: runs tools/setup; sets rc, out, err, calls.
runSetup() {
  : >"$log"
  : >"$state/said"
  out=$(cd "$src" && STATE=$state CALLS=$log ERRORS=$work/err PATH="$work/bin:$PATH" FAKE_UID=$([ "$(cat "$state/root")" = yes ] && echo 0 || echo 1000) \
        bash tools/setup "$@" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
  calls=$(cat "$log")
  # Every change came after the line that announces it.
  if grep -qx 0 "$state/said"; then fail "tools/setup $*: changed something before saying what: '$calls'"; fi
}
# newState INSTALLED-WORDS ARCH ROOT
newState() {
  rm -rf "$state" && mkdir -p "$state"
  printf '%s\n' $1 >"$state/installed"
  printf '%s\n' $2 >"$state/arch"
  echo "$3" >"$state/root"
}
installed() { sed -n 's/^apt-get install .*--no-install-recommends \(.*\) uid=.*/\1/p' <<<"$calls"; }
# has TEXT WORD: WORD is one of TEXT's space-separated words (quotes and
# commas aside), not a part of one ("wine" is not in "fonts-wine").
has() { tr -d "'," <<<"$1" | tr ' ' '\n' | grep -qxF -- "$2"; }

# The lists as the script installs them, read from what it asks apt-get for
# when nothing is there.
newState "" i386 yes
runSetup --demo
demo=$(installed)
runSetup
all=$(installed)
[ -n "$demo" ] || fail "--demo with nothing installed installed nothing: $calls"
tests=$(comm -13 <(tr ' ' '\n' <<<"$demo" | sort) <(tr ' ' '\n' <<<"$all" | sort) | tr '\n' ' ')
for p in $demo; do has "$all" "$p" || fail "the full setup leaves out the demo's $p"; done
[ -n "$tests" ] || fail "the full setup installs nothing beyond the demo's packages"
# What only the tests need stays out of the demo.
for p in clang lintian clang-format dpkg-dev libclang-rt-14-dev; do
  has "$demo" "$p" && fail "--demo installs $p, which only the tests need"
done
# What the demo cannot run without is in it.
for p in g++-mingw-w64-i686 wine wine32:i386 wine64 fonts-wine xvfb x11-utils imagemagick cmake ninja-build googletest; do
  has "$demo" "$p" || fail "--demo leaves out $p, which tools/demo needs"
done

# Nothing installed, as root, i386 there: one line naming every package,
# then update, then the install; no sudo; success.
newState "" i386 yes
runSetup --demo
[ "$rc" -eq 0 ] && [ "$out" = "setup: ok" ] || fail "--demo: exit $rc, output '$out'"
[ "$(wc -l <<<"$err")" -eq 1 ] || fail "--demo: not one line before installing: '$err'"
for p in $demo; do has "$err" "$p" || fail "--demo: the line does not name $p: '$err'"; done
grep -q "demo" <<<"$err" || fail "--demo: the line does not say why: '$err'"
grep -q "add-architecture" <<<"$err" && fail "--demo: the line names an architecture step that is not made: '$err'"
grep -q sudo <<<"$calls$err" && fail "--demo as root: sudo used or named: '$calls' '$err'"
[ "$(head -1 <<<"$calls")" = "apt-get update -qq uid=0" ] || fail "--demo: update is not the first call: '$calls'"
[ "$(wc -l <<<"$calls")" -eq 2 ] || fail "--demo: calls other than update and install: '$calls'"

# Part installed: only the rest is named and installed.
newState "cmake wine wine32:i386 clang" i386 yes
runSetup
for p in cmake wine wine32:i386 clang; do
  has "$(installed)" "$p" && fail "installs $p, which is there"
  has "$err" "$p" && fail "names $p, which is there: '$err'"
done
[ "$(wc -w <<<"$(installed)")" -eq $(($(wc -w <<<"$all") - 4)) ] || fail "not every missing package installed: $(installed)"

# Everything there: no line, no call, success.
newState "$all" i386 no
runSetup
[ "$rc" -eq 0 ] && [ "$out" = "setup: ok" ] && [ -z "$err" ] && [ -z "$calls" ] ||
  fail "all installed: exit $rc, output '$out', said '$err', called '$calls'"
runSetup --demo
[ "$rc" -eq 0 ] && [ -z "$err" ] && [ -z "$calls" ] || fail "--demo, all installed: exit $rc, said '$err', called '$calls'"

# No i386 yet, not root: the one line says the architecture is added and
# that sudo is used; it is added before apt-get reads the lists.
newState "" "" no
runSetup --demo
[ "$rc" -eq 0 ] || fail "no i386: exit $rc"
[ "$(wc -l <<<"$err")" -eq 1 ] || fail "no i386: not one line: '$err'"
grep -qF "dpkg --add-architecture i386" <<<"$err" || fail "no i386: the line does not say so: '$err'"
grep -q "sudo" <<<"$err" || fail "not root: the line does not say sudo: '$err'"
expected="sudo dpkg
dpkg --add-architecture i386
sudo apt-get
apt-get update -qq uid=0
sudo apt-get"
[ "$(head -5 <<<"$calls")" = "$expected" ] || fail "no i386: calls in the wrong order or without sudo: '$calls'"
grep -q "^apt-get install .* uid=0$" <<<"$calls" || fail "not root: install not through sudo: '$calls'"
# Only the architecture missing: it alone is added and said.
newState "$all" "" yes
runSetup
grep -qF "dpkg --add-architecture i386" <<<"$err" && [ "$calls" = "dpkg --add-architecture i386" ] ||
  fail "only i386 missing: said '$err', called '$calls'"

# A failed install is no success.
newState "" i386 yes
touch "$state/apt-fails"
runSetup --demo
[ "$rc" -ne 0 ] || fail "a failed apt-get install ended with exit status 0"
grep -q "setup: ok" <<<"$out" && fail "a failed apt-get install printed 'setup: ok'"

# A mistyped option changes nothing.
rm -f "$state/apt-fails"
runSetup --dmeo
[ "$rc" -eq 2 ] && [ -z "$calls" ] && grep -q -- "--dmeo" <<<"$err" || fail "a mistyped option: exit $rc, called '$calls', said '$err'"

# The README's lists are the script's, word for word, in the script's order.
readme_demo=$(sed -n 's/^demo packages: *//p' "$src/README.md")
readme_tests=$(sed -n 's/^test packages: *//p' "$src/README.md")
[ "$readme_demo" = "$demo" ] || fail "README's demo packages '$readme_demo' are not the script's '$demo'"
script_tests=${all#"$demo "}
[ "$readme_tests" = "$script_tests" ] || fail "README's test packages '$readme_tests' are not the script's '$script_tests'"

[ "$failures" -eq 0 ] && echo "setup: every case as expected"
exit $((failures > 0))
