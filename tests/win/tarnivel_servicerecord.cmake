# The service's reset record over a sequence of boots, each a process of
# its own, in the prefix's registry under the service's key.
add_executable(tarnivel_servicerecord_test
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_servicerecord_test.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/servicerecord.cpp ${PROJECT_SOURCE_DIR}/tarnivel/service/recordstore.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/metricsfile.cpp ${PROJECT_SOURCE_DIR}/tarnivel/service/eventlog.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/healthwatch.cpp ${PROJECT_SOURCE_DIR}/tarnivel/service/healthsettings.cpp
  ${PROJECT_SOURCE_DIR}/record/health.cpp
  ${PROJECT_SOURCE_DIR}/record/resetrecord.cpp ${PROJECT_SOURCE_DIR}/record/events.cpp
  ${PROJECT_SOURCE_DIR}/record/metrics.cpp ${PROJECT_SOURCE_DIR}/record/textform.cpp)
target_include_directories(tarnivel_servicerecord_test PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel/service
  ${PROJECT_SOURCE_DIR}/devicelink ${PROJECT_SOURCE_DIR}/record ${CMAKE_BINARY_DIR}/tarnivel)
target_compile_definitions(tarnivel_servicerecord_test PRIVATE UNICODE _UNICODE)
target_link_libraries(tarnivel_servicerecord_test tarnivel_names emulator_client gtest advapi32)
add_dependencies(tarnivel_servicerecord_test Tarnivel)
tarnivel_discover_tests(tarnivel_servicerecord_test NAME win.tarnivel.servicerecord. BOTH_PREFIXES
  LOCKS service-manager metrics-folder)
