#!/usr/bin/env bash
# tools/test's counting against throw-away copies of a real test: a pass, a
# failing assertion, a crash, a program that exits before it lists its
# tests (with a stale passing result left in place), a build with no test,
# a build folder that is not there (CTest itself fails), and a test that
# passes only when CTest runs it a second time.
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
  [flaky]='TEST(ThrowAway, FailsOnce) { const char *m = std::getenv("FAIL_ONCE_MARK"); if (FILE *f = std::fopen(m, "r")) { std::fclose(f); return; } std::fclose(std::fopen(m, "w")); FAIL(); }'
)
# The case "missing" has no folder: CTest cannot even start.
for c in "${!addition[@]}"; do
  mkdir -p "$work/$c"
  cp "$work/project/CMakeLists.txt" "$work/$c/"
  { echo '#include <cstdio>'; echo '#include <cstdlib>'; cat "$src/tests/host/protocol_test.cpp"; echo "${addition[$c]}"; } >"$work/$c/copy_test.cpp"
  (cmake -S "$work/$c" -B "$work/$c/build" -G Ninja -DCASE=$c >/dev/null &&
   cmake --build "$work/$c/build" >/dev/null) &
done
wait

# runCase CASE: tools/test's counting over that build; prints the last line
# and the FAILED lines, returns its status.
runCase() {
  (
    test_results=$work/results-$1
    . "$src/tools/test-count"
    if [ "$1" = early ]; then
      # A passing result from an earlier run must not count.
      mkdir -p "$test_results"
      echo '<testsuite><testcase name="Old" status="run"/></testsuite>' >"$test_results/$1.xml"
    fi
    if [ "$1" = flaky ]; then
      runCtest "$1" "$work/$1/build" FAIL_ONCE_MARK="$work/failed-once" -- --repeat until-pass:2 >/dev/null 2>&1
    else
      runCtest "$1" "$work/$1/build" >/dev/null 2>&1
    fi
    testSummary
  )
}

# CASE | exit status | pattern of the last line | pattern of a FAILED line
cases=(
  'pass|0|^[1-9][0-9]* passed, 0 failed$|'
  'fail|1|^[1-9][0-9]* passed, 1 failed$|'
  'crash|1|^[1-9][0-9]* passed, 1 failed$|'
  'early|1|^0 passed, 1 failed$|copy_test could not list its tests'
  'none|1|^0 passed, 1 failed$|no test at all'
  'missing|1|^0 passed, 1 failed$|CTest ran no test and wrote no results (exit status 1)'
  'flaky|0|^[1-9][0-9]* passed, 0 failed$|'
)
bad=0
for row in "${cases[@]}"; do
  IFS='|' read -r c want_rc want_last want_problem <<<"$row"
  out=$(runCase "$c"); rc=$?
  last=$(tail -1 <<<"$out")
  if [ "$rc" != "$want_rc" ] || ! grep -Eq "$want_last" <<<"$last" ||
     { [ -n "$want_problem" ] && ! grep -q "^FAILED: .*$want_problem" <<<"$out"; } ||
     { [ "$c" = flaky ] && ! grep -qx "NOTE: flaky: passed on a second run: copy.ThrowAway.FailsOnce" <<<"$out"; }; then
    echo "case $c: exit status $rc (want $want_rc), output:"; echo "$out"; bad=1
  else
    echo "case $c: ok ($last)"
  fi
done
exit $bad
