#!/usr/bin/env bash
# Configure-time refusals and the build without test tools, as a table: each
# row configures the project in a throw-away folder.
set -uo pipefail
src=${1:?source folder}
work=${2:?scratch folder}
rm -rf "$work" && mkdir -p "$work"
mingw=-DCMAKE_TOOLCHAIN_FILE=$src/cmake/mingw-i686.cmake

# Toolchains that are not 32-bit x86 Windows, and one that is (clang for
# i686 Windows), compile-only so no Windows libraries are needed.
toolchain() {  # name C-compiler C++-compiler target
  cat >"$work/$1.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $2)
set(CMAKE_CXX_COMPILER $3)
set(CMAKE_C_COMPILER_TARGET $4)
set(CMAKE_CXX_COMPILER_TARGET $4)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
CMAKE
}
toolchain native-gcc gcc g++ ""
toolchain clang-x86_64 clang clang++ x86_64-w64-windows-gnu
toolchain clang-i686 clang clang++ i686-w64-windows-gnu

long126=$(printf 'v%.0s' $(seq 126))
refusedVendor='TARNIVEL_VENDOR_TEXT must be 1 to 126 printable ASCII'
refusedCompiler='does not make 32-bit x86 Windows code'

# name | outcome: refused, configured, or built (both programs) | pattern that the
# output must hold | cmake arguments, separated by ;
rows=(
  "vendor non-ASCII|refused|$refusedVendor|$mingw;-DTARNIVEL_VENDOR_TEXT=kavrél"
  "vendor empty|refused|$refusedVendor|$mingw;-DTARNIVEL_VENDOR_TEXT="
  "vendor with a tab|refused|$refusedVendor|$mingw;-DTARNIVEL_VENDOR_TEXT=a	b"
  "vendor of 127|refused|$refusedVendor|$mingw;-DTARNIVEL_VENDOR_TEXT=${long126}v"
  "vendor of 126|configured||$mingw;-DTARNIVEL_VENDOR_TEXT=$long126;-DBUILD_TESTING=OFF"
  "native gcc as Windows|refused|$refusedCompiler|-DCMAKE_TOOLCHAIN_FILE=$work/native-gcc.cmake"
  "64-bit Windows target|refused|$refusedCompiler|-DCMAKE_TOOLCHAIN_FILE=$work/clang-x86_64.cmake"
  "32-bit Windows clang|configured||-DCMAKE_TOOLCHAIN_FILE=$work/clang-i686.cmake;-DBUILD_TESTING=OFF"
  "no GoogleTest|built|Tests skipped: no GoogleTest|$mingw;-DGTEST_SOURCE_DIR=$work/nowhere"
  "BUILD_TESTING off|built|Tests skipped: BUILD_TESTING|$mingw;-DBUILD_TESTING=OFF;-DTARNIVEL_VENDOR_TEXT=a\"b\\c"
)

bad=0
i=0
for row in "${rows[@]}"; do
  IFS='|' read -r name outcome pattern args <<<"$row"
  IFS=';' read -r -a argv <<<"$args"
  dir=$work/row$i; i=$((i + 1))
  out=$(cmake -S "$src" -B "$dir" -G Ninja "${argv[@]}" 2>&1); rc=$?
  problem=
  case $outcome in
    refused) [ "$rc" -ne 0 ] || problem="configure succeeded" ;;
    *) [ "$rc" -eq 0 ] || problem="configure failed" ;;
  esac
  [ -z "$pattern" ] || [ "$(grep -c -- "$pattern" <<<"$out")" -eq 1 ] || problem="${problem:+$problem, }'$pattern' not said once"
  if [ -z "$problem" ] && [ "$outcome" = built ]; then
    if ! cmake --build "$dir" >"$dir/build.log" 2>&1; then
      problem="build failed"
    elif [ "$(cd "$dir/bin" && ls)" != "$(printf 'Tarnivel.exe\npindle.exe')" ]; then
      problem="bin/ holds $(cd "$dir/bin" && ls | tr '\n' ' ')"
    fi
  fi
  if [ -n "$problem" ]; then
    echo "$name: $problem"; echo "$out" | tail -15; bad=1
  else
    echo "$name: ok"
  fi
done

# A quote and a backslash reach the programs as themselves.
if ! strings -a "$work/row9/bin/pindle.exe" | grep -qxF 'a"b\c'; then
  echo 'vendor a"b\c: not found as such in pindle.exe'; bad=1
fi
exit $bad
