# Tests of the project's own scripts and build rules: the configure-time
# refusals, the release zip and its reproducibility, the test command's
# counting, that every shell script parses, the demo. Each works in a throw-away folder under this build.
set(tools_work ${CMAKE_BINARY_DIR}/tools-test)
add_test(NAME tools.configure COMMAND ${CMAKE_CURRENT_LIST_DIR}/configure_test.sh
  ${PROJECT_SOURCE_DIR} ${tools_work}/configure)
add_test(NAME tools.release COMMAND ${CMAKE_CURRENT_LIST_DIR}/release_test.sh
  ${PROJECT_SOURCE_DIR} ${tools_work}/release ${PROJECT_VERSION})
add_test(NAME tools.test-count COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_count_test.sh
  ${PROJECT_SOURCE_DIR} ${tools_work}/test-count)
add_test(NAME tools.shell-syntax COMMAND ${CMAKE_CURRENT_LIST_DIR}/shell_syntax_test.sh ${PROJECT_SOURCE_DIR})
add_test(NAME tools.mirror-host COMMAND ${CMAKE_CURRENT_LIST_DIR}/mirror_host_test.sh ${PROJECT_SOURCE_DIR})
add_test(NAME tools.setup COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup_test.sh
  ${PROJECT_SOURCE_DIR} ${tools_work}/setup)
set_tests_properties(tools.configure tools.release tools.test-count tools.shell-syntax tools.mirror-host tools.setup
  PROPERTIES LABELS tools TIMEOUT 600)

# The demo needs what the Windows preset needs; it runs in a prefix and on a
# display of its own, so it shares nothing with the tests under Wine.
find_program(TARNIVEL_DEMO_WINE wine)
find_program(TARNIVEL_DEMO_XVFB Xvfb)
find_program(TARNIVEL_DEMO_MINGW i686-w64-mingw32-g++-posix)
if(TARNIVEL_DEMO_WINE AND TARNIVEL_DEMO_XVFB AND TARNIVEL_DEMO_MINGW)
  add_test(NAME tools.demo COMMAND ${CMAKE_CURRENT_LIST_DIR}/demo_test.sh
    ${PROJECT_SOURCE_DIR} ${tools_work}/demo)
  # The longest of its set: started first, so the set ends soon after it.
  set_tests_properties(tools.demo PROPERTIES LABELS "tools;win64" TIMEOUT 600 COST 1000)
  # Every tool's start-up from a fresh clone (the soak's builds for Windows).
  add_test(NAME tools.fresh-clone COMMAND ${CMAKE_CURRENT_LIST_DIR}/fresh_clone_test.sh
    ${PROJECT_SOURCE_DIR} ${tools_work}/fresh-clone)
  set_tests_properties(tools.fresh-clone PROPERTIES LABELS tools TIMEOUT 900 COST 500)
endif()
