# The device search's shared rules under the sanitizers.
add_executable(devicesearch_test ${CMAKE_CURRENT_LIST_DIR}/devicesearch_test.cpp)
target_link_libraries(devicesearch_test devicelink_core gtest_main)
tarnivel_discover_tests(devicesearch_test NAME host.devicesearch.)
