# The control window built from its own sources against stand-ins for the
# device, the relay and the service manager, run under Wine with a display.
set(window_test_sources
  ${PROJECT_SOURCE_DIR}/tarnivel/window/layout.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/window/refresh.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/window/display.cpp
  ${PROJECT_SOURCE_DIR}/tarnivel/service/removalcheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_testwindow.cpp)
set(window_artefacts ${CMAKE_BINARY_DIR}/artefacts/window)
file(MAKE_DIRECTORY ${window_artefacts})

add_library(window_under_test STATIC ${window_test_sources} ${CMAKE_CURRENT_LIST_DIR}/window_standins.cpp)
target_include_directories(window_under_test PUBLIC
  ${PROJECT_SOURCE_DIR}/tarnivel ${PROJECT_SOURCE_DIR}/tarnivel/window
  ${PROJECT_SOURCE_DIR}/tarnivel/service ${PROJECT_SOURCE_DIR}/devicelink ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(window_under_test PUBLIC UNICODE _UNICODE _WIN32_WINNT=0x0501 WINVER=0x0501)
target_link_libraries(window_under_test PUBLIC gtest user32 gdi32 shell32 shlwapi comctl32)

add_executable(window_layout_test ${CMAKE_CURRENT_LIST_DIR}/window_layout_test.cpp)
target_compile_definitions(window_layout_test PRIVATE TARNIVEL_WINDOW_ARTEFACTS="${window_artefacts}")
target_link_libraries(window_layout_test window_under_test test_winsupport)

add_executable(window_refresh_test ${CMAKE_CURRENT_LIST_DIR}/window_refresh_test.cpp)
target_link_libraries(window_refresh_test window_under_test gtest_main)

tarnivel_discover_tests(window_layout_test NAME win.window. BOTH_PREFIXES LOCKS window-class)
# Its windows take part in activation like any other: a focus change in one
# test process waits on the windows of another, so window tests run one at a time.
tarnivel_discover_tests(window_refresh_test NAME win.window.refresh. BOTH_PREFIXES LOCKS window-class)
