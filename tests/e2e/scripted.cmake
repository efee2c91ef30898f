# Tarnivel.exe --install and --remove, as a deployment script runs them.
if(TARGET emulator_client AND TARGET Tarnivel)
  add_executable(scripted_e2etest ${CMAKE_CURRENT_LIST_DIR}/scripted_test.cpp)
  target_link_libraries(scripted_e2etest tarnivel_names emulator_client adminless_start test_winsupport gtest_main
    advapi32)
  add_dependencies(scripted_e2etest Tarnivel)
  tarnivel_discover_tests(scripted_e2etest NAME e2e.scripted. BOTH_PREFIXES SYSTEM_HID TIMEOUT 180
    LOCKS service-manager mailslot)
endif()
