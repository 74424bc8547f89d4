/* Preloaded into the built tunetrail-player by save_kill_test (Linux only): counts the calls that
 * make a save's steps (fsync, rename, remove, unlink) and kills the process with SIGKILL at one
 * of them, just before or just after it takes effect, as a crash or a power cut would. No hook
 * in the player itself: the program under test is the one that ships.
 *
 *   TUNETRAIL_TEST_KILL_AT=N          the N-th such call, counted from 1; unset: never kill
 *   TUNETRAIL_TEST_KILL_SIDE=after    kill once the call has returned; otherwise before it runs
 *   TUNETRAIL_TEST_CALL_LOG=PATH      append "N CALL PATH" for every call, so the test knows
 *                                     which call is which step
 *   TUNETRAIL_TEST_KILL_SIGTERMS=N    raise SIGTERM N times there instead of SIGKILL, as a user
 *                                     who ends the player once, or twice to hurry it, does
 *   TUNETRAIL_TEST_KILL_SIGNALS=A,B   raise these signals there, in order, instead (numbers)
 *   TUNETRAIL_TEST_FAIL_FSYNC=N       the N-th fsync (counted among fsyncs only, from 1) fails
 *                                     with EIO instead of running, as a failing disk's does
 *   TUNETRAIL_TEST_FSYNC_ERRNO=E      ... with errno E instead (EINVAL: a file system that
 *                                     cannot flush a folder)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_ulong calls;
static atomic_ulong fsyncs;

typedef int (*path_call)(const char*);
typedef int (*two_path_call)(const char*, const char*);
typedef int (*descriptor_call)(int);

/* Stores the C library's own `name` in the function pointer at `real`. ISO C has no cast from
 * dlsym's object pointer to a function pointer, so its bytes are copied, as POSIX allows. */
static void find_real(const char* name, void* real, size_t size)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (!found || size != sizeof found) {
        /* Without the real call the run would prove nothing. */
        static const char message[] = "kill_at_call: no next definition of a wrapped call\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(125);
    }
    memcpy(real, &found, size);
}

/* Unbuffered and through calls that are not counted, so that a kill right after loses nothing. */
static void log_call(unsigned long number, const char* call, const char* path)
{
    const char* log_path = getenv("TUNETRAIL_TEST_CALL_LOG");
    if (!log_path)
        return;
    char line[4200];
    const int length = snprintf(line, sizeof line, "%lu %s %s\n", number, call, path);
    const int log = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0 || length < 0)
        _exit(126);
    const size_t size = (size_t)length < sizeof line ? (size_t)length : sizeof line - 1;
    (void)!write(log, line, size);
    close(log);
}

static int kill_here(unsigned long number, int after)
{
    const char* at = getenv("TUNETRAIL_TEST_KILL_AT");
    if (!at || strtoul(at, NULL, 10) != number)
        return 0;
    const char* side = getenv("TUNETRAIL_TEST_KILL_SIDE");
    return (side && strcmp(side, "after") == 0) == (after != 0);
}

static void strike(void)
{
    const char* signals = getenv("TUNETRAIL_TEST_KILL_SIGNALS");
    if (signals) {
        for (char* end = NULL;; signals = end + 1) {
            const long number = strtol(signals, &end, 10);
            if (end == signals)
                break;
            raise((int)number);
            if (*end != ',')
                break;
        }
        return;
    }
    const char* sigterms = getenv("TUNETRAIL_TEST_KILL_SIGTERMS");
    if (!sigterms) {
        raise(SIGKILL);
        return;
    }
    for (unsigned long left = strtoul(sigterms, NULL, 10); left > 0; --left)
        raise(SIGTERM);
}

/* Numbers and logs the call, and kills the process if this is the side asked for. */
static unsigned long enter(const char* call, const char* path)
{
    const unsigned long number = atomic_fetch_add(&calls, 1) + 1;
    log_call(number, call, path);
    if (kill_here(number, 0))
        strike();
    return number;
}

static int leave(unsigned long number, int result)
{
    if (kill_here(number, 1))
        strike();
    return result;
}

int rename(const char* from, const char* to)
{
    two_path_call real;
    find_real("rename", &real, sizeof real);
    char paths[4097];
    snprintf(paths, sizeof paths, "%s %s", from, to);
    const unsigned long number = enter("rename", paths);
    return leave(number, real(from, to));
}

int fsync(int descriptor)
{
    descriptor_call real;
    find_real("fsync", &real, sizeof real);
    char link[64];
    char path[4096] = "?";
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length >= 0)
        path[length] = '\0';
    const unsigned long number = enter("fsync", path);
    const char* fail_at = getenv("TUNETRAIL_TEST_FAIL_FSYNC");
    if (fail_at && strtoul(fail_at, NULL, 10) == atomic_fetch_add(&fsyncs, 1) + 1) {
        const char* error = getenv("TUNETRAIL_TEST_FSYNC_ERRNO");
        errno = error ? (int)strtol(error, NULL, 10) : EIO;
        return leave(number, -1);
    }
    return leave(number, real(descriptor));
}

int remove(const char* path)
{
    path_call real;
    find_real("remove", &real, sizeof real);
    const unsigned long number = enter("remove", path);
    return leave(number, real(path));
}

int unlink(const char* path)
{
    path_call real;
    find_real("unlink", &real, sizeof real);
    const unsigned long number = enter("unlink", path);
    return leave(number, real(path));
}
