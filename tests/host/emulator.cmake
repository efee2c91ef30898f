# The emulated device and its rig, natively under the sanitizers.
add_executable(emulator_test ${CMAKE_CURRENT_LIST_DIR}/emulator_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emulator_rig_test.cpp)
target_link_libraries(emulator_test emulator_model gtest_main)
tarnivel_discover_tests(emulator_test NAME host.emulator.)
