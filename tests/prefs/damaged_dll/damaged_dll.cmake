# Copies of tunetrail.dll damaged on purpose, for the Windows tier only: one whose template 101 is
# filed under English instead of the neutral language, one without template 101. Each stands in
# a folder of its own with preferences_test.exe and the DLLs it needs, so that the program loads
# the damaged copy as it loads the real one, from beside itself. The resource tests must then
# fail, each at once and cleanly: the program ends with GoogleTest's report, not a crash or a
# hang. Included from tests/prefs/CMakeLists.txt.
set(real_rc ${PROJECT_SOURCE_DIR}/src/prefs/tunetrail.rc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${real_rc})
file(READ ${real_rc} rc_text)
set(neutral "LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL")
string(FIND "${rc_text}" "${neutral}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${real_rc} no longer says ${neutral}; damaged_dll.cmake must follow it")
endif()
string(REPLACE "${neutral}" "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US" english_rc "${rc_text}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/damaged_dll/english.rc CONTENT "${english_rc}" @ONLY)

# The module's code without its resources.
set(component_code "$<FILTER:$<TARGET_OBJECTS:tunetrail_component>,EXCLUDE,tunetrail\\.rc>")

# damaged_dll(NAME <name> [RC <file>] FAILING <tests...>)
function(damaged_dll)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;RC" "FAILING")
    set(folder ${CMAKE_BINARY_DIR}/damaged_dll/${arg_NAME})
    add_library(tunetrail_${arg_NAME} MODULE ${component_code} ${arg_RC})
    target_link_libraries(tunetrail_${arg_NAME} PRIVATE shared tunetrail_host_support tunetrail_no_undefined user32)
    set_target_properties(tunetrail_${arg_NAME} PROPERTIES PREFIX "" OUTPUT_NAME tunetrail
        LIBRARY_OUTPUT_DIRECTORY ${folder} RUNTIME_OUTPUT_DIRECTORY ${folder})
    # Copied again whenever the program or the host's library is built anew.
    add_custom_command(OUTPUT ${folder}/preferences_test${CMAKE_EXECUTABLE_SUFFIX}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:preferences_test> $<TARGET_FILE:shared>
            ${tunetrail_mingw_runtime_dlls} ${folder}
        DEPENDS preferences_test shared ${tunetrail_mingw_runtime_dlls}
        VERBATIM)
    add_custom_target(tunetrail_${arg_NAME}_beside ALL DEPENDS ${folder}/preferences_test${CMAKE_EXECUTABLE_SUFFIX})
    add_dependencies(tunetrail_${arg_NAME}_beside tunetrail_${arg_NAME})
    # Commas: a list's semicolons would reach the script escaped.
    string(REPLACE ";" "," failing "${arg_FAILING}")
    add_test(NAME damaged_dll_${arg_NAME}
        COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${folder}/preferences_test${CMAKE_EXECUTABLE_SUFFIX}"
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DFAILING=${failing}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/damaged_dll/expect_failing.cmake)
    # A hang is a failure too, long before CTest's own limit.
    set_tests_properties(damaged_dll_${arg_NAME} PROPERTIES TIMEOUT 120)
    set_property(TEST damaged_dll_${arg_NAME} APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "WINEPREFIX=set:${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=set:-all")
endfunction()

damaged_dll(NAME english RC ${CMAKE_CURRENT_BINARY_DIR}/damaged_dll/english.rc
    FAILING pref_dialog_template.the_dlls_resource_is_the_template_data)
damaged_dll(NAME without_template
    FAILING pref_dialog_template.the_dlls_resource_is_the_template_data
        pref_dialog_template.windows_builds_the_dialog_the_data_describes
        pref_dialog_template.the_loaded_modules_page_is_made_from_the_dlls_template
        preferences_module.the_loaded_modules_page_takes_the_players_clicks)
