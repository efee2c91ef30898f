# pindle's portable pieces under the sanitizers.
add_executable(pindle_test ${CMAKE_CURRENT_LIST_DIR}/pindle_test.cpp)
target_link_libraries(pindle_test pindle_core gtest_main)
tarnivel_discover_tests(pindle_test NAME host.pindle.)
