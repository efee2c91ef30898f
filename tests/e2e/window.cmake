# The shipped Tarnivel.exe window driven from outside with an emulated
# device. Needs the X display of the Wine session.
if(TARGET emulator_client AND TARGET Tarnivel)
  set(window_e2e_artefacts ${CMAKE_BINARY_DIR}/artefacts/window)
  file(MAKE_DIRECTORY ${window_e2e_artefacts})
  add_library(window_drive STATIC ${CMAKE_CURRENT_LIST_DIR}/window_drive.cpp)
  target_link_libraries(window_drive PUBLIC tarnivel_names emulator_client user32)
  target_include_directories(window_drive PUBLIC ${CMAKE_CURRENT_LIST_DIR})

  add_executable(window_e2etest ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
  target_compile_definitions(window_e2etest PRIVATE TARNIVEL_WINDOW_ARTEFACTS="${window_e2e_artefacts}")
  target_link_libraries(window_e2etest window_drive test_winsupport gtest_main advapi32)
  add_dependencies(window_e2etest Tarnivel)
  # A service left running would turn the window to the relay, and the dpi
  # is prefix-wide: hold every lock.
  tarnivel_discover_tests(window_e2etest NAME e2e.window. BOTH_PREFIXES SYSTEM_HID TIMEOUT 120
    LOCKS window-class service-manager mailslot PREFIX_SET 2)
endif()
