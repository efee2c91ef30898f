# tarniveld against the native emulator: the shipped binary, and the same
# source built under the sanitizers. Each case runs seconds of real 5000 ms
# cycles; they share nothing and run side by side.
# tarniveld is defined later, in linux/; the dependency is resolved at generation.
if(TARGET emulator_client)
  include(GoogleTest)
  add_executable(tarniveld-sanitized ${PROJECT_SOURCE_DIR}/linux/tarniveld.cpp
    ${PROJECT_SOURCE_DIR}/linux/notify.cpp ${PROJECT_SOURCE_DIR}/linux/journal.cpp
    ${PROJECT_SOURCE_DIR}/linux/statefile.cpp ${PROJECT_SOURCE_DIR}/linux/daemonrecord.cpp
    ${PROJECT_SOURCE_DIR}/linux/healthfile.cpp ${PROJECT_SOURCE_DIR}/linux/daemonhealth.cpp
    ${PROJECT_SOURCE_DIR}/devicelink/hidapi_device.cpp)
  target_link_libraries(tarniveld-sanitized devicelink_core record_core record_health PkgConfig::HIDAPI)
  target_compile_definitions(tarniveld-sanitized PRIVATE TARNIVEL_VERSION="${PROJECT_VERSION}")
  tarnivel_sanitize(tarniveld-sanitized)

  add_executable(tarniveld_test ${CMAKE_CURRENT_LIST_DIR}/tarniveld_test.cpp)
  target_link_libraries(tarniveld_test emulator_client gtest_main)
  target_compile_definitions(tarniveld_test PRIVATE TARNIVEL_VERSION="${PROJECT_VERSION}")
  tarnivel_sanitize(tarniveld_test)
  add_dependencies(tarniveld_test tarniveld tarniveld-sanitized)
  tarnivel_discover_tests(tarniveld_test NAME linux.tarniveld.)
  # The same cases again on the sanitized build, which the environment names.
  gtest_discover_tests(tarniveld_test TEST_PREFIX "linux.tarniveld.sanitized." TEST_LIST tarniveld_sanitized_tests
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS linux ENVIRONMENT TARNIVELD_PROGRAM=tarniveld-sanitized)
endif()
