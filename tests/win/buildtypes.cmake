# Every build type of the two programs runs: Debug, Release, RelWithDebInfo
# and MinSizeRel are built side by side under buildtypes/ (the fixture,
# started first: it takes a few seconds), each one's crt.cpp is checked for
# routines that call themselves, and each one's service feeds the device
# (tests/e2e/buildtypes_test.cpp).
if(TARGET Tarnivel AND TARGET pindle AND TARGET emulator_client)
  set(tarnivel_build_types Debug Release RelWithDebInfo MinSizeRel)
  set(buildtypes_dir ${CMAKE_BINARY_DIR}/buildtypes)
  add_test(NAME win.buildtypes.build COMMAND ${CMAKE_CURRENT_LIST_DIR}/buildtypes_build.sh ${PROJECT_SOURCE_DIR}
    ${buildtypes_dir} ${CMAKE_TOOLCHAIN_FILE} "${TARNIVEL_VENDOR_TEXT}" ${tarnivel_build_types})
  set_tests_properties(win.buildtypes.build PROPERTIES FIXTURES_SETUP buildtypes COST 10000 LABELS tools)
  foreach(type ${tarnivel_build_types})
    add_test(NAME win.buildtypes.crt.${type} COMMAND ${CMAKE_CURRENT_LIST_DIR}/crt_self_calls.sh ${CMAKE_OBJDUMP}
      ${buildtypes_dir}/${type}/tarnivel/CMakeFiles/tarnivel_crt.dir/crt.cpp.obj)
    set_tests_properties(win.buildtypes.crt.${type} PROPERTIES FIXTURES_REQUIRED buildtypes LABELS tools)
  endforeach()

  add_executable(buildtypes_e2etest ${PROJECT_SOURCE_DIR}/tests/e2e/buildtypes_test.cpp)
  target_link_libraries(buildtypes_e2etest tarnivel_names emulator_client test_winsupport gtest_main advapi32)
  tarnivel_discover_tests(buildtypes_e2etest NAME e2e.buildtypes. SYSTEM_HID TIMEOUT 120
    LOCKS service-manager mailslot PREFIX_SET 2 FIXTURES_REQUIRED buildtypes)
endif()
