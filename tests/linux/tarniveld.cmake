# tarniveld, the shipped binary, against the native emulator. Each case
# runs seconds of real 5000 ms cycles; they share nothing and run side by side.
# tarniveld is defined later, in linux/; the dependency is resolved at generation.
if(TARGET emulator_client)
  include(GoogleTest)
  add_executable(tarniveld_test ${CMAKE_CURRENT_LIST_DIR}/tarniveld_test.cpp)
  target_link_libraries(tarniveld_test emulator_client gtest_main)
  target_compile_definitions(tarniveld_test PRIVATE TARNIVEL_VERSION="${PROJECT_VERSION}")
  tarnivel_sanitize(tarniveld_test)
  add_dependencies(tarniveld_test tarniveld)
  gtest_discover_tests(tarniveld_test TEST_PREFIX "linux.tarniveld." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS linux)
endif()
