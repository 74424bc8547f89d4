#pragma once

#include <gtest/gtest.h>

#include <exception>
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

// Runs `body` while the module is loaded and reports what it throws as a failure there: the
// error's type may live in the module, and once the module is unloaded, reading it would crash.
template <class Body> void reporting_errors_while_loaded(Body body)
{
    try {
        body();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "while the module was loaded: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "while the module was loaded: an error of no known type";
    }
}
