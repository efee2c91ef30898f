# The whole system: window, installed service and emulated device together.
if(TARGET emulator_client AND TARGET Tarnivel)
  include(GoogleTest)
  add_executable(system_e2etest ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp)
  target_link_libraries(system_e2etest window_drive test_winsupport gtest_main advapi32)
  add_dependencies(system_e2etest Tarnivel)
  gtest_discover_tests(system_e2etest TEST_PREFIX "e2e.system." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180)
  set(system_locks_file ${CMAKE_CURRENT_BINARY_DIR}/system_e2etest_locks.cmake)
  file(WRITE ${system_locks_file}
    "set_tests_properties(\${system_e2etest_TESTS} PROPERTIES RESOURCE_LOCK \"window-class;service-manager;mailslot\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${system_locks_file})
endif()
