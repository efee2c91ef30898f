# The portable protocol core: reports, narrowing, text comparison.
add_executable(protocol_test ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp)
target_link_libraries(protocol_test devicelink_core gtest_main)
add_test(NAME host.protocol COMMAND protocol_test)
