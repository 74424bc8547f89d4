#pragma once

// Functions of the host's shared library (shared.dll / libshared.so).
#if defined(_WIN32)
#if defined(TUNETRAIL_BUILDING_SHARED)
#define SHARED_EXPORT __declspec(dllexport)
#else
#define SHARED_EXPORT __declspec(dllimport)
#endif
#else
#define SHARED_EXPORT __attribute__((visibility("default")))
#endif
