# The soak's helper inside the Wine session (tools/soak runs it): handle
# counts, the status the window shows, a mailslot flood, closing the window.
if(WIN32 AND TARGET emulator_pipe AND TARGET test_winsupport)
  add_executable(soakprobe ${CMAKE_CURRENT_LIST_DIR}/soakprobe.cpp)
  target_link_libraries(soakprobe tarnivel_names emulator_pipe test_winsupport advapi32 user32 ntdll)
  target_link_options(soakprobe PRIVATE -static)
endif()
