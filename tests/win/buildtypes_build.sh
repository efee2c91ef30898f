#!/usr/bin/env bash
# Builds Tarnivel.exe and pindle.exe in each build type given, side by
# side, each in a tree of its own under OUT/<type> (the programs in
# OUT/<type>/bin), with the same vendor text as this build. The output of
# each build goes to OUT/<type>.log and is shown when it fails.
#   buildtypes_build.sh SOURCE OUT TOOLCHAIN VENDOR_TEXT TYPE...
set -uo pipefail
source=${1:?source folder} out=${2:?output folder} toolchain=${3:?toolchain file} vendor=${4?vendor text}
shift 4
[ $# -gt 0 ] || { echo "no build type given"; exit 2; }
mkdir -p "$out" || exit 1
pids=()
for type in "$@"; do
  (
    cmake -S "$source" -B "$out/$type" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE="$type" \
      -DBUILD_TESTING=OFF -DTARNIVEL_VENDOR_TEXT="$vendor" && cmake --build "$out/$type" -j 2 --target Tarnivel pindle
  ) >"$out/$type.log" 2>&1 &
  pids+=($!)
done
bad=0
i=0
for type in "$@"; do
  if wait "${pids[$i]}"; then
    echo "$type: built"
  else
    echo "$type: the build failed:"
    tail -n 30 "$out/$type.log"
    bad=1
  fi
  i=$((i + 1))
done
exit $bad
