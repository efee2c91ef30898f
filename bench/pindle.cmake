# pindle's benchmark program and the trivial programs it compares with:
# pindle.exe under Wine, or pindle on Linux through the stand-in hidapi.
if(WIN32 AND TARGET emulator_client AND TARGET pindle)
  add_executable(trivial ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
  target_link_options(trivial PRIVATE -static-libgcc -s)
  add_executable(trivial_hid ${CMAKE_CURRENT_LIST_DIR}/trivial_hid.c)
  target_link_libraries(trivial_hid hid setupapi)
  target_link_options(trivial_hid PRIVATE -static-libgcc -s)

  add_executable(pindle_bench ${CMAKE_CURRENT_LIST_DIR}/pindle_bench.cpp)
  target_include_directories(pindle_bench PRIVATE ${PROJECT_SOURCE_DIR}/pindle)
  target_link_libraries(pindle_bench hiddata_linked devicelink_core emulator_client)
  target_link_options(pindle_bench PRIVATE -static)
  add_dependencies(pindle_bench pindle trivial trivial_hid)
elseif(TARNIVEL_LINUX AND TARGET emulator_client AND TARGET pindle)
  add_executable(trivial ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
  add_executable(trivial_hid ${CMAKE_CURRENT_LIST_DIR}/trivial_hidapi.c)
  target_link_libraries(trivial_hid PkgConfig::HIDAPI)

  # The in-process search goes through the stand-in compiled in, as in
  # the search tests.
  add_executable(pindle_bench ${CMAKE_CURRENT_LIST_DIR}/pindle_bench.cpp
    ${PROJECT_SOURCE_DIR}/devicelink/hidapi_device.cpp
    ${PROJECT_SOURCE_DIR}/emulator/hidapi.cpp
    ${PROJECT_SOURCE_DIR}/emulator/controlsocket.cpp)
  target_include_directories(pindle_bench PRIVATE ${PROJECT_SOURCE_DIR}/pindle ${HIDAPI_INCLUDE_DIRS})
  target_link_libraries(pindle_bench devicelink_core emulator_client)
  add_dependencies(pindle_bench pindle trivial trivial_hid)
endif()
