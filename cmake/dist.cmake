# `make dist`: the Windows files together in one zip, built from the win32 build on this Linux
# host by CPack's ZIP generator: the player, the module, the stand-in host's shared library, the
# MinGW runtime DLLs they need, the examples and a README of what is in it. Test programs and
# tools stay out: nothing here installs them.
#
#   cmake --build --preset win32 --target package   ->   build/win32/dist/tunetrail-VERSION-win32.zip

# One folder, as Windows finds a program's DLLs beside it.
install(PROGRAMS $<TARGET_FILE:tunetrail-player> DESTINATION .)
install(FILES $<TARGET_FILE:tunetrail> $<TARGET_FILE:shared> DESTINATION .)
# The runtime DLLs without their debugging sections (libstdc++-6.dll is 21 MB with them, 4 MB
# without); their symbols and code stay as they are.
set(stripped_runtime)
foreach(dll IN LISTS tunetrail_mingw_runtime_dlls)
  get_filename_component(name ${dll} NAME)
  set(stripped ${CMAKE_BINARY_DIR}/dist-runtime/${name})
  add_custom_command(OUTPUT ${stripped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist-runtime
    COMMAND ${CMAKE_STRIP} --strip-debug -o ${stripped} ${dll}
    DEPENDS ${dll}
    VERBATIM)
  list(APPEND stripped_runtime ${stripped})
endforeach()
add_custom_target(tunetrail_dist_runtime ALL DEPENDS ${stripped_runtime})
install(FILES ${stripped_runtime} DESTINATION .)
install(FILES examples/README.md examples/one-event.tt examples/real-files.tt DESTINATION examples)
set(TUNETRAIL_VERSION ${PROJECT_VERSION})
configure_file(install/README-windows.txt ${CMAKE_BINARY_DIR}/dist-readme/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/dist-readme/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tunetrail)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tunetrail-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/dist)
# The zip unpacks into a folder of its name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
