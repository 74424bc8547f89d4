# `tunetrail_no_undefined`: link a shared library or module so that a missing
# symbol fails the build rather than the load.
#
# On Windows every DLL symbol must resolve at link time anyway. Under clang's
# sanitizers the runtime lives in the executable, so a shared object's
# __asan_*/__ubsan_* references are undefined by design and `-z defs` is skipped.

add_library(tunetrail_no_undefined INTERFACE)

if(NOT WIN32 AND NOT APPLE)
  set(tunetrail_sanitized_flags "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND tunetrail_sanitized_flags MATCHES "-fsanitize=")
    message(STATUS "tunetrail: clang sanitizer build, shared objects linked without -z defs")
  else()
    target_link_options(tunetrail_no_undefined INTERFACE "LINKER:-z,defs")
  endif()
endif()
