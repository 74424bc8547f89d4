// The page of the module file, loaded as the host loads it, shown in the player's window: the
// module's dialog and the player's clicks meet in one window system, and on Windows the
// template comes from tunetrail.dll's own resources.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "module_file.h"
#include "services/component_module.h"
#include "services/player_host.h"
#include "window/preferences_window.h"

namespace {

TEST(preferences_module, the_loaded_modules_page_takes_the_players_clicks)
{
    player_host host;
    {
        const std::unique_ptr<component_module> module = component_module::load(host, module_path(), {});
        host.playlists().create("Recent");
        host.playlists().create("Other");
        preferences_window window(host);
        EXPECT_EQ(window.page_names(), std::vector<std::string>{"Tunetrail"});

        reporting_errors_while_loaded([&] {
            window.open();
            EXPECT_EQ(window.state(), 8u);
            window.toggle(1007);
            window.choose("Other");
            EXPECT_EQ(window.notifications(), 2u);
            EXPECT_EQ(window.state_after_notification(), 9u);
            window.apply();
            EXPECT_EQ(window.notifications(), 3u);
            window.close();
            EXPECT_EQ(window.callback_references(), 0);

            // The module's own settings took the page's values.
            window.open();
            EXPECT_EQ(window.state(), 8u);
            const std::string shown = window.show();
            EXPECT_NE(shown.find("[x] Enable manage playlist by this component.\n"), std::string::npos) << shown;
            EXPECT_NE(shown.find("  > \"Other\"\n"), std::string::npos) << shown;
            window.close();
        });
    }
    EXPECT_EQ(host.component_references(), 0);
}

} // namespace
