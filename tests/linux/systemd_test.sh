#!/usr/bin/env bash
# The .deb under a real systemd as process 1: a Debian 12 container booted
# with systemd-nspawn, the emulated device reached through the stand-in
# hidapi, and one table row per call, each judged by the device's own log.
#   systemd_test.sh SOURCE LINUX_BUILD setup|cleanup
#   systemd_test.sh SOURCE LINUX_BUILD row NAME
# setup builds the container root once (kept beside the build, rebuilt when
# its package list changes), builds the package and a newer version of it,
# and boots a fresh copy of the root; the rows run in the order the table
# lists them, each on what the one before left (a row run alone installs
# and starts what it needs); cleanup ends it all.
# Exit status 77: nspawn cannot run here at all (one line says why).
set -uo pipefail
umask 022

[ $# -ge 3 ] || { echo "usage: systemd_test.sh SOURCE LINUX_BUILD setup|cleanup|row NAME" >&2; exit 2; }
src=$(cd "$1" && pwd) || exit 2
linux=$(cd "$2" && pwd) || exit 2
action=$3
rowName=${4:-}

# The container's Debian: what debootstrap installs beyond minbase; the
# package's own Depends (libc6, libhidapi-hidraw0, and systemd or adduser
# for its user) are among them, as the container has no network.
release=bookworm
packages=systemd,systemd-sysv,dbus,udev,libhidapi-hidraw0,adduser
pristine=$linux/systemd-root
state=$linux/systemd-test
root=$state/root
# Inside the container: the test's one folder (stand-in library, device
# sockets, packages) and its one drop-in.
inner=/opt/tarnivel-test
dropIn=/etc/systemd/system/tarnivel.service.d/tarnivel-test.conf
instance=systemd-test
heartbeat="00 00 00 00 00 00 00 00 00"
timerOff="00 01 00 00 00 00 00 00 00"
# The container's /sys/power/state: a file of ours, so that a sleep takes
# the whole road through logind and systemd-sleep and the kernel's write
# returns at once, as on a machine that slept and woke.
powerStates="freeze mem disk"

failed=0
say() { printf '%s\n' "$*"; }
check() {
  local what=$1
  shift
  if "$@"; then say "ok: $what"; else say "FAIL: $what"; failed=1; fi
}
fatal() { say "FAIL: $*"; exit 1; }

# Why nspawn cannot run here, or nothing.
cannotRun() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return; }
  command -v systemd-nspawn >/dev/null || { echo "systemd-nspawn is not installed"; return; }
  command -v debootstrap >/dev/null || { echo "debootstrap is not installed"; return; }
  unshare --mount --pid --fork --uts --ipc true 2>/dev/null || { echo "the kernel allows no namespaces here"; return; }
}

# The Debian mirror apt's own sources name for this release.
aptMirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk '/^$/ { u = "" } $1 == "URIs:" { u = $2 }
           $1 == "Suites:" && (" " $0 " ") ~ / '"$release"' / && u != "" { print u; exit }'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" && (" " $0 " ") ~ / '"$release"' / {
             for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit } }'
  } | head -n 1
}

# --- the running container -------------------------------------------------

nspawnPid() { cat "$state/nspawn.pid" 2>/dev/null; }
# The container's process 1 as the host numbers it: nspawn's child that is
# process 1 in its own namespace (a new one after a reboot).
containerInit() {
  local parent child
  parent=$(nspawnPid) || return 1
  for child in $(ps -o pid= --ppid "$parent" 2>/dev/null); do
    awk '$1 == "NSpid:" && $NF == 1 { found = 1 } END { exit !found }' "/proc/$child/status" 2>/dev/null &&
      { echo "$child"; return 0; }
  done
  return 1
}
inside() {
  local init
  init=$(containerInit) || { echo "the container is not running" >&2; return 125; }
  nsenter -t "$init" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# Waits until the container's systemd has finished booting.
waitBooted() {
  local until=$((SECONDS + ${1:-90}))
  while [ $SECONDS -lt $until ]; do
    if containerInit >/dev/null; then
      case $(inside timeout 30 systemctl is-system-running --wait 2>/dev/null) in
        running | degraded) return 0 ;;
      esac
    fi
    kill -0 "$(nspawnPid)" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
prop() { inside systemctl show -p "$1" --value tarnivel.service; }
mainPid() { prop MainPID; }
cursor() { inside journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p'; }
# The daemon's own lines (process PID) in this boot.
daemonLines() { inside journalctl -q -b --no-pager -o cat "_PID=$1" _SYSTEMD_UNIT=tarnivel.service; }
# The unit's journal (the manager's lines about it and the daemon's) after a cursor.
unitLinesAfter() { inside journalctl -q --no-pager -o cat -u tarnivel.service --after-cursor="$1"; }
nowMs() { echo $(($(date +%s%N) / 1000000)); }
# Polls a command until it succeeds or the milliseconds run out.
waitFor() {
  local ms=$1
  shift
  local until=$(($(nowMs) + ms))
  until "$@"; do
    [ "$(nowMs)" -lt "$until" ] || return 1
    sleep 0.05
  done
}

# --- the device ------------------------------------------------------------

emuctl() { TARNIVEL_EMULATOR_DIR=$(cat "$state/sockets") "$linux/bin/emuctl" "$instance" "$@"; }
# A point in the device's log that a row's evidence starts from (the last
# mark of that name counts).
mark() { [ "$(emuctl mark 0 "$1")" = ok ] || fatal "the device host does not answer"; }
# The device's log after the mark: "<ms> <event>" per line, where the event
# is heartbeat, timer-off, other-set, open, close or the host's own word.
after() {
  awk -v m="$1" -v hb="$heartbeat" -v off="$timerOff" '
    NR == FNR { if ($3 == "mark" && $4 == m) last = FNR; next }
    !last || FNR < last { next }
    FNR == last { print $1, "mark"; next }
    $3 == "set" { bytes = $5; for (i = 6; i <= NF; i++) bytes = bytes " " $i
                  print $1, (bytes == hb ? "heartbeat" : bytes == off ? "timer-off" : "other-set"); next }
    $3 != "mark" { print $1, $3 }' "$state/device.log" "$state/device.log"
}
count() { after "$1" | awk -v e="$2" '$2 == e { n++ } END { print n + 0 }'; }
hasAtLeast() { [ "$(count "$1" "$2")" -ge "$3" ]; }
# Milliseconds of the n-th event after the mark (1 the first).
timeOf() { after "$1" | awk -v e="$2" -v n="$3" '$2 == e && ++k == n { print $1; exit }'; }
# The sets after the mark, in order, one word each.
setsAfter() { after "$1" | awk '$2 ~ /heartbeat|timer-off|other-set/ { printf "%s%s", s, $2; s = " " }'; }
msBetween() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

# --- setup and cleanup -----------------------------------------------------

buildRoot() {
  local mirror stamp
  mirror=$(aptMirror)
  [ -n "$mirror" ] || fatal "no Debian $release mirror in apt's sources"
  stamp="$release minbase $packages $mirror"
  if [ -f "$pristine/.tarnivel-root" ] && [ "$(cat "$pristine/.tarnivel-root")" = "$stamp" ]; then
    return 0
  fi
  say "building the container root ($release, $packages) from $mirror"
  rm -rf "$pristine" "$pristine.new"
  debootstrap --variant=minbase --include="$packages" "$release" "$pristine.new" "$mirror" \
    >"$linux/systemd-root.log" 2>&1 || fatal "debootstrap failed (see $linux/systemd-root.log)"
  # A machine id of its own at first boot, as on an installed system.
  rm -f "$pristine.new/etc/machine-id"
  echo "$stamp" >"$pristine.new/.tarnivel-root"
  mv "$pristine.new" "$pristine"
}

# The package from SOURCE, and the same source as the next patch version.
buildPackages() {
  local debs=$state/share/debs newer=$state/newer version next
  mkdir -p "$debs"
  export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)}
  "$src/linux/package-deb" "$src" "$state/deb-work" "$debs" >"$state/package.log" 2>&1 ||
    fatal "package-deb failed (see $state/package.log)"
  tail -n 1 "$state/package.log" >"$state/deb"
  version=$(sed -n 's/^project(Tarnivel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  next=$(echo "$version" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }')
  rm -rf "$newer"
  mkdir -p "$newer"
  tar -C "$src" --exclude=./build --exclude=./.git --exclude=./dist -cf - . | tar -C "$newer" -xf -
  sed -i "s/^project(Tarnivel VERSION $version/project(Tarnivel VERSION $next/" "$newer/CMakeLists.txt"
  # A packaging that keeps debian/changelog in step with project() gets the
  # entry a maintainer would add, signed as the newest one is.
  if [ -f "$newer/debian/changelog" ]; then
    local signer
    signer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$newer/debian/changelog" | head -n 1)
    {
      printf 'tarnivel (%s) unstable; urgency=medium\n\n  * The next version, as the upgrade test installs it.\n\n' "$next"
      printf ' -- %s  %s\n\n' "$signer" "$(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
      cat "$newer/debian/changelog"
    } >"$newer/debian/changelog.new" && mv "$newer/debian/changelog.new" "$newer/debian/changelog"
  fi
  "$newer/linux/package-deb" "$newer" "$state/deb-work-newer" "$debs" >"$state/package-newer.log" 2>&1 ||
    fatal "package-deb of the newer version failed (see $state/package-newer.log)"
  tail -n 1 "$state/package-newer.log" >"$state/deb-newer"
  echo "$next" >"$state/version-newer"
  for f in deb deb-newer; do
    [ -f "$(cat "$state/$f")" ] || fatal "package-deb printed no package path (see $state/package.log)"
  done
}

