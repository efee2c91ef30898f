# The shipped window taking relayed statuses that the test writes into its
# mailslot. Needs the X display of the Wine session.
if(TARGET emulator_client AND TARGET Tarnivel AND TARGET adminless_start AND TARGET window_drive)
  add_executable(window_relay_e2etest ${CMAKE_CURRENT_LIST_DIR}/window_relay_test.cpp
    ${PROJECT_SOURCE_DIR}/tarnivel/service/relaymessage.cpp)
  target_include_directories(window_relay_e2etest PRIVATE
    ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/devicelink)
  target_link_libraries(window_relay_e2etest tarnivel_names adminless_start window_drive gtest_main)
  add_dependencies(window_relay_e2etest Tarnivel)
  tarnivel_discover_tests(window_relay_e2etest NAME e2e.window.relay. BOTH_PREFIXES SYSTEM_HID TIMEOUT 120
    LOCKS window-class service-manager mailslot PREFIX_SET 2)
endif()
