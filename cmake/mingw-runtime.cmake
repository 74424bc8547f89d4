# Copies the MinGW runtime DLLs into the output folder, beside the programs.
# Windows looks for a program's DLLs in its own folder first, so the programs
# run under Wine (or on Windows) without any WINEPATH or PATH set up.

set(tunetrail_mingw_runtime_dlls)
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE dll_path
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  # The compiler echoes the bare name back when it does not know the file.
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not ship ${dll}")
  endif()
  file(REAL_PATH "${dll_path}" dll_path)
  list(APPEND tunetrail_mingw_runtime_dlls "${dll_path}")
endforeach()

# At configure time so that building a single target is enough to run it,
# and again at build time in case the output folder was cleaned.
file(COPY ${tunetrail_mingw_runtime_dlls} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
add_custom_target(tunetrail_mingw_runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tunetrail_mingw_runtime_dlls} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMENT "Copying the MinGW runtime DLLs beside the programs"
  VERBATIM)
