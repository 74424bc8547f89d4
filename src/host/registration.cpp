// Every service of the module, registered while it loads. One file keeps the order fixed:
// each record goes to the front of the list, so the host meets them last-registered first.
#include "capture/playback_init_quit.h"
#include "device/tunetrail_ipodmanager.h"
#include "host/componentversion_myimpl.h"
#include "host/service_factory.h"
#include "prefs/preferences_page_myimpl.h"

namespace {

service_factory_single_t<componentversion_myimpl> g_componentversion;
preferences_page_factory_t<preferences_page_myimpl> g_preferences_page;
service_factory_single_t<tunetrail_ipodmanager> g_ipodmanager;
initquit_factory_t<playback_init_quit> g_init_quit;

} // namespace
