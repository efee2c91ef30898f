# The whole system: window, installed service and emulated device together.
if(TARGET emulator_client AND TARGET Tarnivel)
  include(GoogleTest)
  add_executable(system_e2etest ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp)
  target_link_libraries(system_e2etest window_drive test_winsupport gtest_main advapi32)
  add_dependencies(system_e2etest Tarnivel)
  gtest_discover_tests(system_e2etest TEST_PREFIX "e2e.system." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180)
  add_discovered_test_locks(system_e2etest window-class service-manager mailslot)
endif()