setup() {
  local why
  why=$(cannotRun)
  if [ -n "$why" ]; then
    say "SKIP: systemd-nspawn cannot run here: $why"
    exit 77
  fi
  cleanup >/dev/null 2>&1
  rm -rf "$state"
  mkdir -p "$state/share/lib"
  echo "$powerStates" >"$state/power-state"
  buildRoot
  buildPackages
  cp -a "$linux/emulator-lib/." "$state/share/lib/"
  # The device's sockets: a short host path (sun_path holds 108 bytes) that
  # the daemon's user may reach; the host makes them with umask 0.
  local sockets
  sockets=$(mktemp -d /tmp/tarnivel-systemd.XXXXXX) || fatal "no folder for the device's sockets"
  chmod 0755 "$sockets"
  mkdir -m 0755 "$sockets/tarnivel-emu-$instance"
  echo "$sockets" >"$state/sockets"

  cp -a "$pristine" "$root" || fatal "cannot copy the container root"
  mkdir -p "$root$(dirname "$dropIn")"
  cat >"$root$dropIn" <<EOF
# The emulated device in place of a real one; nothing else of the unit changed.
[Service]
Environment=LD_LIBRARY_PATH=$inner/lib TARNIVEL_EMULATOR_DIR=$inner/run TARNIVEL_EMULATOR=$instance
EOF

  # The unified hierarchy and the BPF system calls: without both the
  # unit's DevicePolicy is silently not enforced in the container. nspawn
  # ends with 133 when the container reboots; its supervisor (here this
  # loop, as systemd-nspawn@.service does) boots it again.
  setsid "$0" "$src" "$linux" machine </dev/null >/dev/null 2>&1 &
  echo $! >"$state/machine.pid"
  waitFor 5000 eval '[ -s "$state/nspawn.pid" ]' || fatal "nspawn did not start"
  : >"$state/device.log"
  (
    umask 0
    TARNIVEL_EMULATOR_DIR=$sockets setsid "$linux/bin/devicehost" --name "$instance" \
      --scenario "$src/emulator/scenarios/default.txt" --log "$state/device.log" --parent "$(cat "$state/machine.pid")" \
      </dev/null >"$state/devicehost.log" 2>&1 &
    echo $! >"$state/devicehost.pid"
  )
  waitFor 5000 eval '[ "$(emuctl ping 2>/dev/null)" = ok ]' || fatal "the device host did not start (see $state/devicehost.log)"
  waitBooted 90 || fatal "the container did not boot (see $state/console.log)"
  say "ok: container booted with systemd $(inside systemctl --version | awk 'NR == 1 { print $2 }'); packages $(basename "$(cat "$state/deb")") and $(basename "$(cat "$state/deb-newer")")"
  touch "$state/ready"
}

# The container's supervisor, in a session of its own so that no signal
# meant for a test's process group reaches it.
machine() {
  local status
  while :; do
    SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -D "$root" -b --register=no --keep-unit \
      --system-call-filter=bpf --private-network --console=read-only \
      --bind-ro="$state/share/lib:$inner/lib" --bind="$(cat "$state/sockets"):$inner/run" \
      --bind-ro="$state/share/debs:$inner/debs" --bind="$state/power-state:/sys/power/state" </dev/null >>"$state/console.log" 2>&1 &
    echo $! >"$state/nspawn.pid"
    wait $!
    status=$?
    [ $status -eq 133 ] || break
  done
  echo $status >"$state/nspawn.status"
}

