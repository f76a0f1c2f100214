# Helpers every folder uses to declare its test binary, fuzz targets and benchmarks.
include(GoogleTest)

# qor_gtest(NAME name LABEL folder SOURCES ... [LIBS ...] [NO_MAIN])
# One GoogleTest binary, registered test by test with CTest and labelled by folder.
function(qor_gtest)
  cmake_parse_arguments(A "NO_MAIN" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT A_NO_MAIN)
    target_link_libraries(${A_NAME} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${A_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${A_LABEL}"
    DISCOVERY_TIMEOUT 120)
endfunction()

# qor_fuzzer(NAME name SOURCES ... [LIBS ...] [CORPUS dir])
# A libFuzzer target, built only in a fuzz build; CTest runs it for QOR_FUZZ_SECONDS.
function(qor_fuzzer)
  cmake_parse_arguments(A "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QOR_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.corpus)
  file(MAKE_DIRECTORY ${work})
  set(seeds)
  if(A_CORPUS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  add_test(NAME fuzz.${A_NAME}
    COMMAND ${A_NAME} -max_total_time=${QOR_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
            -print_final_stats=1 ${work} ${seeds}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(fuzz.${A_NAME} PROPERTIES LABELS "fuzz" TIMEOUT 600)
endfunction()

# qor_benchmark(NAME name SOURCES ... [LIBS ...])
# A Google Benchmark program; built only by the `benchmarks` target, never by the test command.
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
function(qor_benchmark)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${A_NAME} EXCLUDE_FROM_ALL ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  add_dependencies(benchmarks ${A_NAME})
endfunction()
