/* Preloaded into the built tunetrail-player by the read-only test (Linux only): every time the
 * player opens the file named by TUNETRAIL_TEST_TOUCH_ON_OPEN, its modification time moves on,
 * as another player's save would move it while the profile is being read. The read and the change
 * then meet on every read however busy the machine is, which threads writing beside the player
 * could not promise. No hook in the player itself: the program under test is the one that ships.
 *
 *   TUNETRAIL_TEST_TOUCH_ON_OPEN=NAME   the file's name (its last path component)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*open_call)(const char*, int, ...);

static atomic_long touches;

static open_call find_real(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) {
        /* Without the real call the run would prove nothing. */
        static const char message[] = "touch_on_open: no next definition of open\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(125);
    }
    open_call real;
    memcpy(&real, &found, sizeof real);
    return real;
}

static void touch_if_named(const char* path, int fd)
{
    const char* name = getenv("TUNETRAIL_TEST_TOUCH_ON_OPEN");
    if (fd < 0 || !name)
        return;
    const char* last = strrchr(path, '/');
    if (strcmp(last ? last + 1 : path, name) != 0)
        return;
    /* A time never given before, so that no two reads see the same one. */
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + atomic_fetch_add(&touches, 1), 0}};
    (void)utimensat(AT_FDCWD, path, times, 0);
}

static int forward(const char* call, const char* path, int flags, va_list rest)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE))
        mode = (mode_t)va_arg(rest, int);
    const int fd = find_real(call)(path, flags, mode);
    touch_if_named(path, fd);
    return fd;
}

int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = forward("open", path, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int fd = forward("open64", path, flags, rest);
    va_end(rest);
    return fd;
}
