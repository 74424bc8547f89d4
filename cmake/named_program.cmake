# What tunetrail_add_bench and tunetrail_add_fuzzer share: a program whose name ends in a
# suffix that a script finds it by in bin/, built only when its tier is enabled, and added to
# the tier's group target.
#
# tunetrail_add_named_program(CALLER <function> SUFFIX <suffix> GROUP <target> ENABLED <bool>
#     [EXTRA_LIBS <targets...>] [LINK_OPTIONS <options...>] ARGS <the caller's ARGN>)
# where the caller's arguments are NAME <name><suffix> SOURCES <files...> [LIBS <targets...>].
function(tunetrail_add_named_program)
  cmake_parse_arguments(PARSE_ARGV 0 prog "" "CALLER;SUFFIX;GROUP;ENABLED" "EXTRA_LIBS;LINK_OPTIONS;ARGS")
  cmake_parse_arguments(arg "" "NAME" "SOURCES;LIBS" ${prog_ARGS})
  if(NOT arg_NAME MATCHES "${prog_SUFFIX}$" OR NOT arg_SOURCES)
    message(FATAL_ERROR "${prog_CALLER} needs NAME ending in ${prog_SUFFIX} and SOURCES")
  endif()
  if(NOT prog_ENABLED)
    return()
  endif()
  add_executable(${arg_NAME} ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE ${arg_LIBS} tunetrail_warnings ${prog_EXTRA_LIBS})
  if(prog_LINK_OPTIONS)
    target_link_options(${arg_NAME} PRIVATE ${prog_LINK_OPTIONS})
  endif()
  add_dependencies(${prog_GROUP} ${arg_NAME})
endfunction()
