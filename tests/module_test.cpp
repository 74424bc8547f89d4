// The component as the host sees it: loaded from its module file through the export only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "component_module.h"
#include "host/componentversion.h"
#include "host/initquit.h"
#include "host/service_factory_base.h"
#include "player_host.h"

namespace {

// The two branches differ in kind: Windows gets a bare file name, elsewhere the macro must be
// defined by the build or this does not compile.
std::string module_path()
{
#ifdef _WIN32
    return "tunetrail.dll";
#else
    return TUNETRAIL_MODULE_PATH;
#endif
}

TEST(module, identity_through_the_export)
{
    player_host host;
    // The host is declared before the module, so it is destroyed after it and outlives the module
    // it was passed to.
    auto module = component_module::load(host, module_path(), {});
    EXPECT_EQ(module->client().get_version(), 77u);
    EXPECT_FALSE(module->client().is_debug());

    auto versions = host.registry().all(componentversion::class_guid);
    ASSERT_EQ(versions.size(), 1u);
    // A static_cast checks nothing at run time; the lookup by class GUID and the size check above
    // are what make it valid.
    auto* version = static_cast<componentversion*>(versions[0].get());
    // One string serves four queries, so each getter has to replace the text left by the one
    // before.
    pfc::string8 text;
    version->get_component_name(text);
    EXPECT_EQ(text.view(), "Tunetrail.");
    version->get_component_version(text);
    EXPECT_EQ(text.view(), "0.1.1");
    version->get_about_message(text);
    EXPECT_EQ(text.view(), "Add played songs to target playlist and manage it");
    version->get_file_name(text);
#ifdef _WIN32
    EXPECT_EQ(text.view(), "tunetrail.dll");
#else
    EXPECT_EQ(text.view(), "libtunetrail.so");
#endif
    module->quit();
}

} // namespace
