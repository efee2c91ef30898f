# The reset record, the events' ids and the metrics text.
add_executable(record_test ${CMAKE_CURRENT_LIST_DIR}/record_test.cpp)
target_link_libraries(record_test record_core gtest_main)
tarnivel_discover_tests(record_test NAME host.record.)
