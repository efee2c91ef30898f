# The status relay between two processes: the test exe is the window side
# and, re-run with a helper switch, the other process.
add_executable(tarnivel_relay_test
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_relay_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_relay_standin.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/relay.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/relaymessage.cpp)
target_include_directories(tarnivel_relay_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/devicelink)
target_compile_definitions(tarnivel_relay_test PRIVATE UNICODE _UNICODE)
target_link_libraries(tarnivel_relay_test tarnivel_names devicelink_core test_winsupport gtest shell32)
tarnivel_discover_tests(tarnivel_relay_test NAME win.tarnivel.relay. BOTH_PREFIXES LOCKS mailslot TIMEOUT 120)
