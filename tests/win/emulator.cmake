# Bound through mingw's import libraries, as pindle is.
add_executable(emulator_wintest ${CMAKE_CURRENT_LIST_DIR}/emulator_test.cpp)
target_link_libraries(emulator_wintest emulator_client gtest_main setupapi hid)
tarnivel_discover_tests(emulator_wintest NAME win.emulator. TIMEOUT 60)

# Bound at run time only: nothing links hid or setupapi.
add_executable(emulator_binding_wintest ${CMAKE_CURRENT_LIST_DIR}/emulator_binding_test.cpp)
target_link_libraries(emulator_binding_wintest emulator_client gtest_main)
tarnivel_discover_tests(emulator_binding_wintest NAME win.emulator. TIMEOUT 60)
