# The service's installation and control against Wine's service manager;
# the test program stands in as the service it installs.
add_executable(service_control_test ${CMAKE_CURRENT_LIST_DIR}/service_control_test.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/control.cpp ${PROJECT_SOURCE_DIR}/tarnivel/service/eventlog.cpp
  ${PROJECT_SOURCE_DIR}/record/events.cpp)
target_include_directories(service_control_test PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel/service
  ${PROJECT_SOURCE_DIR}/record)
target_compile_definitions(service_control_test PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0501 WINVER=0x0501)
target_link_libraries(service_control_test tarnivel_names test_winsupport gtest advapi32 shlwapi)
tarnivel_discover_tests(service_control_test NAME win.service-control. BOTH_PREFIXES LOCKS service-manager)

