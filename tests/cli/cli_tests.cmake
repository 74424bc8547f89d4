# The command line's tests: one program that runs sessions in-process against the module file,
# and the example sessions run by the real tunetrail-player program. Included from
# tests/CMakeLists.txt.
tunetrail_add_test(NAME cli_test
    SOURCES cli/command_line_test.cpp cli/profile_test.cpp cli/script_syntax_test.cpp cli/session_test.cpp
        cli/stored_settings_test.cpp cli/track_tags_test.cpp $<$<NOT:$<PLATFORM_ID:Windows>>:cli/player_process_test.cpp>
        $<$<PLATFORM_ID:Windows>:cli/stop_signals_test.cpp>
    LIBS tunetrail_player_session)
target_include_directories(cli_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/cli)
# The process tests (POSIX only: fork, /dev/full, pipes) run the built program itself.
add_dependencies(cli_test tunetrail tunetrail-player)
target_compile_definitions(cli_test PRIVATE TUNETRAIL_MODULE_PATH="$<TARGET_FILE:tunetrail>"
    TUNETRAIL_PLAYER_PATH="$<TARGET_FILE:tunetrail-player>")

# The music folder scan and the iPod import on files the test makes (native, with TagLib and libgpod).
if(TUNETRAIL_REAL_INPUTS_ENABLED)
    tunetrail_add_test(NAME real_inputs_test SOURCES cli/real_inputs_test.cpp LIBS tunetrail_player_session tunetrail_sample_media)
    target_include_directories(real_inputs_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli)
    add_dependencies(real_inputs_test tunetrail tunetrail-player)
    target_compile_definitions(real_inputs_test PRIVATE TUNETRAIL_PLAYER_PATH="$<TARGET_FILE:tunetrail-player>")
    # The demo's second session, as `make demo` runs it.
    add_test(NAME session_real-files
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/run_real_files.sh $<TARGET_FILE:tunetrail-player>
            $<TARGET_FILE:tunetrail-make-samples> ${PROJECT_SOURCE_DIR}/examples/real-files.tt
            ${CMAKE_CURRENT_SOURCE_DIR}/sessions/real-files.out ${CMAKE_CURRENT_BINARY_DIR}/sessions/real-files)
endif()

# Each example session is one run of the program (one process, which matters under Wine),
# compared with its committed standard output, standard error and exit status.
function(tunetrail_add_session name script)
    cmake_parse_arguments(PARSE_ARGV 2 arg "NO_PROFILE;UNCHANGED" "STATUS;SEED" "ARGS")
    if(NOT DEFINED arg_STATUS)
        set(arg_STATUS 0)
    endif()
    set(expected ${CMAKE_CURRENT_SOURCE_DIR}/sessions/${name})
    add_test(NAME session_${name}
        COMMAND ${CMAKE_COMMAND}
            "-DPLAYER=$<TARGET_FILE:tunetrail-player>"
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DSCRIPT=${script}"
            "-DEXPECTED_OUT=${expected}.out"
            "-DEXPECTED_ERR=${expected}.err"
            "-DEXPECTED_STATUS=${arg_STATUS}"
            "-DMODULE_FILE=$<TARGET_FILE_NAME:tunetrail>"
            "-DPROFILE=${CMAKE_CURRENT_BINARY_DIR}/sessions/${name}.profile"
            "-DNO_PROFILE=${arg_NO_PROFILE}"
            "$<$<BOOL:${arg_SEED}>:-DSEED=${CMAKE_CURRENT_SOURCE_DIR}/sessions/${arg_SEED}>"
            "-DARGS=${arg_ARGS}"
            "-DUNCHANGED=${arg_UNCHANGED}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/run_session.cmake)
    if(CMAKE_CROSSCOMPILING)
        set_property(TEST session_${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
            "WINEPREFIX=set:${CMAKE_BINARY_DIR}/wineprefix"
            "WINEDEBUG=set:-all")
    endif()
endfunction()

tunetrail_add_session(one-event ${PROJECT_SOURCE_DIR}/examples/one-event.tt)
tunetrail_add_session(errors ${CMAKE_CURRENT_SOURCE_DIR}/sessions/errors.tt STATUS 1)
# A folder for a script is refused before the profile is touched, on every system.
tunetrail_add_session(script-folder ${CMAKE_CURRENT_SOURCE_DIR}/sessions STATUS 1 NO_PROFILE)
tunetrail_add_session(quit-fault ${CMAKE_CURRENT_SOURCE_DIR}/sessions/quit-fault.tt STATUS 1)
tunetrail_add_session(restart-flush-fault ${CMAKE_CURRENT_SOURCE_DIR}/sessions/restart-flush-fault.tt STATUS 1)
tunetrail_add_session(lost-plays ${CMAKE_CURRENT_SOURCE_DIR}/sessions/lost-plays.tt STATUS 1)

# The Windows build's console handler, reached through Wine, which delivers a SIGINT to a
# Windows program as the console's Ctrl-C.
if(CMAKE_CROSSCOMPILING AND WIN32)
    add_test(NAME ctrl_c_under_wine
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli/ctrl_c_under_wine.sh ${tunetrail_wine_run}
            $<TARGET_FILE:tunetrail-player> ${CMAKE_CURRENT_BINARY_DIR}/ctrl_c_under_wine)
    set_property(TEST ctrl_c_under_wine APPEND PROPERTY ENVIRONMENT_MODIFICATION
        "WINEPREFIX=set:${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=set:-all")
endif()

# Under the sanitizers only, where a fault that frees too early or reads past an end is caught:
# every host call of a restart, a device delivery and a page change fails in turn.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=address" AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME fault_sweep
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fault-sweep $<TARGET_FILE:tunetrail-player>
            ${CMAKE_CURRENT_BINARY_DIR}/fault_sweep)
endif()
# A damaged profile: refused and left byte for byte, then run with --repair.
tunetrail_add_session(damaged-refused ${CMAKE_CURRENT_SOURCE_DIR}/sessions/damaged.tt STATUS 1
    SEED damaged-profile UNCHANGED)
tunetrail_add_session(damaged-repaired ${CMAKE_CURRENT_SOURCE_DIR}/sessions/damaged.tt
    SEED damaged-profile ARGS --repair)

# The save killed at each of its steps, in the built program with a library preloaded that
# kills it. Linux only, and not under the sanitizers, whose runtime must come first in a process
# and refuses a library preloaded before it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_library(kill_at_call MODULE cli/kill_at_call.c)
    set_target_properties(kill_at_call PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
    target_link_libraries(kill_at_call PRIVATE tunetrail_warnings tunetrail_no_undefined ${CMAKE_DL_LIBS})
    tunetrail_add_test(NAME save_kill_test SOURCES cli/save_kill_test.cpp)
    target_include_directories(save_kill_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/cli)
    add_dependencies(save_kill_test kill_at_call tunetrail tunetrail-player)
    target_compile_definitions(save_kill_test PRIVATE TUNETRAIL_PLAYER_PATH="$<TARGET_FILE:tunetrail-player>"
        TUNETRAIL_KILL_LIBRARY_PATH="$<TARGET_FILE:kill_at_call>")
    # With an iPod import in the sessions, so that devices.tsv changes in the save too.
    if(TUNETRAIL_REAL_INPUTS_ENABLED)
        target_link_libraries(save_kill_test PRIVATE tunetrail_sample_media)
        target_compile_definitions(save_kill_test PRIVATE TUNETRAIL_KILL_TEST_IPOD)
    endif()
endif()
