# The version blocks of the two shipped programs, read as Windows reads a
# file's properties. The copyright line is compared with LICENSE itself.
if(TARGET pindle AND TARGET Tarnivel AND TARGET emulator_client)
  add_executable(versionblock_e2etest ${CMAKE_CURRENT_LIST_DIR}/versionblock_test.cpp)
  target_link_libraries(versionblock_e2etest emulator_client gtest_main version)
  target_compile_definitions(versionblock_e2etest PRIVATE
    "TARNIVEL_VERSION=\"${PROJECT_VERSION}\"" "TARNIVEL_LICENSE=\"Z:${PROJECT_SOURCE_DIR}/LICENSE\"")
  add_dependencies(versionblock_e2etest pindle Tarnivel)
  tarnivel_discover_tests(versionblock_e2etest NAME e2e.versionblock.)
endif()
