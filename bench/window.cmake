# The window's benchmark: Tarnivel.exe's window with and without the
# service against the emulated device, driven from outside.
if(WIN32 AND TARGET emulator_client AND TARGET Tarnivel)
  add_executable(window_bench ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/e2e/window_drive.cpp)
  target_include_directories(window_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
  target_link_libraries(window_bench tarnivel_names emulator_client user32 advapi32 psapi)
  target_link_options(window_bench PRIVATE -static)
  add_dependencies(window_bench Tarnivel)
endif()
