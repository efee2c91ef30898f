# The manifests inside the built Tarnivel.exe and pindle.exe, read by the system's loader.
if(TARGET Tarnivel AND TARGET pindle)
  add_executable(manifest_e2etest ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp)
  target_link_libraries(manifest_e2etest gtest_main)
  add_dependencies(manifest_e2etest Tarnivel pindle)
  tarnivel_discover_tests(manifest_e2etest NAME e2e.manifest.)
endif()
