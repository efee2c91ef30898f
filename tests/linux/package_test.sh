#!/usr/bin/env bash
# The Debian package as Debian and a user see it, in what a real install
# can't show: how it is built (outside the tree, the version and licence
# from the tree), its file list, Depends, the programs' dynamic section,
# the rule it ships, the order of the udev lines in its scripts, its
# reproducibility and lintian. The scripts themselves run for real in the
# systemd container test.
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
# copyTree DESTINATION: the tree's files as they are now, edits included.
copyTree() {
  mkdir -p "$1"
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && xargs -0 cp -P --parents -t "$1" 2>/dev/null || true)
}
inGit=no
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 && inGit=yes

[ "$inGit" = yes ] && before=$(git -C "$src" status --porcelain --ignored=no)
out=$("$src/linux/package-deb" "$src" "$work/work" "$work/dist") || { echo "FAILED: package-deb: $out"; exit 1; }
deb=$(tail -1 <<<"$out")
version=$(sed -n 's/^project(Tarnivel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
check "the last line is OUT/tarnivel_<version>_<arch>.deb" test "$deb" = "$work/dist/tarnivel_${version}_$arch.deb"
check "the package's version is the project's" test "$(dpkg-deb -f "$deb" Version)" = "$version"
if [ "$inGit" = yes ]; then
  check "the build leaves the checkout as it was" test "$(git -C "$src" status --porcelain --ignored=no)" = "$before"
fi

want='./etc/default/tarnivel
./lib/systemd/system/sleep.target.d/tarnivel.conf
./lib/systemd/system/tarnivel-checks.service
./lib/systemd/system/tarnivel-checks.timer
./lib/systemd/system/tarnivel-sleep.service
./lib/systemd/system/tarnivel.service
./lib/udev/rules.d/70-tarnivel.rules
./usr/bin/pindle
./usr/lib/systemd/catalog/tarnivel.catalog
./usr/lib/sysusers.d/tarnivel.conf
./usr/lib/tmpfiles.d/tarnivel.conf
./usr/libexec/tarnivel/tarnivel-sleep
./usr/sbin/tarnivel-checks
./usr/sbin/tarniveld
./usr/share/doc/tarnivel/README.md.gz
./usr/share/doc/tarnivel/changelog.gz
./usr/share/doc/tarnivel/copyright
./usr/share/lintian/overrides/tarnivel
./usr/share/man/man1/pindle.1.gz
./usr/share/man/man8/tarnivel-checks.8.gz
./usr/share/man/man8/tarniveld.8.gz
./usr/share/metainfo/tarnivel.metainfo.xml'
got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
check "the files are exactly the programs, units, rule, user, settings, documents and lintian override" test "$got" = "$want"
[ "$got" = "$want" ] || diff <(echo "$want") <(echo "$got")
modes=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/pindle" || $6 == "./usr/sbin/tarniveld" ||
  $6 == "./usr/libexec/tarnivel/tarnivel-sleep" || $6 == "./usr/sbin/tarnivel-checks" { print $1, $2 }' | sort -u)
check "the programs and the scripts are root's and executable" test "$modes" = "-rwxr-xr-x root/root"
# The checks' folder: root's, written by no one else (the runner refuses it otherwise).
check "the checks' folder is root's, 0755" \
  test "$(dpkg-deb -c "$deb" | awk '$6 == "./etc/tarnivel/checks.d/" { print $1, $2 }')" = "drwxr-xr-x root/root"
check "/etc/default/tarnivel is a conffile" bash -c "dpkg-deb -I '$deb' conffiles | grep -qx /etc/default/tarnivel"
# Every entry, and the archive's own members, carry SOURCE_DATE_EPOCH.
times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)
check "every file's time is SOURCE_DATE_EPOCH" \
  test "$times" = "$(TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"

unpacked=$work/unpacked
dpkg-deb -R "$deb" "$unpacked"

# The documents are the tree's own, never a copy that fell behind.
for doc in README.md:usr/share/doc/tarnivel/README.md.gz linux/pindle.1:usr/share/man/man1/pindle.1.gz \
           linux/tarniveld.8:usr/share/man/man8/tarniveld.8.gz \
           linux/tarnivel-checks.8:usr/share/man/man8/tarnivel-checks.8.gz; do
  check "the package's ${doc#*:} is the tree's ${doc%%:*}" \
    bash -c 'zcat "$1" | cmp -s - "$2"' _ "$unpacked/${doc#*:}" "$src/${doc%%:*}"
done

