# The built Tarnivel.exe started as a user starts it: the service switch
# from a console, the single-instance rule, the hand-over, the version
# check. Needs the X display of the Wine session.
if(TARGET emulator_client AND TARGET Tarnivel)
  add_library(adminless_start STATIC ${CMAKE_CURRENT_LIST_DIR}/adminless.cpp)
  target_include_directories(adminless_start PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(adminless_start PUBLIC advapi32 psapi)
  add_executable(entry_e2etest ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp)
  target_link_libraries(entry_e2etest tarnivel_names emulator_client adminless_start gtest_main advapi32 user32)
  add_dependencies(entry_e2etest Tarnivel)
  # The Windows version override and the service manager's pipe number are
  # prefix-wide, so no service test may run meanwhile.
  tarnivel_discover_tests(entry_e2etest NAME e2e.entry. BOTH_PREFIXES SYSTEM_HID TIMEOUT 120
    LOCKS window-class service-manager mailslot PREFIX_SET 2)
endif()
