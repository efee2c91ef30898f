# A fuzz target for the reset record's text form (clang's libFuzzer only,
# as for pindle's); CTest gives it a short smoke run where it builds.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(record_fuzz_parse ${CMAKE_CURRENT_LIST_DIR}/record_parse_fuzz.cpp)
  target_link_libraries(record_fuzz_parse record_core)
  target_compile_options(record_fuzz_parse PRIVATE -fsanitize=fuzzer)
  target_link_options(record_fuzz_parse PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz.record.parse COMMAND record_fuzz_parse -runs=200000 -seed=1)
endif()
