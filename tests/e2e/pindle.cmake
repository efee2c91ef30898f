# The shipped pindle.exe against the emulator: reports on the wire, texts,
# exit status, waits. Every case starts its own device host, so CTest runs
# them in parallel. tests/linux/pindle.cmake runs the same cases on Linux.
if(TARGET emulator_client AND TARGET pindle)
  add_executable(pindle_e2etest ${CMAKE_CURRENT_LIST_DIR}/pindle_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pindle_run_win.cpp)
  # The help text and the version the program must print.
  target_link_libraries(pindle_e2etest pindle_core emulator_client gtest_main)
  target_compile_definitions(pindle_e2etest PRIVATE "TARNIVEL_VERSION=\"${PROJECT_VERSION}\"")
  add_dependencies(pindle_e2etest pindle)
  tarnivel_discover_tests(pindle_e2etest NAME e2e.pindle. BOTH_PREFIXES SYSTEM_HID)
endif()
