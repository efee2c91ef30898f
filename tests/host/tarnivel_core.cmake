# Tarnivel's portable core: the relay message and the window placement.
add_executable(tarnivel_core_test
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_core_relaymessage_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tarnivel_core_placement_test.cpp)
target_link_libraries(tarnivel_core_test tarnivel_core gtest_main)
tarnivel_discover_tests(tarnivel_core_test NAME host.tarnivel.)