# Depends as dpkg-shlibdeps finds it: each library a program loads comes
# from a package that Depends names; the sysusers file brings the tool
# that reads it.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
named() { grep -Eq "(^|, |\| )$1( |,|$)" <<<"$depends"; }
for program in usr/bin/pindle usr/sbin/tarniveld; do
  dynamic=$(readelf -d "$unpacked/$program")
  check "$program has no RPATH or RUNPATH" bash -c "! grep -Eq 'RPATH|RUNPATH' <<<'$dynamic'"
  # Each library the program names (not those they load in turn), where
  # the loader finds it, and the package that ships it (under /lib or
  # /usr/lib, as the merged /usr has it).
  needed=$(sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' <<<"$dynamic")
  while read -r soname path; do
    grep -qxF "$soname" <<<"$needed" || continue
    owner=
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    check "Depends names ${owner:-the package} of $program's $soname" named "${owner:-unknown}"
  done < <(ldd "$unpacked/$program" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')
done
check "Depends names systemd-sysusers' packages" grep -q 'systemd | systemd-standalone-sysusers | systemd-sysusers' <<<"$depends"
check "Depends names no libstdc++" bash -c "! grep -q libstdc <<<'$depends'"
check "the packaged tarniveld runs and tells its version" \
  test "$("$unpacked/usr/sbin/tarniveld" --version)" = "tarniveld $version"
# Exit status 1 and the error line on a machine without the device, 0 and
# the status line with one: either way it loaded and searched.
check "the packaged pindle runs and searches" \
  bash -c "'$unpacked/usr/bin/pindle' >'$work/pindle.out' 2>'$work/pindle.err'; status=\$?;
           { [ \$status -eq 1 ] && grep -q '^Error finding Tarnivel: ' '$work/pindle.err'; } ||
           { [ \$status -eq 0 ] && grep -q '^Reset=' '$work/pindle.out'; }"

if command -v systemd-analyze >/dev/null; then
  # The unit's own syntax; the daemon not installed here is this machine's fault, not the unit's.
  verify=$(systemd-analyze verify --man=no "$unpacked/lib/systemd/system/tarnivel.service" 2>&1 |
    grep -v 'Command /usr/sbin/tarniveld is not executable' || true)
  check "systemd-analyze finds nothing wrong with the unit" test -z "$verify"
  [ -z "$verify" ] || echo "$verify"
  verify=$(systemd-analyze verify --man=no "$unpacked/lib/systemd/system/tarnivel-sleep.service" 2>&1 |
    grep -v 'Command /usr/libexec/tarnivel/tarnivel-sleep is not executable' || true)
  check "systemd-analyze finds nothing wrong with the sleep unit" test -z "$verify"
  [ -z "$verify" ] || echo "$verify"
  # The hardening as systemd scores it (0 safe to 10 exposed); without
  # User= or with ProtectSystem= off the unit goes above 2.
  exposure() { systemd-analyze security --offline=yes --threshold=20 "$1" >/dev/null 2>&1; }
  check "the unit's exposure is 2.0 or less" exposure "$unpacked/lib/systemd/system/tarnivel.service"
fi

# The catalog as journalctl reads it: every event's id, with a subject.
if command -v journalctl >/dev/null; then
  mkdir -p "$unpacked/var/lib/systemd"
  catalogIds=$(journalctl --root="$unpacked" --update-catalog 2>&1 && journalctl --root="$unpacked" --list-catalog 2>&1 |
    awk '$2 == "tarnivel:" { print $1 }' | LC_ALL=C sort | tr '\n' ' ')
  check "journalctl reads the catalog's eleven events ($catalogIds)" test "$catalogIds" = \
    "01eb389d9ea542659bbce78ed1db2d9f 0e81d413e95443e7a17c188d8bbb8280 374fead837ec4466987707e79fe0dd6d 725f6acada2e4be3bfbff6a3695f7e96 7a9e57c743b742e1b3cd9e8eff15d808 7bb678ab551d483a9e8c19e56b4af6e0 970937a8929d403eae03590874ba0670 9e7a8a0f3d1d4c668fbcea866bba7975 a890f55ea3e8435a82d0c00868aa4cab c114d43cdb9d420c9d4d92255bdf39fa ea12d43e5673487db842f5eb2fc6b198 "
fi

# The rule the package ships is the one for the build's vendor text: the
# rule's own test, on the packaged file.
ruleTest=$("$src/tests/linux/udev_rule_test.sh" "$src" "$unpacked/lib/udev/rules.d/70-tarnivel.rules" "$work/rule-test" 2>&1)
case $? in
  0) echo "ok: the packaged udev rule grants the device and nothing else" ;;
  77) echo "$ruleTest" ;;
  *) echo "$ruleTest" | grep FAILED; echo "FAILED: the packaged udev rule"; fail=1 ;;
esac

