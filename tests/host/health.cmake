# The health file's verdict over sequences of cycles, under the sanitizers.
add_executable(health_test ${CMAKE_CURRENT_LIST_DIR}/health_test.cpp)
target_link_libraries(health_test record_health gtest_main)
tarnivel_discover_tests(health_test NAME host.health.)
