# The hidapi back end of the search and the stand-in library, both compiled
# into one test under the sanitizers, against a real device host.
if(TARGET emulator_client)
  add_executable(hidapi_search_test ${CMAKE_CURRENT_LIST_DIR}/hidapi_search_test.cpp
    ${PROJECT_SOURCE_DIR}/devicelink/hidapi_device.cpp
    ${PROJECT_SOURCE_DIR}/emulator/hidapi.cpp
    ${PROJECT_SOURCE_DIR}/emulator/controlsocket.cpp)
  target_include_directories(hidapi_search_test PRIVATE ${HIDAPI_INCLUDE_DIRS} ${PROJECT_SOURCE_DIR}/devicelink)
  target_link_libraries(hidapi_search_test devicelink_core emulator_client gtest_main)
  tarnivel_sanitize(hidapi_search_test)
  tarnivel_discover_tests(hidapi_search_test NAME linux.hidapi.)
endif()
