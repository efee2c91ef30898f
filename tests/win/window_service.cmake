# The service's installation and control against Wine's service manager;
# the test program stands in as the service it installs.
add_executable(window_service_test ${CMAKE_CURRENT_LIST_DIR}/window_service_test.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/control.cpp)
target_include_directories(window_service_test PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel/service)
target_compile_definitions(window_service_test PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0600 WINVER=0x0600)
target_link_libraries(window_service_test tarnivel_names test_winsupport gtest advapi32 shlwapi)
tarnivel_discover_tests(window_service_test NAME win.service-control. BOTH_PREFIXES LOCKS service-manager)

