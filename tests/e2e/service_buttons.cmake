# The service's buttons in the shipped window, as a user presses them:
# stop and start against the emulated device, and the README's upgrade.
if(TARGET emulator_client AND TARGET Tarnivel)
  add_executable(service_buttons_e2etest ${CMAKE_CURRENT_LIST_DIR}/service_buttons_test.cpp)
  target_link_libraries(service_buttons_e2etest tarnivel_names window_drive test_winsupport gtest_main advapi32)
  add_dependencies(service_buttons_e2etest Tarnivel)
  tarnivel_discover_tests(service_buttons_e2etest NAME e2e.service-buttons. BOTH_PREFIXES SYSTEM_HID TIMEOUT 180
    LOCKS window-class service-manager mailslot)
endif()
