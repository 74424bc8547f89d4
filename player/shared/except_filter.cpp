#include "host/except_filter.h"

#include <cstdio>
#include <exception>

int uExceptFilterProc(std::exception_ptr error) noexcept {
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
