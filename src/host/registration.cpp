// Every service of the module, registered while it loads. One file keeps the order fixed:
// each record goes to the front of the list, so the host meets them last-registered first.
#include "capture/playback_init_quit.h"
#include "host/componentversion_myimpl.h"
#include "host/service_factory.h"

namespace {

service_factory_single_t<componentversion_myimpl> g_componentversion;
initquit_factory_t<playback_init_quit> g_init_quit;

} // namespace
