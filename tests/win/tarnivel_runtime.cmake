# The service loop in a test process: the service manager's calls and the
# event and wait calls are replaced through their import slots, the device
# and relay steps and the event log by a recorder, so the reports, the
# cycle order and the fallback without a usable stop event can be checked
# exactly. The health check's settings come from a registry key of the
# test's own, mapped over HKEY_LOCAL_MACHINE, and its file is a real one.
add_executable(tarnivel_runtime_test
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_runtime_test.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/runtime.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/healthsettings.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/healthwatch.cpp)
target_include_directories(tarnivel_runtime_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/devicelink)
target_compile_definitions(tarnivel_runtime_test PRIVATE UNICODE _UNICODE)
target_link_libraries(tarnivel_runtime_test tarnivel_names devicelink_core record_health gtest_main advapi32)
tarnivel_discover_tests(tarnivel_runtime_test NAME win.tarnivel.runtime. BOTH_PREFIXES TIMEOUT 120)
