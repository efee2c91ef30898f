# Tarnivel's device connection against the emulator: the connection, the
# search in its run-time-bound form and the protocol core, compiled as the
# program compiles them.
if(TARGET emulator_client)
  add_executable(tarnivel_connection_test
    ${CMAKE_CURRENT_LIST_DIR}/tarnivel_connection_test.cpp
    ${PROJECT_SOURCE_DIR}/devicelink/connection.cpp)
  target_compile_definitions(tarnivel_connection_test PRIVATE UNICODE _UNICODE)
  target_link_libraries(tarnivel_connection_test hiddata_runtime stack_guard_crt devicelink_core emulator_client gtest shell32)
  # The binding probes borrow the search tests' broken hid.dll stand-ins.
  if(TARGET hiddata_failinghid AND TARGET hiddata_partialhid)
    add_dependencies(tarnivel_connection_test hiddata_failinghid hiddata_partialhid)
  endif()
  tarnivel_discover_tests(tarnivel_connection_test NAME win.tarnivel.device. TIMEOUT 120
    SYSTEM_HID_WRITERS "SystemHidReplaced.*")
endif()
