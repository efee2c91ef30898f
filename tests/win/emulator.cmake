include(GoogleTest)

# Bound through mingw's import libraries, as pindle is.
add_executable(emulator_wintest ${CMAKE_CURRENT_LIST_DIR}/emulator_test.cpp)
target_link_libraries(emulator_wintest emulator_client gtest_main setupapi hid)
gtest_discover_tests(emulator_wintest DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_PREFIX "win.emulator." PROPERTIES TIMEOUT 60)

# Bound at run time only: nothing links hid or setupapi.
add_executable(emulator_binding_wintest ${CMAKE_CURRENT_LIST_DIR}/emulator_binding_test.cpp)
target_link_libraries(emulator_binding_wintest emulator_client gtest_main)
gtest_discover_tests(emulator_binding_wintest DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  TEST_PREFIX "win.emulator." PROPERTIES TIMEOUT 60)
