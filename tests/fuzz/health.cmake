# A fuzz target for the health verdict over sequences of cycles (clang only,
# as pindle's are).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(health_fuzz_steps ${CMAKE_CURRENT_LIST_DIR}/health_steps_fuzz.cpp)
  target_link_libraries(health_fuzz_steps record_health)
  target_compile_options(health_fuzz_steps PRIVATE -fsanitize=fuzzer)
  target_link_options(health_fuzz_steps PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz.health.steps COMMAND health_fuzz_steps -runs=20000 -seed=1)
endif()
