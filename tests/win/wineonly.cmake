# The guard of the programs that change the machine (tests/support/wineonly.h).
if(TARGET emulator_client)
  add_executable(wineonly_test ${CMAKE_CURRENT_LIST_DIR}/wineonly_test.cpp)
  target_link_libraries(wineonly_test emulator_client gtest_main)
  foreach(guarded hiddata_binding_wintest tarnivel_connection_test service_control_test service_e2etest system_e2etest
          service_buttons_e2etest)
    if(TARGET ${guarded})
      add_dependencies(wineonly_test ${guarded})
    endif()
  endforeach()
  tarnivel_discover_tests(wineonly_test NAME win.wineonly.)
endif()
