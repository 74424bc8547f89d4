/* Preloaded into the built player's tag readers by real_inputs_test (Linux only): TagLib opens
 * each file it reads with fopen, and this makes that open misbehave for a file whose name says
 * so, as a file that crashes TagLib or makes it loop would. Nothing in the shipped reader can be
 * made to do that.
 *
 *   a name holding "crashes-taglib"   the reader dies of SIGSEGV
 *   a name holding "hangs-taglib"     the reader never answers
 *   a name holding "slow-taglib"      the reader takes three seconds over it
 *   a name holding "garbles-answer"   the reader writes a record of no known kind into its answer
 *   a name holding "crashes-once"     the first reader to open it dies of SIGSEGV, where the file
 *                                     TUNETRAIL_TEST_CRASHED_ONCE names does not exist yet (it is
 *                                     made then); later ones read it
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef FILE* (*open_call)(const char*, const char*);

static open_call next_open(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    open_call call = NULL;
    if (!found || sizeof found != sizeof call) {
        /* Without the real call the run would prove nothing. */
        static const char message[] = "taglib_faults: no next definition of fopen\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(125);
    }
    memcpy(&call, &found, sizeof call);
    return call;
}

static void misbehave(const char* path)
{
    if (!path)
        return;
    if (strstr(path, "crashes-taglib"))
        raise(SIGSEGV);
    if (strstr(path, "garbles-answer"))
        (void)!write(1, "Z\0\0\0\0", 5);
    if (strstr(path, "slow-taglib"))
        sleep(3);
    if (strstr(path, "hangs-taglib")) {
        for (;;)
            pause();
    }
    const char* once = getenv("TUNETRAIL_TEST_CRASHED_ONCE");
    if (strstr(path, "crashes-once") && once) {
        const int made = open(once, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (made >= 0) {
            close(made);
            raise(SIGSEGV);
        }
    }
}

FILE* fopen(const char* path, const char* mode)
{
    misbehave(path);
    return next_open("fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    misbehave(path);
    return next_open("fopen64")(path, mode);
}
