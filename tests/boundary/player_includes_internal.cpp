// Must not compile: the stand-in host sees the component only through the host interfaces, so
// a component internal is not on its include path. host_boundary_test builds this and passes
// only when the compiler cannot find the header.
#include "host/guid.h"
#include "settings/settings.h"

int main()
{
    return 0;
}
