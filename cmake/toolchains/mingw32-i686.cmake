# 32-bit Windows with the posix-thread MinGW-w64 compilers: the win32-thread
# variant has no std::mutex, which googletest needs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(tunetrail_mingw_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${tunetrail_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tunetrail_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tunetrail_mingw_triple}-windres)

# The host is a 32-bit process built for SSE2, which computes in IEEE double. Left to itself
# i686 GCC computes in x87 80-bit registers, and a threshold such as L x 0.8 just below a whole
# second then truncates differently from the native build and from the host.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${tunetrail_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs through Wine. Through bash, so a lost
# executable bit on the script does not matter.
get_filename_component(tunetrail_wine_run "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${tunetrail_wine_run})
