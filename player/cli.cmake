# The session interpreter as a library, so that tests run sessions in-process, and the
# tunetrail-player program around it. Included from player/CMakeLists.txt.
add_library(tunetrail_player_cli STATIC
    atomic_file.cpp
    command_line.cpp
    m3u_export.cpp
    media_fields.cpp
    profile.cpp
    profile_lock.cpp
    script_syntax.cpp
    session.cpp
    session_command_support.cpp
    session_device.cpp
    session_library.cpp
    session_page.cpp
    session_playback.cpp
    session_playlists.cpp
    session_profile.cpp
    stop_signals.cpp
    stored_settings.cpp
)
target_include_directories(tunetrail_player_cli PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tunetrail_player_cli PUBLIC tunetrail_player_core PRIVATE tunetrail_host_support tunetrail_warnings)
# The music folder scan and the iPod import where TagLib and libgpod are at hand; elsewhere the
# same commands, which say that the build has neither.
if(TUNETRAIL_REAL_INPUTS_ENABLED)
    target_sources(tunetrail_player_cli PRIVATE ipod_reader.cpp media_scan.cpp)
    target_link_libraries(tunetrail_player_cli PRIVATE PkgConfig::taglib PkgConfig::libgpod)
else()
    target_sources(tunetrail_player_cli PRIVATE real_inputs_unavailable.cpp)
endif()

add_executable(tunetrail-player main.cpp)
target_link_libraries(tunetrail-player PRIVATE tunetrail_player_cli tunetrail_warnings)
if(WIN32)
    # CommandLineToArgvW, for arguments outside the ANSI code page.
    target_link_libraries(tunetrail-player PRIVATE shell32)
endif()
# The default module is the one beside the program, so building the program builds it too.
add_dependencies(tunetrail-player tunetrail)
if(CMAKE_CROSSCOMPILING AND MINGW)
    add_dependencies(tunetrail-player tunetrail_mingw_runtime)
endif()
