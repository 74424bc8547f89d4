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
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS")
  if(NOT arg_NAME MATCHES "_fuzz$" OR NOT arg_SOURCES)
    message(FATAL_ERROR "tunetrail_add_fuzzer needs NAME ending in _fuzz and SOURCES")
  endif()
  if(NOT TUNETRAIL_FUZZ)
    return()
  endif()
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} tunetrail_warnings)
  target_link_options(${arg_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(tunetrail_fuzzers ${arg_NAME})
endfunction()
