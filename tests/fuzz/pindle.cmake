# Fuzz targets for pindle's number reader, value check and status line.
# They need clang's libFuzzer, so they build only with clang (tools/fuzz
# configures build/fuzz that way and runs each for a bounded time). Where
# they build, CTest gives each a short smoke run.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  foreach(target hexread status values)
    add_executable(pindle_fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/pindle_${target}_fuzz.cpp)
    target_link_libraries(pindle_fuzz_${target} pindle_core)
    target_compile_options(pindle_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(pindle_fuzz_${target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz.pindle.${target} COMMAND pindle_fuzz_${target} -runs=20000 -seed=1)
  endforeach()
endif()
