#!/usr/bin/env bash
# The release zip holds exactly the shipped files, never a DLL or a test
# program, with texts a Windows user can read, the sums among them, and the
# .deb goes beside it; --check finds them reproducible, and fails on a tree
# that is not.
set -uo pipefail
src=${1:?source folder}
work=${2:?scratch folder}
version=${3:?project version}
rm -rf "$work" && mkdir -p "$work"
bad=0
fail() { echo "$*"; bad=1; }

out=$(TARNIVEL_BUILD=$work/build TARNIVEL_DIST=$work/dist "$src/tools/release" 2>&1) || fail "tools/release failed: $out"
zip=$work/dist/tarnivel-$version-win32.zip
[ "$(tail -1 <<<"$out")" = "$zip" ] || fail "last line is '$(tail -1 <<<"$out")', not $zip"
deb=$work/dist/tarnivel_${version}_$(dpkg --print-architecture).deb
grep -qxF "$deb" <<<"$out" && [ -f "$deb" ] || fail "no line $deb, or no such file: $out"

names=$(python3 -c 'import sys, zipfile; print(" ".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
[ "$names" = "CHANGES.txt LICENSE.txt README.txt SHA256SUMS.txt Tarnivel.exe pindle.exe" ] || fail "zip holds: $names"
grep -qi '\.dll' <<<"$names" && fail "a DLL in the zip"

mkdir -p "$work/unpacked" && (cd "$work/unpacked" && unzip -q "$zip") || fail "unzip failed"
cd "$work/unpacked" || exit 1
sha256sum --quiet -c SHA256SUMS.txt || fail "SHA256SUMS.txt does not match"
[ "$(wc -l <SHA256SUMS.txt)" -eq 5 ] || fail "SHA256SUMS.txt does not list the other five files"
for text in README.txt CHANGES.txt LICENSE.txt SHA256SUMS.txt; do
  lines=$(wc -l <"$text"); crlf=$(grep -c $'\r$' "$text")
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done
grep -q "Tarnivel $version" README.txt || fail "README.txt does not name version $version"
# The guide and the package's documents are the tree's, as they are now:
# no copy kept elsewhere that fell behind.
want=$(sed "s/@PROJECT_VERSION@/$version/g" "$src/docs/user-guide.txt" | sed 's/$/\r/'; echo x)
got=$(cat README.txt; echo x)
[ "$got" = "$want" ] || fail "README.txt is not docs/user-guide.txt of the tree"
mkdir -p "$work/deb" && dpkg-deb -x "$deb" "$work/deb" || fail "dpkg-deb -x failed"
want=$(sed 's/$/\r/' "$src/docs/changes.txt"; echo x)
got=$(cat CHANGES.txt; echo x)
[ "$got" = "$want" ] || fail "CHANGES.txt is not docs/changes.txt of the tree"
# Both say what this version changed: a section of its own in CHANGES.txt,
# the newest entry of the package's changelog.
grep -q "^$version"$'\r$' CHANGES.txt || fail "CHANGES.txt has no section for version $version"
zcat "$work/deb/usr/share/doc/tarnivel/changelog.gz" | head -1 | grep -q "^tarnivel ($version) " ||
  fail "the package's changelog.gz does not begin with version $version"
zcat "$work/deb/usr/share/doc/tarnivel/linux-guide.txt.gz" | cmp -s - "$src/docs/linux-guide.txt" ||
  fail "the package's linux-guide.txt is not the tree's docs/linux-guide.txt"
[ ! -e "$work/deb/usr/share/doc/tarnivel/README.md.gz" ] || fail "the package carries the developers' README.md"
grep -q 'Не найдено' README.txt || fail 'README.txt does not explain "Не найдено"'
grep -q 'MIT License' LICENSE.txt || fail "LICENSE.txt is not the MIT license"
# The version block carries the project version.
strings -a -el Tarnivel.exe | grep -qx "${version//./, }, 0" || fail "no FileVersion ${version//./, }, 0 in Tarnivel.exe"

check=$(TMPDIR=$work "$src/tools/release" --check 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$(tail -1 <<<"$check")" = "release: reproducible" ] || fail "tools/release --check: $check"

# The check itself fails on a tree whose builds differ: a copy that puts a
# random word into README.txt and its build folder into the version block.
copy=$work/unreproducible
mkdir -p "$copy"
git -C "$src" ls-files -z --cached --others --exclude-standard | (cd "$src" && xargs -0 cp --parents -t "$copy" 2>/dev/null)
echo '@TARNIVEL_NONCE@' >>"$copy/docs/user-guide.txt"
sed -i 's/^if(WIN32)$/string(RANDOM LENGTH 12 TARNIVEL_NONCE)\nif(WIN32)/' "$copy/CMakeLists.txt"
echo '#define TARNIVEL_WHERE "@CMAKE_BINARY_DIR@"' >>"$copy/tarnivel/res/version.h.in"
sed -i 's/^\( *\)VALUE "Comments", "Tarnivel"$/&\n\1VALUE "Where", TARNIVEL_WHERE/' "$copy/tarnivel/res/tarnivel.rc"
(cd "$copy" && git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -qm copy) || fail "could not make the copy"
check=$(TMPDIR=$work "$copy/tools/release" --check 2>&1); rc=$?
[ "$rc" -ne 0 ] || fail "tools/release --check passed an unreproducible tree: $check"
grep -qx "DIFFERENT: tarnivel-$version-win32.zip" <<<"$check" || fail "--check did not find the zips different: $check"
grep -qx "BUILD PATH inside Tarnivel.exe" <<<"$check" || fail "--check did not find the build path: $check"
exit $bad
