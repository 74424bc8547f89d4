#include "host/except_filter.h"

#include <cstdio>
#include <exception>

// The stand-in host has no crash dialog or log window: it names the error on stderr and always
// answers 1, so the page stays open and the session goes on.
int uExceptFilterProc(std::exception_ptr error) noexcept
{
    const char* message = "unknown error";
    // Rethrowing a null exception_ptr is undefined, so only rethrow a real one.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            message = caught.what();
        } catch (...) {
        }
    }
    // One call, so the line stays whole when other threads write to stderr too.
    std::fprintf(stderr, "tunetrail-player: error in a window handler: %s\n", message);
    return 1;
}
