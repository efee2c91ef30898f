# The portable core again, built by the Windows compiler and run under Wine.
add_executable(protocol_wintest ${CMAKE_CURRENT_LIST_DIR}/../host/protocol_test.cpp)
target_link_libraries(protocol_wintest devicelink_core gtest_main)
add_test(NAME win.protocol.win64 COMMAND protocol_wintest)
set_tests_properties(win.protocol.win64 PROPERTIES LABELS win64
  ENVIRONMENT "TARNIVEL_WINEARCH=win64;TARNIVEL_WINEPREFIX=${wine_prefixes_dir}/wine-prefix-win64")
