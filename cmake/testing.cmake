# GoogleTest and `tunetrail_add_test`.
#
# Either way GTest::gtest, GTest::gtest_main and GTest::gmock exist: natively
# from the installed package, for the Windows target built from Debian's
# googletest sources with the cross compiler. The sanitizer build compiles
# them from source too: with _GLIBCXX_SANITIZE_VECTOR every copy of a
# std::vector function must carry the annotations, and the linker may pick the
# prebuilt library's unannotated copy, which then reports false overflows.

if(NOT TUNETRAIL_BUILD_TESTS)
  function(tunetrail_add_test)
  endfunction()
  return()
endif()

option(TUNETRAIL_GTEST_FROM_SOURCE "Build googletest from its sources with this build's flags" ${CMAKE_CROSSCOMPILING})

if(TUNETRAIL_GTEST_FROM_SOURCE)
  set(tunetrail_googletest_source /usr/src/googletest CACHE PATH "googletest sources to build for the target")
  if(NOT EXISTS ${tunetrail_googletest_source}/CMakeLists.txt)
    message(FATAL_ERROR "No googletest sources in ${tunetrail_googletest_source}: run scripts/install-deps")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Static gtest keeps the test programs free of two more DLLs.
  set(tunetrail_saved_shared ${BUILD_SHARED_LIBS})
  set(BUILD_SHARED_LIBS OFF)
  # SYSTEM: our -Werror warnings must not fire inside googletest's headers.
  add_subdirectory(${tunetrail_googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(BUILD_SHARED_LIBS ${tunetrail_saved_shared})
  # googletest defines GTest::gtest and GTest::gtest_main itself; gmock only as a plain target.
  foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# tunetrail_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>])
#
# One program, registered as exactly one CTest test: under Wine each process
# start costs about a second, so tests are never split per case.
function(tunetrail_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "tunetrail_add_test needs NAME and SOURCES")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tunetrail_add_test(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} tunetrail_warnings GTest::gmock GTest::gtest_main)
  # The fixtures the test programs share.
  target_include_directories(${arg_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # Through the target name, so CTest prepends CMAKE_CROSSCOMPILING_EMULATOR (Wine).
  add_test(NAME ${arg_NAME} COMMAND ${arg_NAME})

  if(CMAKE_CROSSCOMPILING)
    add_dependencies(${arg_NAME} tunetrail_mingw_runtime)
    # ENVIRONMENT_MODIFICATION, so a caller's own ENVIRONMENT does not drop the prefix.
    set_property(TEST ${arg_NAME} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "WINEPREFIX=set:${CMAKE_BINARY_DIR}/wineprefix"
      "WINEDEBUG=set:-all")
  endif()
endfunction()
