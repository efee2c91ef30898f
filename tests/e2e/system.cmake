# The whole system: window, installed service and emulated device together.
if(TARGET emulator_client AND TARGET Tarnivel)
  add_executable(system_e2etest ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp)
  target_link_libraries(system_e2etest tarnivel_names window_drive test_winsupport gtest_main advapi32)
  add_dependencies(system_e2etest Tarnivel)
  tarnivel_discover_tests(system_e2etest NAME e2e.system. BOTH_PREFIXES SYSTEM_HID TIMEOUT 180
    LOCKS window-class service-manager mailslot PREFIX_SET 2)
endif()
