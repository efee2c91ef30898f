# pindle's benchmark program and the trivial program it compares with.
if(WIN32 AND TARGET emulator_client AND TARGET pindle)
  add_executable(trivial ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
  target_link_options(trivial PRIVATE -static-libgcc -s)
  add_executable(trivial_hid ${CMAKE_CURRENT_LIST_DIR}/trivial_hid.c)
  target_link_libraries(trivial_hid hid setupapi)
  target_link_options(trivial_hid PRIVATE -static-libgcc -s)

  add_executable(pindle_bench ${CMAKE_CURRENT_LIST_DIR}/pindle_bench.cpp ${PROJECT_SOURCE_DIR}/devicelink/hiddata.cpp)
  target_link_libraries(pindle_bench devicelink_core emulator_client hid setupapi)
  target_link_options(pindle_bench PRIVATE -static)
  add_dependencies(pindle_bench pindle trivial trivial_hid)
endif()