cleanup() {
  local pid
  pid=$(nspawnPid)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    # SIGTERM to nspawn: an orderly poweroff of the container.
    kill -TERM "$pid"
    waitFor 30000 eval '! kill -0 "$pid" 2>/dev/null' || kill -KILL "$pid"
  fi
  pid=$(cat "$state/machine.pid" 2>/dev/null)
  [ -n "$pid" ] && waitFor 5000 eval '! kill -0 "$pid" 2>/dev/null'
  pid=$(cat "$state/devicehost.pid" 2>/dev/null)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -f "$state/sockets" ] && rm -rf "$(cat "$state/sockets")"
  # The logs stay (console, device, apt); the container's copy goes.
  rm -rf "$root"
  rm -f "$state/ready"
  return 0
}

# --- the rows --------------------------------------------------------------

deb() { echo "$inner/debs/$(basename "$(cat "$state/$1")")"; }
apt() { inside apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >>"$state/apt.log" 2>&1; }
isActive() { [ "$(inside systemctl is-active tarnivel.service)" = active ]; }
statusIs() { [ "$(prop StatusText)" = "$1" ]; }
newMainPid() { local p; p=$(mainPid); [ -n "$p" ] && [ "$p" != 0 ] && [ "$p" != "$1" ] && isActive; }
journalHas() { grep -qxF "$2" <<<"$(daemonLines "$1")"; }
# The container has no kill program: the shell's. Only a real process id:
# "kill 0" would signal this script's own process group.
signal() {
  case $2 in '' | *[!0-9]* | 0 | 1) echo "no process to signal ($2)" >&2; return 1 ;; esac
  inside sh -c "kill -$1 $2"
}
gone() { ! grep -qx tarniveld <<<"$(inside sh -c 'cat /proc/[0-9]*/comm 2>/dev/null')"; }
installed() { [ "$(inside dpkg-query -W -f '${Status}' tarnivel 2>/dev/null)" = "install ok installed" ]; }
# A row run alone (ctest -R) finds the package installed and the daemon running.
startDaemon() {
  installed || apt install --no-install-recommends "$(deb deb)" || fatal "apt could not install the package"
  isActive || inside systemctl start tarnivel.service || fatal "systemctl start failed"
}
# After the mark: the timer turned off, then within one cycle a heartbeat.
offThenHeartbeat() {
  local off beat gap
  waitFor 9000 hasAtLeast "$1" heartbeat 1
  off=$(timeOf "$1" timer-off 1)
  beat=$(timeOf "$1" heartbeat 1)
  check "the timer turned off, then a heartbeat (sets: $(setsAfter "$1"))" \
    eval '[ -n "$off" ] && [ -n "$beat" ] && [ "${beat%.*}" -gt "${off%.*}" ]'
  [ -n "$off" ] && [ -n "$beat" ] && gap=$(msBetween "$off" "$beat")
  check "the heartbeat came within a cycle of the timer-off (${gap:-?} ms)" within "${gap:-0}" 4900 6500
}

row_install() {
  mark install
  check "apt installs the package" apt install --no-install-recommends "$(deb deb)"
  local uid
  uid=$(inside id -u tarnivel 2>/dev/null)
  check "the system user tarnivel exists (uid ${uid:-none})" eval '[ -n "$uid" ] && [ "$uid" -lt 1000 ]'
  check "the unit is not enabled ($(inside systemctl is-enabled tarnivel.service))" \
    eval '[ "$(inside systemctl is-enabled tarnivel.service)" = disabled ]'
  check "the unit is not started" eval '! isActive'
  # A started daemon opens the device within its first 5000 ms cycle.
  sleep 5.5
  check "the device heard nothing ($(after install | grep -vc " mark$") events)" \
    eval '[ "$(after install | grep -vc " mark$")" -eq 0 ]'
  inside dpkg -L tarnivel >"$state/files"
}

row_start() {
  mark start
  local t0 took pid first
  t0=$(nowMs)
  inside systemctl start tarnivel.service
  took=$(($(nowMs) - t0))
  check "systemctl start returns with the unit active within 1 s ($took ms)" eval 'isActive && [ "$took" -lt 1000 ]'
  # Active means the daemon said READY=1: with Type=simple it would mean
  # only that it was forked.
  check "systemd waits for READY=1 (Type=$(prop Type))" eval '[ "$(prop Type)" = notify ]'
  pid=$(mainPid)
  check "the first heartbeat comes" waitFor 7000 hasAtLeast start heartbeat 1
  first=$(timeOf start heartbeat 1)
  check "... after one 5000 ms cycle ($(msBetween "$(timeOf start mark 1)" "${first:-0}") ms after the start)" \
    within "$(msBetween "$(timeOf start mark 1)" "${first:-0}")" 4900 6000
  check "STATUS says heartbeat sent ($(prop StatusText))" waitFor 1000 statusIs "heartbeat sent"
  check "the journal has the daemon's one line" waitFor 2000 journalHas "$pid" "heartbeat sent"
}

row_heartbeats() {
  local pid gaps i a b
  startDaemon
  pid=$(mainPid)
  mark beats
  check "three heartbeats come" waitFor 16000 hasAtLeast beats heartbeat 3
  gaps=
  for i in 1 2; do
    a=$(timeOf beats heartbeat $i)
    b=$(timeOf beats heartbeat $((i + 1)))
    gaps="$gaps $(msBetween "$a" "$b")"
  done
  # The wait starts afresh after each cycle: 5000 ms plus the cycle.
  check "every 5000 ms plus the cycle (gaps:$gaps ms)" eval 'for g in $gaps; do within "$g" 5000 5300 || exit 1; done'
  # Nothing but whole cycles (the last one's close may still be on its way).
  local events
  events=$(after beats | awk '$2 != "mark" { printf "%s ", $2 }')
  check "each heartbeat is one open, set, close, nothing else" \
    eval '[[ "$events" =~ ^(open\ heartbeat\ close\ )+(open\ heartbeat\ )?$ ]]'
  [ "$(emuctl unplug 0)" = ok ] || fatal "unplug refused"
  check "unplugged: STATUS says so within a cycle" waitFor 5600 statusIs "device not found"
  [ "$(emuctl replug 0)" = ok ] || fatal "replug refused"
  mark replugged
  check "replugged: STATUS says so within a cycle" waitFor 5600 statusIs "heartbeat sent"
  check "replugged: the device is fed again" hasAtLeast replugged heartbeat 1
  check "the journal: one line per change, not per cycle" \
    eval '[ "$(daemonLines "$pid" | tr "\n" /)" = "heartbeat sent/device not found/heartbeat sent/" ]'
}

