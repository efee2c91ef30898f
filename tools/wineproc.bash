# Sourced by tools/soak and the bench scripts. Under Wine a Windows process is a Linux
# process too: its CPU time and memory are read from /proc.
# Needs $bin (the Windows build's bin folder) and WINEPREFIX.
ticks=$(getconf CLK_TCK)
winBin="Z:$(echo "$bin" | tr / '\\\\')"

# The Linux pid of our Tarnivel.exe: "service" for the one started with
# --service (from bin/ or, when installed, from the system folder), "window"
# for the one started from bin/ (by a Windows path or, through `wine`, by
# its Unix path). Only processes of our own prefix count:
# other checkouts on the machine run the same programs in theirs.
tarnivelPid() {
  local p line
  for p in $(pgrep -f 'Tarnivel.exe'); do
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    line=$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")
    if echo "$line" | grep -q -- '--service'; then
      [ "$1" = service ] || continue
    else
      [ "$1" = window ] || continue
      echo "$line" | grep -qiF -e "$winBin\\Tarnivel.exe" -e "$bin/Tarnivel.exe" || continue
    fi
    echo "$p"; return
  done
}
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null; }
rssKiB() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }
