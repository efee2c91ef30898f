# The shipped pindle.exe against the emulator: reports on the wire, texts,
# exit status, waits. Every case starts its own device host, so CTest runs
# them in parallel.
if(TARGET emulator_client AND TARGET pindle)
  include(GoogleTest)
  add_executable(pindle_e2etest ${CMAKE_CURRENT_LIST_DIR}/pindle_test.cpp)
  target_link_libraries(pindle_e2etest emulator_client gtest_main)
  add_dependencies(pindle_e2etest pindle)
  gtest_discover_tests(pindle_e2etest TEST_PREFIX "e2e.pindle." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()
