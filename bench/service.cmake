# The service's benchmark: Tarnivel.exe run as the service for a while
# against the emulated device, measured from the report log and the
# service process.
if(WIN32 AND TARGET emulator_client AND TARGET Tarnivel)
  add_executable(service_bench ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp
    ${PROJECT_SOURCE_DIR}/tarnivel/service/metricsfile.cpp)
  target_include_directories(service_bench PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel/service)
  target_compile_definitions(service_bench PRIVATE UNICODE _UNICODE)
  target_link_libraries(service_bench tarnivel_names emulator_client test_winsupport advapi32)
  target_link_options(service_bench PRIVATE -static)
  add_dependencies(service_bench Tarnivel)
endif()
