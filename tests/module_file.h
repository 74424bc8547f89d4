#pragma once

#include <string>

// The built module as a host finds it. On Windows it sits beside the test program; elsewhere
// the build passes its path in TUNETRAIL_MODULE_PATH.
inline std::string module_path()
{
#ifdef _WIN32
    return "tunetrail.dll";
#else
    return TUNETRAIL_MODULE_PATH;
#endif
}

// The module's file name, as its version service reports it.
inline std::string module_file()
{
#ifdef _WIN32
    return "tunetrail.dll";
#else
    return "libtunetrail.so";
#endif
}
