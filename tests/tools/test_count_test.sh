#!/usr/bin/env bash
# tools/test's counting against throw-away copies of a real test: a pass, a
# failing assertion, a crash, a program that exits before it lists its
# tests (with a stale passing result left in place), a build with no test,
# a build folder that is not there (CTest itself fails); and the second run
# that only Wine's own failures get: not for an assertion that fails once,
# once for a test that passed and then crashed, once for a DLL not found,
# and a failure when the same crash comes back.
set -uo pipefail
src=${1:?source folder}
work=${2:?scratch folder}
rm -rf "$work" && mkdir -p "$work/project"

cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(scratch CXX)
set(CMAKE_CXX_STANDARD 17)
enable_testing()
if(CASE STREQUAL "none")
  return()
endif()
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(copy_test copy_test.cpp $src/devicelink/protocol.cpp)
target_include_directories(copy_test PRIVATE $src/devicelink $src/tests/support)
target_link_libraries(copy_test GTest::gtest_main)
gtest_discover_tests(copy_test TEST_PREFIX "copy." DISCOVERY_MODE PRE_TEST)
CMAKE

# CASE: addition to the copied test
declare -A addition=(
  [pass]=''
  [fail]='TEST(ThrowAway, Fails) { EXPECT_EQ(1, 2); }'
  [crash]='TEST(ThrowAway, Crashes) { std::abort(); }'
  [early]='static int quitEarly = (std::exit(3), 0);'
  [none]=''
  [flaky]='TEST(ThrowAway, FailsOnce) { if (firstRun()) FAIL(); }'
  [crashonce]='TEST(ThrowAway, CrashesOnceAfterPassing) { if (firstRun()) std::atexit([] { std::abort(); }); }'
  [crashtwice]='TEST(ThrowAway, CrashesAfterPassing) { std::atexit([] { std::abort(); }); }'
  [dllonce]='TEST(ThrowAway, DllMissingOnce) { if (firstRun()) { std::fputs("0024:err:module:import_dll Library libgcc_s_dw2-1.dll (which is needed by L\"copy_test.exe\") not found\n", stderr); std::_Exit(53); } }'
)
# True the first time in a run of the case: a mark file says it was.
first_run='static bool firstRun() { const char *m = std::getenv("FAIL_ONCE_MARK"); if (!m) return false; if (FILE *f = std::fopen(m, "r")) { std::fclose(f); return false; } std::fclose(std::fopen(m, "w")); return true; }'
# The case "missing" has no folder: CTest cannot even start.
for c in "${!addition[@]}"; do
  mkdir -p "$work/$c"
  cp "$work/project/CMakeLists.txt" "$work/$c/"
  { echo '#include <cstdio>'; echo '#include <cstdlib>'; cat "$src/tests/host/protocol_test.cpp"; echo "$first_run"; echo "${addition[$c]}"; } >"$work/$c/copy_test.cpp"
  (cmake -S "$work/$c" -B "$work/$c/build" -G Ninja -DCASE=$c >/dev/null &&
   cmake --build "$work/$c/build" >/dev/null) &
done
wait

# runCase CASE: tools/test's counting over that build; prints the last line
# and the FAILED lines, returns its status.
runCase() {
  (
    test_results=$work/results-$1
    # A filter given to the run around this test is not for these builds.
    unset TARNIVEL_CTEST_ARGS
    . "$src/tools/test-count"
    if [ "$1" = early ]; then
      # A passing result from an earlier run must not count.
      mkdir -p "$test_results"
      echo '<testsuite><testcase name="Old" status="run"/></testsuite>' >"$test_results/$1.xml"
    fi
    # Every case may have its second run: only Wine's own failures take it.
    runCtest "$1" "$work/$1/build" --again-for-wine FAIL_ONCE_MARK="$work/$1-once" >/dev/null 2>&1
    testSummary
  )
}

# CASE | exit status | pattern of the last line | pattern of a FAILED or NOTE line
cases=(
  'pass|0|^[1-9][0-9]* passed, 0 failed$|'
  'fail|1|^[1-9][0-9]* passed, 1 failed$|'
  'crash|1|^[1-9][0-9]* passed, 1 failed$|'
  'early|1|^0 passed, 1 failed$|FAILED: .*copy_test could not list its tests'
  'none|1|^0 passed, 1 failed$|FAILED: .*no test at all'
  'missing|1|^0 passed, 1 failed$|FAILED: .*CTest ran no test and wrote no results \(exit status 1\)'
  'flaky|1|^[1-9][0-9]* passed, 1 failed$|'
  'crashonce|0|^[1-9][0-9]* passed, 0 failed$|^NOTE: crashonce: passed on a second run after a crash after it passed: copy.ThrowAway.CrashesOnceAfterPassing$'
  'dllonce|0|^[1-9][0-9]* passed, 0 failed$|^NOTE: dllonce: passed on a second run after a DLL not found: copy.ThrowAway.DllMissingOnce$'
  'crashtwice|1|^[1-9][0-9]* passed, 1 failed$|^NOTE: crashtwice: failed again on a second run after a crash after it passed: copy.ThrowAway.CrashesAfterPassing$'
)
# The cases whose failure is not Wine's own never have the second run.
declare -A runs_again=([crashonce]=1 [dllonce]=1 [crashtwice]=1)
bad=0
for row in "${cases[@]}"; do
  IFS='|' read -r c want_rc want_last want_line <<<"$row"
  out=$(runCase "$c"); rc=$?
  last=$(tail -1 <<<"$out")
  again=no
  grep -q "^== a second run" "$work/results-$c/$c.log" 2>/dev/null && again=yes
  if [ "$rc" != "$want_rc" ] || ! grep -Eq "$want_last" <<<"$last" ||
     { [ -n "$want_line" ] && ! grep -Eq "$want_line" <<<"$out"; } ||
     [ "$again" != "$([ -n "${runs_again[$c]:-}" ] && echo yes || echo no)" ]; then
    echo "case $c: exit status $rc (want $want_rc), second run: $again, output:"; echo "$out"; bad=1
  else
    echo "case $c: ok ($last)"
  fi
done
exit $bad