row_watchdog() {
  local pid restarts c last next gap
  startDaemon
  pid=$(mainPid)
  restarts=$(prop NRestarts)
  c=$(cursor)
  mark watchdog
  # Stopped right after a cycle: the longest the device can go unfed.
  waitFor 6000 hasAtLeast watchdog heartbeat 1 || fatal "no heartbeat before the stop"
  last=$(timeOf watchdog heartbeat 1)
  signal STOP "$pid"
  check "systemd kills the hung daemon and starts another" waitFor 25000 newMainPid "$pid"
  check "... on the watchdog ($(unitLinesAfter "$c" | grep -m1 -i watchdog))" \
    eval 'grep -q "Watchdog timeout" <<<"$(unitLinesAfter "$c")"'
  check "... counted as a restart ($restarts -> $(prop NRestarts))" eval '[ "$(prop NRestarts)" -eq $((restarts + 1)) ]'
  check "the new daemon feeds" waitFor 8000 hasAtLeast watchdog heartbeat 2
  next=$(timeOf watchdog heartbeat 2)
  gap=none
  [ -n "$next" ] && gap=$(msBetween "$last" "$next")
  check "the device's gap between two heartbeats stays under 30 s ($gap ms)" within "${gap/none/-1}" 1 29999
  # A daemon systemd left hung is released, so the next row starts from a live one.
  [ "$(inside sh -c "test -d /proc/$pid && echo ok")" = ok ] && signal CONT "$pid"
  check "no timer-off on the way (sets: $(setsAfter watchdog))" eval '[ "$(count watchdog timer-off)" -eq 0 ]'
}

row_signals() {
  local pid restarts sig n=0
  startDaemon
  pid=$(mainPid)
  restarts=$(prop NRestarts)
  for sig in HUP PIPE; do
    mark "sig$sig"
    signal "$sig" "$pid"
    check "SIG$sig: the daemon goes on feeding" waitFor 6000 hasAtLeast "sig$sig" heartbeat 1
    check "SIG$sig: the same process, not restarted" \
      eval '[ "$(mainPid)" = "$pid" ] && [ "$(prop NRestarts)" = "$restarts" ] && isActive'
  done
  check "SIGHUP: one journal line" eval '[ "$(daemonLines "$pid" | grep -c "^SIGHUP ignored")" -eq 1 ]'
}

row_crash() {
  local pid restarts sig
  for sig in KILL SEGV; do
    startDaemon
    pid=$(mainPid)
    restarts=$(prop NRestarts)
    mark "crash$sig"
    signal "$sig" "$pid"
    check "SIG$sig: restarted" waitFor 4000 newMainPid "$pid"
    check "SIG$sig: counted as a restart" eval '[ "$(prop NRestarts)" -eq $((restarts + 1)) ]'
    check "SIG$sig: the new daemon feeds" waitFor 8000 hasAtLeast "crash$sig" heartbeat 1
    check "SIG$sig: no timer-off (sets: $(setsAfter "crash$sig"))" eval '[ "$(count "crash$sig" timer-off)" -eq 0 ]'
  done
}

row_stop() {
  local pid
  startDaemon
  pid=$(mainPid)
  mark stop
  inside systemctl stop tarnivel.service
  check "the timer turned off last (sets: $(setsAfter stop))" eval '[ "$(setsAfter stop | awk "{ print \$NF }")" = timer-off ]'
  check "the device says timer=off" eval 'grep -q "timer=off" <<<"$(emuctl state 0)"'
  check "result success ($(prop Result))" eval '[ "$(prop Result)" = success ]'
  check "the journal: stopped, timer off" journalHas "$pid" "stopped, timer off"
  sleep 1.5  # RestartSec and then some: a restart would show now
  check "not started again ($(inside systemctl is-active tarnivel.service))" eval '! isActive && [ "$(mainPid)" = 0 ]'
}

# The daemon's journal line, and a stop that did not turn the timer off
# shown as failed, never restarted (an explicit stop is not, whatever the
# exit status).
row_stop_failed() {
  local pid t0 took restarts
  startDaemon
  waitFor 8000 statusIs "heartbeat sent" || fatal "no heartbeat before the stop"
  pid=$(mainPid)
  restarts=$(prop NRestarts)
  mark stopfail
  [ "$(emuctl fail-set 0 1000)" = ok ] || fatal "fail-set refused"
  t0=$(nowMs)
  inside systemctl stop tarnivel.service
  took=$(($(nowMs) - t0))
  [ "$(emuctl fail-set 0 0)" = ok ] || fatal "fail-set 0 refused"
  check "the timer-off was tried again for about 2 s ($took ms, $(after stopfail | grep -c set-fail) refused)" \
    eval 'within "$took" 1500 4000 && [ "$(after stopfail | grep -c set-fail)" -ge 4 ]'
  check "result exit-code, status 1 ($(prop Result), $(prop ExecMainStatus))" \
    eval '[ "$(prop Result)" = exit-code ] && [ "$(prop ExecMainStatus)" = 1 ]'
  check "the journal: the timer may still be counting" \
    journalHas "$pid" "stopped, the timer may still be counting: turning it off failed"
  sleep 1.5  # RestartSec and then some: a restart would show now
  check "not started again ($(inside systemctl is-active tarnivel.service), restarts $(prop NRestarts))" \
    eval '! isActive && [ "$(mainPid)" = 0 ] && [ "$(prop NRestarts)" = "$restarts" ]'
  # The device still counts from the last heartbeat: the next row's start feeds it.
  inside systemctl reset-failed tarnivel.service
}

# When the write into /sys/power/state came, on the device log's clock: a
# mark taken between two readings of the clock the file's time is on.
writeOnLogClock() {
  local before markMs after written
  before=$(date +%s%N)
  mark clock
  after=$(date +%s%N)
  markMs=$(timeOf clock mark 1)
  written=$(date -d "$(stat -c %y "$state/power-state")" +%s%N)
  awk -v m="$markMs" -v b="$before" -v a="$after" -v w="$written" \
    'BEGIN { printf "%.3f %.0f", m + (w - (b + a) / 2) / 1e6, (a - b) / 2e6 + 1 }'
}

