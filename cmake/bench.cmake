include(${CMAKE_CURRENT_LIST_DIR}/named_program.cmake)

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
  tunetrail_add_named_program(CALLER tunetrail_add_bench SUFFIX _bench GROUP tunetrail_benchmarks
    ENABLED ${TUNETRAIL_BENCH_ENABLED} EXTRA_LIBS benchmark::benchmark_main ARGS ${ARGN})
endfunction()
