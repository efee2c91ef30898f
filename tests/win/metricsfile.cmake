# The metrics file's folder check and atomic write, with the format's own
# parser reading what is written.
add_executable(metricsfile_test ${CMAKE_CURRENT_LIST_DIR}/metricsfile_test.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/metricsfile.cpp ${PROJECT_SOURCE_DIR}/record/metrics.cpp
  ${PROJECT_SOURCE_DIR}/record/textform.cpp)
target_include_directories(metricsfile_test PRIVATE ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/record)
target_compile_definitions(metricsfile_test PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0501 WINVER=0x0501)
target_link_libraries(metricsfile_test test_winsupport gtest_main advapi32)
tarnivel_discover_tests(metricsfile_test NAME win.metricsfile. BOTH_PREFIXES LOCKS metrics-folder)
foreach(arch win64 win32)
  add_test(NAME win.metricsfile.parsed.${arch} COMMAND ${CMAKE_CURRENT_LIST_DIR}/metrics_parse_test.sh
    ${PROJECT_SOURCE_DIR}/cmake/wine-run $<TARGET_FILE:metricsfile_test>)
  set_tests_properties(win.metricsfile.parsed.${arch} PROPERTIES LABELS ${arch}
    ENVIRONMENT "TARNIVEL_WINEARCH=${arch};TARNIVEL_WINEPREFIX=${wine_prefixes_dir}/wine-prefix-${arch}"
    RESOURCE_LOCK ${arch}:metrics-folder)
endforeach()
