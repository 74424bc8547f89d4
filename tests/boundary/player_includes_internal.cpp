// Must not compile: the stand-in host sees the component only through the host interfaces, so
// a component internal is not on its include path. host_boundary_test builds this with each
// of the player's libraries and passes only when the compiler cannot find the header.
#ifndef TUNETRAIL_PROBE_WITHOUT_HOST
// The interfaces themselves are found (the text forms and the script syntax fuzzer have none).
#include "host/guid.h"
#endif
#include "settings/settings.h"

int main()
{
    return 0;
}