# udev resolves the rule's group when it reads the rule: the reload and the
# trigger must come after the line that makes the group, on a machine where
# udev runs. Recorded with stand-in commands in a private mount namespace,
# as a container without udev never shows it.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  stubs=$work/stubs
  mkdir -p "$stubs"
  for tool in udevadm systemd-sysusers systemctl deb-systemd-helper deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
  done
  runScript() { # script, arguments
    rm -f "$work/calls"
    unshare -m sh -c 'mount -t tmpfs none /run && mkdir -p /run/udev /run/systemd/system &&
      PATH="$0:$PATH" exec "$@"' "$stubs" "$@" >/dev/null 2>&1
    grep -E '^(udevadm|systemd-sysusers)' "$work/calls" 2>/dev/null | tr '\n' ';'
  }
  sequence=$(runScript "$unpacked/DEBIAN/postinst" configure)
  check "postinst makes the user, then reloads udev and applies the rule to hidraw devices" test "$sequence" = \
    "systemd-sysusers tarnivel.conf;udevadm control --reload-rules;udevadm trigger --subsystem-match=hidraw --action=change;"
  sequence=$(runScript "$unpacked/DEBIAN/postrm" remove)
  check "postrm on removal reloads udev and gives the device back to root" test "$sequence" = \
    "udevadm control --reload-rules;udevadm trigger --subsystem-match=hidraw --action=change;"

  # The removal's stop, by what systemctl says of the unit: a daemon that
  # ended failed (its timer-off refused) is started again to feed the
  # device, and the removal fails with the reason; a clean stop removes
  # quietly; a stopped daemon is left alone. The stand-in systemctl answers
  # is-active and is-failed from the case.
  while IFS='|' read -r what active failed wantStatus wantCalls wantSaid; do
    printf '#!/bin/sh\necho "systemctl $*" >>"%s/calls"\ncase "$*" in\n*is-active*) exit %s ;;\n*is-failed*) exit %s ;;\nesac\n' \
      "$work" "$active" "$failed" >"$stubs/systemctl"
    rm -f "$work/calls"
    unshare -m sh -c 'mount -t tmpfs none /run && mkdir -p /run/udev /run/systemd/system &&
      PATH="$0:$PATH" exec "$@"' "$stubs" "$unpacked/DEBIAN/prerm" remove >/dev/null 2>"$work/prerm.err"
    status=$?
    calls=$(grep -E '^deb-systemd-invoke' "$work/calls" 2>/dev/null | tr '\n' ';')
    said=$(grep -c '^tarnivel: ' "$work/prerm.err")
    check "prerm remove, $what: exit $wantStatus, '$wantCalls', $wantSaid lines said (got $status, '$calls', $said)" \
      test "$status|$calls|$said" = "$wantStatus|$wantCalls|$wantSaid"
  done <<'EOF'
a running daemon that stops clean|0|1|0|deb-systemd-invoke stop tarnivel.service;|0
a running daemon whose timer-off failed|0|0|1|deb-systemd-invoke stop tarnivel.service;deb-systemd-invoke reload-or-restart tarnivel.service;|3
a stopped daemon|3|0|0||0
EOF
fi

if [ "$inGit" = yes ]; then
  # The same bytes from a copy of the tree at another depth, built in another folder.
  copy=$work/copy/one/more/src
  copyTree "$copy"
  again=$("$copy/linux/package-deb" "$copy" "$work/copy/work" "$work/copy/dist" | tail -1) || again=
  check "a copy of the tree elsewhere gives the same bytes" cmp -s "$deb" "$again"

  # The version and the licence have one source: a tree whose changelog or
  # copyright fell behind builds nothing, and says why.
  while IFS='|' read -r what edit file message; do
    drift=$work/drift
    rm -rf "$drift" && copyTree "$drift"
    sed -i "$edit" "$drift/$file"
    result=$("$drift/linux/package-deb" "$drift" "$drift-work" "$drift-dist" 2>&1) && result="built: $result"
    check "$what fails the build" \
      bash -c 'grep -qF "$2" <<<"$1" && ! ls "$3"/*.deb >/dev/null 2>&1' _ "$result" "$message" "$drift-dist"
  done <<'EOF'
a new project version without a changelog entry|s/^project(Tarnivel VERSION [0-9.]*/project(Tarnivel VERSION 9.9.9/|CMakeLists.txt|add a changelog entry
a new copyright holder|s/^Copyright (c) .*/Copyright (c) 2027 Someone Else/|LICENSE|debian/copyright does not hold LICENSE's holder and terms
changed terms|s/free of charge/for a fee/|LICENSE|debian/copyright does not hold LICENSE's holder and terms
EOF
fi

# Everything lintian says, pedantic and informational tags too, is a finding.
lint=$(lintian --pedantic --info "$deb" 2>&1 | grep -v 'running with root privileges')
[ -z "$lint" ] || echo "$lint"
check "lintian --pedantic --info has nothing to say" test -z "$lint"

# The AppStream data claims no device: 16c0:05df are shared ids, and a
# modalias can't hold the strings that tell this device apart.
metainfo=$unpacked/usr/share/metainfo/tarnivel.metainfo.xml
check "the metainfo provides no modalias" bash -c "! grep -q '<modalias>' '$metainfo'"
# appstreamcli's pedantic findings, but one: the component id "tarnivel" is
# no reverse-DNS name, and changing it needs a domain the project owns.
appstream=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1 |
  grep -E '^[EWIP]: ' | grep -v '^E: tarnivel:[0-9]*: cid-is-not-rdns tarnivel$')
[ -z "$appstream" ] || echo "$appstream"
check "appstreamcli validate finds nothing new in the metainfo" test -z "$appstream"

[ "$fail" -eq 0 ]
