# pindle's portable pieces under the sanitizers.
add_executable(pindle_test ${CMAKE_CURRENT_LIST_DIR}/pindle_test.cpp)
target_link_libraries(pindle_test pindle_core gtest_main)
include(GoogleTest)
gtest_discover_tests(pindle_test TEST_PREFIX "host.pindle." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
