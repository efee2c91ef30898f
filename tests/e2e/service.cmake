# The built Tarnivel.exe registered with Wine's service manager and run as
# the service against the emulated device (instance "default", which is
# what a process started by services.exe finds). The health checks' cases
# make windows_exporter's folder for a while.
if(TARGET emulator_client AND TARGET Tarnivel)
  add_executable(service_e2etest ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp)
  target_link_libraries(service_e2etest tarnivel_names emulator_client test_winsupport gtest_main advapi32)
  add_dependencies(service_e2etest Tarnivel)
  tarnivel_discover_tests(service_e2etest NAME e2e.service. BOTH_PREFIXES SYSTEM_HID TIMEOUT 180
    LOCKS service-manager mailslot metrics-folder)
endif()
