#!/usr/bin/env bash
# The Debian package as a user gets it: its file list, Depends, the
# programs' dynamic section, the maintainer scripts, its reproducibility
# and lintian.
#   package_test.sh SOURCE WORK
set -uo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
fail=0
check() { # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

deb=$("$src/linux/package-deb" "$src" "$work/work" "$work/dist") || { echo "FAILED: package-deb"; exit 1; }
version=$(sed -n 's/^project(Tarnivel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
check "the name is tarnivel_<version>_<arch>.deb" \
  test "$(basename "$deb")" = "tarnivel_${version}_$(dpkg --print-architecture).deb"

want='./lib/systemd/system/tarnivel.service
./lib/udev/rules.d/70-tarnivel.rules
./usr/bin/pindle
./usr/sbin/tarniveld
./usr/share/doc/tarnivel/changelog.gz
./usr/share/doc/tarnivel/copyright
./usr/share/man/man1/pindle.1.gz
./usr/share/man/man8/tarniveld.8.gz
./usr/share/metainfo/tarnivel.metainfo.xml'
got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
check "the files are exactly the programs, unit, rule and documents" test "$got" = "$want"
modes=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/pindle" || $6 == "./usr/sbin/tarniveld" { print $1, $2 }' | sort -u)
check "both programs are root's and executable" test "$modes" = "-rwxr-xr-x root/root"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libhidapi-hidraw0 libsystemd0 adduser; do
  check "Depends names $library" grep -Eq "(^|, )$library( |,|$)" <<<"$depends"
done
check "Depends names no libstdc++" bash -c "! grep -q libstdc <<<'$depends'"

unpacked=$work/unpacked
dpkg-deb -R "$deb" "$unpacked"
for program in usr/bin/pindle usr/sbin/tarniveld; do
  dynamic=$(readelf -d "$unpacked/$program")
  check "$program has no RPATH or RUNPATH" bash -c "! grep -Eq 'RPATH|RUNPATH' <<<'$dynamic'"
  check "$program loads libhidapi-hidraw.so.0" grep -q 'Shared library: \[libhidapi-hidraw.so.0\]' <<<"$dynamic"
done
check "the packaged tarniveld runs and tells its version" \
  test "$("$unpacked/usr/sbin/tarniveld" --version)" = "tarniveld $version"
# Exit status 1 and the error line on a machine without the device, 0 and
# the status line with one: either way it loaded and searched.
check "the packaged pindle runs and searches" \
  bash -c "'$unpacked/usr/bin/pindle' >'$work/pindle.out' 2>'$work/pindle.err'; status=\$?;
           { [ \$status -eq 1 ] && grep -q '^Error finding Tarnivel: ' '$work/pindle.err'; } ||
           { [ \$status -eq 0 ] && grep -q '^Reset=' '$work/pindle.out'; }"
check "the unit runs the daemon as its own user, Type=notify, WatchdogSec=30, Restart=on-failure" \
  bash -c "grep -qx 'Type=notify' '$unpacked/lib/systemd/system/tarnivel.service' &&
           grep -qx 'WatchdogSec=30' '$unpacked/lib/systemd/system/tarnivel.service' &&
           grep -qx 'Restart=on-failure' '$unpacked/lib/systemd/system/tarnivel.service' &&
           grep -qx 'User=tarnivel' '$unpacked/lib/systemd/system/tarnivel.service'"
for script in postinst prerm postrm; do
  check "$script is valid sh" sh -n "$unpacked/DEBIAN/$script"
done
check "postinst enables and starts nothing" \
  bash -c "! grep -v '^ *#' '$unpacked/DEBIAN/postinst' | grep -Eq 'enable|(invoke|systemctl) +(start|restart)'"

if command -v systemd-analyze >/dev/null; then
  # The unit's own syntax; the daemon not installed here is this machine's fault, not the unit's.
  verify=$(systemd-analyze verify --man=no "$unpacked/lib/systemd/system/tarnivel.service" 2>&1 |
    grep -v 'Command /usr/sbin/tarniveld is not executable' || true)
  check "systemd-analyze finds nothing wrong with the unit" test -z "$verify"
  [ -z "$verify" ] || echo "$verify"
  # The hardening as systemd scores it (0 safe to 10 exposed); without
  # User= or with ProtectSystem= off the unit goes above 2.
  exposure() { systemd-analyze security --offline=yes --threshold=20 "$1" >/dev/null 2>&1; }
  check "the unit's exposure is 2.0 or less" exposure "$unpacked/lib/systemd/system/tarnivel.service"
fi

# The same bytes from a copy of the tree at another depth, built in another folder.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  copy=$work/copy/one/more/src
  mkdir -p "$copy"
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && xargs -0 cp --parents -t "$copy" 2>/dev/null || true)
  again=$("$copy/linux/package-deb" "$copy" "$work/copy/work" "$work/copy/dist") || again=
  check "a copy of the tree elsewhere gives the same bytes" cmp -s "$deb" "$again"
fi

lint=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
echo "$lint"
check "lintian reports no errors" bash -c "! grep -q '^E:' <<<'$lint'"

[ "$fail" -eq 0 ]