row_suspend() {
  local pid restarts t0 when err off beat gap
  startDaemon
  waitFor 8000 statusIs "heartbeat sent" || fatal "no heartbeat before the suspend"
  pid=$(mainPid)
  restarts=$(prop NRestarts)
  echo "$powerStates" >"$state/power-state"
  touch -d @0 "$state/power-state"
  mark suspend
  t0=$(nowMs)
  inside systemctl suspend
  check "systemd-sleep wrote into the stand-in /sys/power/state" \
    waitFor 20000 eval '[ "$(stat -c %Y "$state/power-state")" -gt 0 ]'
  read -r when err <<<"$(writeOnLogClock)"
  check "the wake's heartbeat comes" waitFor 8000 hasAtLeast suspend heartbeat 1
  off=$(timeOf suspend timer-off 1)
  beat=$(timeOf suspend heartbeat 1)
  check "the timer off before the write (off at ${off:-none} ms, the write at $when ms +-$err)" \
    eval '[ -n "$off" ] && awk -v o="$off" -v w="$when" -v e="$err" "BEGIN { exit !(o < w - e) }"'
  check "nothing sent between the timer-off and the write (sets: $(setsAfter suspend))" \
    eval '[ "$(setsAfter suspend | awk "{ print \$1 }")" = timer-off ] &&
          awk -v b="${beat:-0}" -v w="$when" -v e="$err" "BEGIN { exit !(b > w - e) }"'
  [ -n "$beat" ] && gap=$(msBetween "$when" "$beat")
  check "a heartbeat within 5.3 s of the write (${gap:-none} ms)" within "${gap:--1}" -"$err" 5300
  check "the same daemon, active, not restarted" \
    eval 'isActive && [ "$(mainPid)" = "$pid" ] && [ "$(prop NRestarts)" = "$restarts" ]'
  check "the journal: sleep: timer off" journalHas "$pid" "sleep: timer off"
  check "the sleep unit ended well ($(inside systemctl show -p Result --value tarnivel-sleep.service))" \
    eval '[ "$(inside systemctl show -p Result --value tarnivel-sleep.service)" = success ] &&
          waitFor 3000 eval "[ \"\$(inside systemctl is-active tarnivel-sleep.service)\" = inactive ]"'
  check "the whole road: logind and systemd-sleep" \
    eval 'inside journalctl -q -b --no-pager -o cat --since "@$((t0 / 1000 - 1))" |
          grep -q "System returned from sleep state"'
  # Hibernation can't be made here (the host's sysfs has no power/disk to
  # bind over): every sleep, hibernate among them, passes sleep.target.
  local sleeper
  for sleeper in hibernate hybrid-sleep suspend-then-hibernate; do
    check "systemd-$sleeper.service requires sleep.target and comes after it" \
      eval 'grep -qw sleep.target <<<"$(inside systemctl show -p Requires --value "systemd-$sleeper.service")" &&
            grep -qw sleep.target <<<"$(inside systemctl show -p After --value "systemd-$sleeper.service")"'
  done
  check "sleep.target wants tarnivel-sleep.service" \
    eval 'grep -qw tarnivel-sleep.service <<<"$(inside systemctl show -p Wants --value sleep.target)"'
}

# A unit given a shorter watchdog (WatchdogSec=4 in a drop-in): pinged
# every half of it, so it stays up with its heartbeats every 5000 ms.
row_watchdog_short() {
  local pid restarts short=/etc/systemd/system/tarnivel.service.d/watchdog-short.conf
  startDaemon
  inside sh -c "printf '[Service]\nWatchdogSec=4\n' >$short && systemctl daemon-reload" ||
    fatal "cannot write the drop-in"
  inside systemctl restart tarnivel.service
  pid=$(mainPid)
  restarts=$(prop NRestarts)
  check "the unit has WatchdogSec=4 ($(prop WatchdogUSec))" eval '[ "$(prop WatchdogUSec)" = 4s ]'
  mark shortdog
  sleep 13
  check "still the same daemon after 13 s, not restarted ($restarts -> $(prop NRestarts))" \
    eval 'isActive && [ "$(mainPid)" = "$pid" ] && [ "$(prop NRestarts)" = "$restarts" ]'
  check "two heartbeats 5000 ms apart meanwhile ($(count shortdog heartbeat))" \
    eval 'hasAtLeast shortdog heartbeat 2 &&
          within "$(msBetween "$(timeOf shortdog heartbeat 1)" "$(timeOf shortdog heartbeat 2)")" 5000 5300'
  inside sh -c "rm -f $short && systemctl daemon-reload"
  inside systemctl restart tarnivel.service
  check "back to WatchdogSec=15 ($(prop WatchdogUSec))" eval '[ "$(prop WatchdogUSec)" = 15s ]'
}

row_hardening() {
  startDaemon
  local pid uid gid status exposure cg tun usr
  pid=$(mainPid)
  uid=$(inside id -u tarnivel)
  gid=$(inside id -g tarnivel)
  status=$(inside cat "/proc/$pid/status")
  field() { awk -v k="$1:" '$1 == k { $1 = ""; sub(/^ /, ""); print }' <<<"$status"; }
  check "runs as tarnivel ($(field Uid) / $(field Gid))" \
    eval '[ "$(field Uid)" = "$uid $uid $uid $uid" ] && [ "$(field Gid)" = "$gid $gid $gid $gid" ]'
  check "no other groups ($(field Groups))" eval '[ -z "$(field Groups | tr -d " $gid")" ]'
  check "NoNewPrivs ($(field NoNewPrivs))" eval '[ "$(field NoNewPrivs)" = 1 ]'
  check "no capabilities" eval 'for k in CapInh CapPrm CapEff CapBnd CapAmb; do [ "$(field $k)" = 0000000000000000 ] || exit 1; done'
  check "seccomp filter on ($(field Seccomp))" eval '[ "$(field Seccomp)" = 2 ]'
  usr=$(inside nsenter -t "$pid" -m -- touch /usr/tarnivel-test 2>&1)
  check "/usr is read-only in its mounts ($usr)" eval 'grep -q "Read-only file system" <<<"$usr"'
  # A node the unit does not allow, opened from inside its cgroup; outside it
  # the same open succeeds (and the read fails otherwise), so the refusal is
  # the unit's device policy.
  cg=$(prop ControlGroup)
  tun=$(inside sh -c "echo \$\$ >/sys/fs/cgroup$cg/cgroup.procs && exec cat /dev/net/tun" 2>&1)
  check "/dev/net/tun refused inside the unit ($tun)" eval 'grep -q "Operation not permitted" <<<"$tun"'
  tun=$(inside cat /dev/net/tun 2>&1)
  check "... but not outside it ($tun)" eval '! grep -q "Operation not permitted" <<<"$tun"'
  local verify
  verify=$(inside systemd-analyze verify --man=no tarnivel.service 2>&1)
  check "systemd-analyze verify of the installed unit finds nothing${verify:+ ($verify)}" test -z "$verify"
  exposure=$(inside systemd-analyze security tarnivel.service 2>&1 | sed -n 's/.*Overall exposure level for tarnivel.service: \([0-9.]*\).*/\1/p')
  check "systemd-analyze security at or below 0.7 (${exposure:-none})" \
    eval '[ -n "$exposure" ] && awk -v e="$exposure" "BEGIN { exit !(e <= 0.7) }"'
}

# --- health checks ---------------------------------------------------------

checksDir=/etc/tarnivel/checks.d
# putCheck NAME MODE BODY: a check of root's in the checks' folder.
putCheck() { inside sh -c "printf '#!/bin/sh\n%s\n' '$3' >$checksDir/$1 && chmod $2 $checksDir/$1"; }
healthyTime() { inside stat -c %Y.%y /run/tarnivel/healthy 2>/dev/null; }
runnerLines() { inside journalctl -q --no-pager -o cat -u tarnivel-checks.service --after-cursor="$1"; }

