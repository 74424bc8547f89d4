# 32-bit Windows with the posix-thread MinGW-w64 compilers: the win32-thread
# variant has no std::mutex, which googletest needs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(tunetrail_mingw_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${tunetrail_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tunetrail_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tunetrail_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${tunetrail_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs through Wine. Through bash, so a lost
# executable bit on the script does not matter.
get_filename_component(tunetrail_wine_run "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${tunetrail_wine_run})
