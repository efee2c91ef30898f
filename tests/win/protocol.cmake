# The portable core again, built by the Windows compiler and run under Wine.
add_executable(protocol_wintest ${CMAKE_CURRENT_LIST_DIR}/../host/protocol_test.cpp)
target_link_libraries(protocol_wintest devicelink_core gtest_main)
add_test(NAME win.protocol COMMAND protocol_wintest)