# The runner: a check that passes, one that fails, one that hangs past its
# time-out, one that others may write; the file touched only when all pass.
row_checks() {
  local c t0 took once before
  startDaemon
  check "the package made /run/tarnivel, root's, 0755 ($(inside stat -c '%U %a' /run/tarnivel 2>&1))" \
    eval '[ "$(inside stat -c "%U %a" /run/tarnivel)" = "root 755" ]'
  check "the timer is shipped and not enabled ($(inside systemctl is-enabled tarnivel-checks.timer))" \
    eval '[ "$(inside systemctl is-enabled tarnivel-checks.timer)" = disabled ] &&
          [ "$(inside systemctl is-active tarnivel-checks.timer)" = inactive ]'
  inside sh -c "rm -f $checksDir/* /run/tarnivel/healthy /run/tarnivel/healthy.reason"
  putCheck 10-pass 0755 'exit 0'
  once=$(inside tarnivel-checks --once)
  check "--once: the passing check ($once)" \
    eval '[ "$once" = "$(printf "10-pass: passed\nevery check passed; /run/tarnivel/healthy would be touched")" ]'
  check "--once touches nothing" eval '! inside test -e /run/tarnivel/healthy'
  inside systemctl start tarnivel-checks.service
  check "all pass: the service succeeds and touches the file ($(prop_checks Result))" \
    eval '[ "$(prop_checks Result)" = success ] && inside test -f /run/tarnivel/healthy'
  check "the file is readable by the daemon's user" \
    eval 'inside setpriv --reuid=tarnivel --regid=tarnivel --clear-groups stat /run/tarnivel/healthy >/dev/null'

  before=$(healthyTime)
  putCheck 20-fail 0755 'echo first line; echo "no miner running"; exit 3'
  c=$(cursor)
  sleep 1.1  # a touch now would show in the time's seconds
  inside systemctl start tarnivel-checks.service 2>/dev/null
  check "one fails: the service fails ($(prop_checks Result)) and the file is not touched" \
    eval '[ "$(prop_checks Result)" = exit-code ] && [ "$(healthyTime)" = "$before" ]'
  check "the reason beside it ($(inside cat /run/tarnivel/healthy.reason 2>&1))" \
    eval '[ "$(inside cat /run/tarnivel/healthy.reason)" = "20-fail: exit status 3: no miner running" ]'
  check "the journal says which and why" \
    eval 'grep -qxF "20-fail: exit status 3: no miner running" <<<"$(runnerLines "$c")"'
  inside rm -f "$checksDir/20-fail"

  putCheck 30-hang 0755 'echo hanging; sleep 300 & sleep 300'
  t0=$(nowMs)
  once=$(inside tarnivel-checks --once)
  took=$(($(nowMs) - t0))
  check "a check past 20 s is killed and counts as failed ($took ms: $once)" \
    eval 'within "$took" 20000 23000 && grep -qxF "30-hang: killed after 20 s: hanging" <<<"$once" &&
          grep -qx "1 failed; .*" <<<"$once"'
  check "... with its whole process group: no sleep left" \
    eval '! grep -qx sleep <<<"$(inside sh -c "cat /proc/[0-9]*/comm 2>/dev/null")"'
  inside rm -f "$checksDir/30-hang"

  putCheck 40-open 0757 'exit 0'
  c=$(cursor)
  before=$(healthyTime)
  sleep 1.1
  inside systemctl start tarnivel-checks.service 2>/dev/null
  check "a check others may write is refused, the file not touched" \
    eval '[ "$(prop_checks Result)" = exit-code ] && [ "$(healthyTime)" = "$before" ]'
  check "the journal says why ($(runnerLines "$c" | grep 40-open))" \
    eval 'grep -qxF "40-open: refused: writable by group or others" <<<"$(runnerLines "$c")"'
  inside chown 1000 "$checksDir/40-open"
  inside chmod 0755 "$checksDir/40-open"
  once=$(inside tarnivel-checks --once)
  check "a check not root's is refused ($once)" grep -qxF "40-open: refused: not owned by root" <<<"$once"
  inside sh -c "rm -f $checksDir/* /run/tarnivel/healthy.reason"
  inside systemctl reset-failed tarnivel-checks.service
}
prop_checks() { inside systemctl show -p "$1" --value tarnivel-checks.service; }
# The value of FIELD in each journal entry with MESSAGE_ID after the cursor,
# a line each (journalctl 252 finds no match after a cursor: awk picks them).
idEntries() {
  inside journalctl -q --no-pager --after-cursor="$1" -o export |
    awk -v id="MESSAGE_ID=$2" -v field="$3=" 'BEGIN { RS = ""; FS = "\n" }
      { hit = 0; value = ""
        for (i = 1; i <= NF; i++) { if ($i == id) hit = 1; if (index($i, field) == 1) value = substr($i, length(field) + 1) }
        if (hit) print value }'
}

