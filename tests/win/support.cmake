# Helpers shared by the Windows test programs and the benchmarks.
add_library(test_winsupport STATIC ${PROJECT_SOURCE_DIR}/tests/support/winsupport.cpp)
target_include_directories(test_winsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_winsupport PUBLIC advapi32)
