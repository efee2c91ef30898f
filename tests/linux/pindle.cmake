# pindle on Linux, the shipped binary, against the native emulator: the
# same cases as the Windows end-to-end test, and what only Linux has.
if(TARGET emulator_client AND TARGET pindle)
  add_executable(pindle_linux_e2etest ${PROJECT_SOURCE_DIR}/tests/e2e/pindle_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/pindle_run_linux.cpp ${CMAKE_CURRENT_LIST_DIR}/pindle_linux_test.cpp)
  target_include_directories(pindle_linux_e2etest PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
  target_link_libraries(pindle_linux_e2etest pindle_core emulator_client gtest_main)
  target_compile_definitions(pindle_linux_e2etest PRIVATE "TARNIVEL_VERSION=\"${PROJECT_VERSION}\"")
  # What the search's hidapi sees of the locale, for the test of pindle's start.
  add_library(pindle_codeset_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/pindle_codeset_probe.cpp)
  target_include_directories(pindle_codeset_probe PRIVATE ${HIDAPI_INCLUDE_DIRS})
  target_link_libraries(pindle_codeset_probe PRIVATE dl)
  target_compile_definitions(pindle_linux_e2etest PRIVATE
    "PINDLE_CODESET_PROBE=\"$<TARGET_FILE:pindle_codeset_probe>\"")
  add_dependencies(pindle_linux_e2etest pindle pindle_codeset_probe)
  tarnivel_discover_tests(pindle_linux_e2etest NAME linux.e2e.pindle.)
endif()

# The shipped binary loads the system's hidapi by its soname, needs no
# libstdc++ and carries no RPATH or RUNPATH: the dynamic linker's own rules
# find what it needs.
add_test(NAME linux.pindle.links_system_hidapi COMMAND sh -c
  "d=$(readelf -d \"$0\") && echo \"$d\" | grep -q 'NEEDED.*\\[libhidapi-hidraw.so.0\\]' && ! echo \"$d\" | grep -qE 'RPATH|RUNPATH|libstdc'"
  $<TARGET_FILE:pindle>)
set_tests_properties(linux.pindle.links_system_hidapi PROPERTIES LABELS linux)
