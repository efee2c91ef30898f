# The shipped programs with libraries planted beside them under system
# libraries' names. Needs the X display of the Wine session.
if(TARGET emulator_client AND TARGET Tarnivel AND TARGET pindle)
  add_library(dllsearch_planted SHARED ${CMAKE_CURRENT_LIST_DIR}/dllsearch_planted.cpp)
  set_target_properties(dllsearch_planted PROPERTIES PREFIX "")
  target_link_options(dllsearch_planted PRIVATE -static)
  add_executable(dllsearch_e2etest ${CMAKE_CURRENT_LIST_DIR}/dllsearch_test.cpp)
  target_link_libraries(dllsearch_e2etest tarnivel_names emulator_client test_winsupport gtest_main user32)
  add_dependencies(dllsearch_e2etest Tarnivel pindle dllsearch_planted)
  tarnivel_discover_tests(dllsearch_e2etest NAME e2e.dllsearch. BOTH_PREFIXES SYSTEM_HID TIMEOUT 120
    LOCKS window-class service-manager mailslot PREFIX_SET 2)
endif()
