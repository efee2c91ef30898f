# The native device host, the client library and emuctl, with the stand-in
# hidapi compiled in, under the sanitizers.
if(TARGET emulator_client)
  add_executable(emulator_linux_test ${CMAKE_CURRENT_LIST_DIR}/emulator_linux_test.cpp
    ${PROJECT_SOURCE_DIR}/emulator/hidapi.cpp ${PROJECT_SOURCE_DIR}/emulator/controlsocket.cpp)
  target_include_directories(emulator_linux_test PRIVATE ${HIDAPI_INCLUDE_DIRS})
  target_link_libraries(emulator_linux_test emulator_client gtest_main)
  tarnivel_sanitize(emulator_linux_test)
  tarnivel_discover_tests(emulator_linux_test NAME linux.emulator.)
endif()
