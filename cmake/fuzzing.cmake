include(${CMAKE_CURRENT_LIST_DIR}/named_program.cmake)

# libFuzzer targets and `tunetrail_add_fuzzer`. The fuzz preset builds the
# whole tree with -fsanitize=fuzzer-no-link for coverage; only the fuzzer
# programs link the libFuzzer driver.

add_custom_target(tunetrail_fuzzers)

if(TUNETRAIL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TUNETRAIL_FUZZ needs clang (libFuzzer); use the fuzz preset")
endif()

# tunetrail_add_fuzzer(NAME <name>_fuzz SOURCES <files...> [LIBS <targets...>])
# The _fuzz suffix is how scripts/run-fuzzers finds the programs in bin/.
# A seed corpus in fuzz/corpus/<name>/ and a dictionary fuzz/<name>.dict are used when present.
function(tunetrail_add_fuzzer)
  tunetrail_add_named_program(CALLER tunetrail_add_fuzzer SUFFIX _fuzz GROUP tunetrail_fuzzers
    ENABLED ${TUNETRAIL_FUZZ} LINK_OPTIONS -fsanitize=fuzzer ARGS ${ARGN})
endfunction()
