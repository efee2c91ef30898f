# The service loop in a test process: the service manager's calls and the
# event and wait calls are replaced through their import slots, the device
# and relay steps by a recorder, so the reports, the cycle order and the
# fallback without a usable stop event can be checked exactly.
add_executable(tarnivel_runtime_test
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_runtime_test.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/runtime.cpp)
target_include_directories(tarnivel_runtime_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/devicelink)
target_compile_definitions(tarnivel_runtime_test PRIVATE UNICODE _UNICODE)
target_link_libraries(tarnivel_runtime_test tarnivel_names devicelink_core gtest_main advapi32)
tarnivel_discover_tests(tarnivel_runtime_test NAME win.tarnivel.runtime. BOTH_PREFIXES TIMEOUT 120)