# The daemon with its checks on, from /etc/default/tarnivel: its heartbeats
# on the device's log end once the file is unchanged for the maximum age,
# and come back at the touch; then the runner's timer every 30 s.
row_health() {
  local c pid held beat gap m0 m1
  startDaemon
  inside sh -c "cp /etc/default/tarnivel /etc/default/tarnivel.shipped &&
    echo 'TARNIVEL_OPTS=\"--health-file /run/tarnivel/healthy --health-max-age 15 --boot-grace 0\"' >>/etc/default/tarnivel"
  putCheck 10-flag 0755 'test ! -e /run/tarnivel-test-fail || { echo told to fail; exit 1; }'
  inside systemctl start tarnivel-checks.service
  c=$(cursor)
  inside systemctl restart tarnivel.service
  pid=$(mainPid)
  check "the daemon has the settings ($(inside cat "/proc/$pid/cmdline" | tr '\0' ' '))" \
    eval '[ "$(inside cat /proc/$pid/cmdline | tr "\0" " ")" = "/usr/sbin/tarniveld --health-file /run/tarnivel/healthy --health-max-age 15 --boot-grace 0 " ]'
  mark healthOn
  # Touched every 5 s: fed throughout.
  local i
  for i in 1 2 3 4; do
    sleep 5
    inside systemctl start tarnivel-checks.service
  done
  check "touched every 5 s: four heartbeats in 20 s ($(count healthOn heartbeat))" hasAtLeast healthOn heartbeat 4
  check "... and no bad setting" eval '! grep -q "bad setting" <<<"$(daemonLines "$pid")"'

  inside touch /run/tarnivel-test-fail
  inside systemctl start tarnivel-checks.service 2>/dev/null
  mark failing
  check "the check fails: feeding stops within the maximum age and a cycle" \
    waitFor 22000 statusIs "feeding stopped for a failed check"
  mark held
  sleep 6
  check "no heartbeat on the device's log since (sets: $(setsAfter held))" eval '[ "$(count held heartbeat)" -eq 0 ]'
  check "the journal: the failed check and the runner's reason" \
    journalHas "$pid" "feeding stopped for a failed check: /run/tarnivel/healthy unchanged for 15 s (10-flag: exit status 1: told to fail)"
  check "... once, with its id and fields" \
    eval '[ "$(idEntries "$c" a890f55ea3e8435a82d0c00868aa4cab TARNIVEL_CHECK_REASON)" = "10-flag: exit status 1: told to fail" ]'

  inside rm -f /run/tarnivel-test-fail
  mark resumed
  inside systemctl start tarnivel-checks.service
  check "a touch: heartbeats again within a cycle" waitFor 5600 hasAtLeast resumed heartbeat 1
  check "the journal: healthy again" journalHas "$pid" "healthy again: /run/tarnivel/healthy touched, feeding as before"
  check "... once, with its id" \
    eval '[ "$(idEntries "$c" 9e7a8a0f3d1d4c668fbcea866bba7975 TARNIVEL_HEALTH_FILE)" = /run/tarnivel/healthy ]'
  check "STATUS says heartbeat sent ($(prop StatusText))" waitFor 1000 statusIs "heartbeat sent"

  # The timer: a run at once, then every 30 s.
  inside systemctl start tarnivel-checks.timer
  waitFor 3000 eval '[ "$(inside stat -c %Y /run/tarnivel/healthy)" -ge "$(($(date +%s) - 2))" ]'
  m0=$(inside stat -c %Y /run/tarnivel/healthy)
  waitFor 36000 eval '[ "$(inside stat -c %Y /run/tarnivel/healthy)" -gt "$m0" ]'
  m1=$(inside stat -c %Y /run/tarnivel/healthy)
  check "the timer runs the checks every 30 s (${m0:-?} -> ${m1:-?})" within "$((m1 - m0))" 29 32
  inside systemctl stop tarnivel-checks.timer

  # A setting it cannot use: the daemon runs and feeds, and says so.
  inside sh -c "cp /etc/default/tarnivel.shipped /etc/default/tarnivel &&
    echo 'TARNIVEL_OPTS=\"--health-file /run/tarnivel/healthy --health-max-age 5\"' >>/etc/default/tarnivel"
  c=$(cursor)
  mark badSetting
  inside systemctl restart tarnivel.service
  check "a bad setting: the daemon runs and feeds" waitFor 7000 hasAtLeast badSetting heartbeat 1
  check "... STATUS says the checks are off ($(prop StatusText))" \
    statusIs "heartbeat sent; health checks off by a bad setting"
  check "... one entry with its id and STATUS= ($(idEntries "$c" 0e81d413e95443e7a17c188d8bbb8280 MESSAGE))" \
    eval '[ "$(idEntries "$c" 0e81d413e95443e7a17c188d8bbb8280 MESSAGE)" = "bad setting: --health-max-age \"5\" is not a number of seconds from 15 to 86400; health checks off, feeding as without them" ]'
  inside sh -c "mv /etc/default/tarnivel.shipped /etc/default/tarnivel && rm -f $checksDir/* /run/tarnivel/healthy*"
  inside systemctl restart tarnivel.service
  check "back to no settings" eval '[ "$(inside cat /proc/$(mainPid)/cmdline | tr "\0" " ")" = "/usr/sbin/tarniveld " ]'
}

upgrade() {
  local name=$1 file=$2 pid
  startDaemon
  pid=$(mainPid)
  mark "$name"
  check "apt installs it" apt install --reinstall --no-install-recommends "$(deb "$file")"
  check "the daemon was restarted" waitFor 3000 newMainPid "$pid"
  offThenHeartbeat "$name"
}

row_upgrade_same() {
  # The way a user runs it: enabled (purge must take the link away again).
  inside systemctl enable tarnivel.service >/dev/null 2>&1
  upgrade reinstall deb
}

row_upgrade_newer() {
  local want
  want=$(cat "$state/version-newer")
  upgrade newer deb-newer
  check "the newer version is installed and running ($(inside /usr/sbin/tarniveld --version))" \
    eval '[ "$(inside dpkg-query -W -f "\${Version}" tarnivel)" = "$want" ] &&
          [ "$(inside /usr/sbin/tarniveld --version)" = "tarniveld $want" ] &&
          [ "$(inside readlink "/proc/$(mainPid)/exe")" = /usr/sbin/tarniveld ]'
}

row_remove() {
  startDaemon
  mark remove
  check "apt removes the package" apt remove tarnivel
  check "the timer turned off last (sets: $(setsAfter remove))" eval '[ "$(setsAfter remove | awk "{ print \$NF }")" = timer-off ]'
  check "the device says timer=off" eval 'grep -q "timer=off" <<<"$(emuctl state 0)"'
  check "no daemon left" gone
  check "the reset record is kept" inside test -s /var/lib/tarnivel/record
}

row_purge() {
  # Run alone: something to purge first.
  inside dpkg-query -W tarnivel >/dev/null 2>&1 || apt install --no-install-recommends "$(deb deb)"
  [ -s "$state/files" ] || inside dpkg -L tarnivel >"$state/files"
  check "apt purges the package" apt purge tarnivel
  local left
  # What the package held: its files, and its folders that nothing else shares.
  left=$(while read -r f; do
    [ "$f" = /. ] && continue
    if inside test -d "$f"; then
      case $f in *tarnivel*) inside test -e "$f" && echo "$f" ;; esac
    elif inside test -e "$f" || inside test -L "$f"; then
      echo "$f"
    fi
  done <"$state/files")
  check "no file of the package left (${left:-none})" test -z "$left"
  check "the enablement link gone" \
    eval '[ -z "$(inside find /etc/systemd/system -name tarnivel.service)" ]'
  check "dpkg knows it no more" eval '! inside dpkg-query -W tarnivel >/dev/null 2>&1'
  check "the reset record is gone with /var/lib/tarnivel" eval '! inside test -e /var/lib/tarnivel'
}

row_boot() {
  check "apt installs the package again" apt install --no-install-recommends "$(deb deb)"
  inside systemctl enable tarnivel.service >/dev/null 2>&1
  check "enabled, not started" eval '[ "$(inside systemctl is-enabled tarnivel.service)" = enabled ] && ! isActive'
  local old
  old=$(containerInit)
  mark reboot
  inside systemctl reboot
  check "the container reboots" waitFor 60000 eval '[ -n "$(containerInit)" ] && [ "$(containerInit)" != "$old" ]'
  check "... and finishes booting" waitBooted 90
  check "started at boot" isActive
  check "feeding" waitFor 8000 hasAtLeast reboot heartbeat 1
}

