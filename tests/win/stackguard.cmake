# Tarnivel.exe's own stack guard (crt.cpp), in a probe built with the
# program's options and link line, overrun on purpose.
if(TARGET tarnivel_crt AND TARGET emulator_client)
  add_executable(stackguard_probe WIN32 ${CMAKE_CURRENT_LIST_DIR}/stackguard_probe.cpp)
  target_link_libraries(stackguard_probe PRIVATE tarnivel_crt kernel32 gcc)
  target_link_options(stackguard_probe PRIVATE -nostdlib -nostartfiles -Wl,-e,_probeEntry@0)
  add_executable(stackguard_test ${CMAKE_CURRENT_LIST_DIR}/stackguard_test.cpp)
  target_include_directories(stackguard_test PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel)
  target_link_libraries(stackguard_test emulator_client gtest_main)
  add_dependencies(stackguard_test stackguard_probe)
  tarnivel_discover_tests(stackguard_test NAME win.tarnivel.stackguard.)
endif()
