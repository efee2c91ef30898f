# The HID search and transfers under Wine against the emulator, built with
# pindle's options and with Tarnivel's; both bind hid.dll and setupapi.dll
# from the system folder.
if(TARGET emulator_client)
  add_executable(hiddata_search_wintest ${CMAKE_CURRENT_LIST_DIR}/hiddata_search_test.cpp)
  target_link_libraries(hiddata_search_wintest hiddata_linked devicelink_core emulator_client gtest_main)
  tarnivel_discover_tests(hiddata_search_wintest NAME win.hiddata. SYSTEM_HID)

  # With Tarnivel's options; a probe process of its own for the cases that
  # change the system folder's hid.dll or plant one.
  add_executable(hiddata_binding_wintest ${CMAKE_CURRENT_LIST_DIR}/hiddata_binding_test.cpp)
  target_link_libraries(hiddata_binding_wintest hiddata_runtime stack_guard_crt devicelink_core emulator_client gtest_main)

  add_executable(hiddata_binding_probe ${CMAKE_CURRENT_LIST_DIR}/hiddata_binding_probe.cpp)
  target_link_libraries(hiddata_binding_probe hiddata_runtime stack_guard_crt devicelink_core)
  target_link_options(hiddata_binding_probe PRIVATE -static)

  # Stand-ins for a broken hid.dll: one lacking a function, one that fails to load.
  foreach(dll partialhid failinghid)
    add_library(hiddata_${dll} SHARED ${CMAKE_CURRENT_LIST_DIR}/hiddata_${dll}.cpp)
    set_target_properties(hiddata_${dll} PROPERTIES PREFIX "")
    target_link_options(hiddata_${dll} PRIVATE -static -Wl,--kill-at)
  endforeach()

  add_dependencies(hiddata_binding_wintest hiddata_binding_probe hiddata_partialhid hiddata_failinghid)
  # Where the library is looked for differs between the prefixes (system32
  # or SysWOW64): both run these.
  tarnivel_discover_tests(hiddata_binding_wintest NAME win.hiddata. BOTH_PREFIXES
    SYSTEM_HID_WRITERS "SystemHidReplaced.*")
endif()