# The device fired: the next boot's first session says so once, with its id
# and fields, and a restart in the same boot says nothing again; the catalog
# explains it; the record and the metrics file keep the count. The boot
# before is the record's: in the container the unit's own /proc shows the
# host's boot id, the same at every boot of the container, so a reboot here
# would be no new boot to the daemon.
resetId=7bb678ab551d483a9e8c19e56b4af6e0
# The entries with the reset's id after a cursor (journalctl 252 finds none
# when a cursor and a MESSAGE_ID= match are given together).
resetEntries() {
  inside journalctl -q --no-pager -o export --after-cursor="$1" _SYSTEMD_UNIT=tarnivel.service |
    awk -v id="MESSAGE_ID=$resetId" 'BEGIN { RS = ""; ORS = "\n\n" } ("\n" $0 "\n") ~ ("\n" id "\n")'
}
entryField() { resetEntries "$1" | sed -n "s/^$2=//p" | head -n 1; }
recordValue() { inside sh -c "cat /var/lib/tarnivel/record 2>/dev/null" | sed -n "s/^$1 //p"; }
row_reset_record() {
  startDaemon
  inside mkdir -p /var/lib/prometheus/node-exporter
  waitFor 8000 statusIs "heartbeat sent" || fatal "no heartbeat before the stop"
  inside systemctl stop tarnivel.service
  inside sed -i 's/^boot-id .*/boot-id 00000000-0000-4000-8000-000000000000/' /var/lib/tarnivel/record ||
    fatal "no record to age"
  [ "$(emuctl set 0 triggered 1)" = ok ] || fatal "set triggered refused"
  local c count resets before run
  before=$(recordValue resets)
  run=$(($(recordValue in-a-row) + 1))
  c=$(cursor)
  mark fired
  inside systemctl start tarnivel.service
  check "the daemon feeds" waitFor 8000 hasAtLeast fired heartbeat 1
  waitFor 3000 eval '[ -n "$(resetEntries "$c")" ]'
  count=$(resetEntries "$c" | grep -c "^MESSAGE_ID=$resetId$")
  resets=$(recordValue resets)
  check "one entry with the reset's id ($count)" test "$count" = 1
  check "... from the daemon, warning, with the record's count (resets $(entryField "$c" TARNIVEL_RESETS), in a row $(entryField "$c" TARNIVEL_IN_A_ROW), record $before -> $resets)" \
    eval '[ "$(entryField "$c" _SYSTEMD_UNIT)" = tarnivel.service ] && [ "$(entryField "$c" SYSLOG_IDENTIFIER)" = tarniveld ] &&
          [ "$(entryField "$c" PRIORITY)" = 4 ] && [ "$resets" = $((before + 1)) ] &&
          [ "$(entryField "$c" TARNIVEL_RESETS)" = "$resets" ] && [ "$(entryField "$c" TARNIVEL_IN_A_ROW)" = "$run" ] &&
          [ "$(entryField "$c" TARNIVEL_LAST_RESET)" -gt 1700000000 ]'
  check "the words: $(entryField "$c" MESSAGE)" \
    eval '[ "$(entryField "$c" MESSAGE)" = "the previous session ended in a reset by the timer (resets so far: $resets, in a row: $run)" ]'
  mark restarted
  inside systemctl restart tarnivel.service
  waitFor 8000 hasAtLeast restarted heartbeat 1
  sleep 0.5
  count=$(resetEntries "$c" | grep -c "^MESSAGE_ID=$resetId$")
  check "after systemctl restart, still one entry ($count) and the same count ($(recordValue resets))" \
    eval '[ "$count" = 1 ] && [ "$(recordValue resets)" = "$resets" ]'
  check "no 'ended without a stop' meanwhile" \
    eval '[ -z "$(inside journalctl -q --no-pager -o cat --after-cursor="$c" MESSAGE_ID=970937a8929d403eae03590874ba0670)" ]'
  check "journalctl -x shows the catalog's text" \
    eval 'inside journalctl -x -q --no-pager --after-cursor="$c" -u tarnivel.service | grep -qF "Resets counted on this machine so far: $resets"'
  check "the record is the daemon's alone ($(inside stat -c "%U %a" /var/lib/tarnivel/record))" \
    eval '[ "$(inside stat -c "%U %a" /var/lib/tarnivel/record)" = "tarnivel 600" ]'
  check "node_exporter's folder links the metrics file ($(inside readlink /var/lib/prometheus/node-exporter/tarnivel.prom))" \
    eval '[ "$(inside readlink /var/lib/prometheus/node-exporter/tarnivel.prom)" = /var/lib/tarnivel/tarnivel.prom ]'
  local metrics
  metrics=$(/usr/bin/python3 -c '
import sys
from prometheus_client.parser import text_string_to_metric_families as parse
for family in parse(open(sys.argv[1]).read()):
    for s in family.samples:
        print(s.name, int(s.value))' "$root/var/lib/tarnivel/tarnivel.prom" 2>&1 | tr "\n" " ")
  check "the metrics file parses, with the count ($metrics)" \
    eval 'grep -q "tarnivel_resets_total $resets tarnivel_resets_in_a_row $run " <<<"$metrics" &&
          grep -q "tarnivel_device_present 1 " <<<"$metrics"'
  check "readable by another user (node_exporter's)" \
    eval 'inside setpriv --reuid=nobody --regid=nogroup --clear-groups cat /var/lib/prometheus/node-exporter/tarnivel.prom >/dev/null'

  [ "$(emuctl set 0 triggered 0)" = ok ] || fatal "set triggered 0 refused"
}

row_poweroff() {
  startDaemon
  waitFor 8000 eval 'statusIs "heartbeat sent"'
  local pid
  pid=$(cat "$state/machine.pid")
  mark poweroff
  inside systemctl poweroff
  check "the container powers off" waitFor 60000 eval '! kill -0 "$pid" 2>/dev/null && [ "$(cat "$state/nspawn.status")" = 0 ]'
  check "the timer turned off on the way down, nothing after (sets: $(setsAfter poweroff))" \
    eval '[ "$(setsAfter poweroff | awk "{ print \$NF }")" = timer-off ]'
}

case $action in
  setup) setup ;;
  machine) machine ;;
  cleanup) cleanup ;;
  row)
    why=$(cannotRun)
    if [ -n "$why" ]; then
      say "SKIP: systemd-nspawn cannot run here: $why"
      exit 77
    fi
    [ -f "$state/ready" ] || fatal "the container is not up (the setup failed or did not run)"
    declare -F "row_$rowName" >/dev/null || { echo "no row $rowName" >&2; exit 2; }
    "row_$rowName"
    ;;
  *) echo "usage: systemd_test.sh SOURCE LINUX_BUILD setup|cleanup|row NAME" >&2; exit 2 ;;
esac
exit $failed
