# The device search's shared rules under the sanitizers.
include(GoogleTest)
add_executable(devicesearch_test ${CMAKE_CURRENT_LIST_DIR}/devicesearch_test.cpp)
target_link_libraries(devicesearch_test devicelink_core gtest_main)
gtest_discover_tests(devicesearch_test TEST_PREFIX "host.devicesearch." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
