# The shipped Tarnivel.exe's message table, read as Event Viewer reads it.
if(TARGET Tarnivel AND TARGET emulator_client)
  add_executable(messages_e2etest ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
    ${PROJECT_SOURCE_DIR}/tarnivel/service/eventlog.cpp ${PROJECT_SOURCE_DIR}/record/events.cpp)
  target_include_directories(messages_e2etest PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel/service
    ${PROJECT_SOURCE_DIR}/record)
  target_compile_definitions(messages_e2etest PRIVATE UNICODE _UNICODE)
  target_link_libraries(messages_e2etest tarnivel_names emulator_client gtest_main advapi32)
  add_dependencies(messages_e2etest Tarnivel)
  tarnivel_discover_tests(messages_e2etest NAME e2e.messages. BOTH_PREFIXES)
endif()
