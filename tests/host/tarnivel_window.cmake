# The window's portable texts and rules, natively under the sanitizers.
add_executable(tarnivel_window_test ${CMAKE_CURRENT_LIST_DIR}/tarnivel_window_test.cpp)
target_link_libraries(tarnivel_window_test tarnivel_core gtest_main)
tarnivel_discover_tests(tarnivel_window_test NAME host.window.)
