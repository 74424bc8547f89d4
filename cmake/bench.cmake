# Google Benchmark and `tunetrail_add_bench`. Native builds only: timings
# under Wine say nothing about the real host.

set(TUNETRAIL_BENCH_ENABLED OFF)
if(TUNETRAIL_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    set(TUNETRAIL_BENCH_ENABLED ON)
  else()
    message(STATUS "tunetrail: Google Benchmark not found, bench/ skipped")
  endif()
endif()

# Builds every benchmark: `cmake --build --preset bench` asks for only this.
add_custom_target(tunetrail_benchmarks)

# tunetrail_add_bench(NAME <name>_bench SOURCES <files...> [LIBS <targets...>])
# The _bench suffix is how `make bench` finds the programs in bin/.
function(tunetrail_add_bench)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS")
  if(NOT arg_NAME MATCHES "_bench$" OR NOT arg_SOURCES)
    message(FATAL_ERROR "tunetrail_add_bench needs NAME ending in _bench and SOURCES")
  endif()
  if(NOT TUNETRAIL_BENCH_ENABLED)
    return()
  endif()
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} tunetrail_warnings benchmark::benchmark_main)
  add_dependencies(tunetrail_benchmarks ${arg_NAME})
endfunction()
