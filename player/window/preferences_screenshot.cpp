// Windows only: shows the Tunetrail page of tunetrail.dll in the player's preferences window
// for a while, so that scripts/screenshot can take a picture of it.
//
//   tunetrail-preferences-screenshot [SECONDS]     (default 10)
//
// It prints "ready" once the page is on the screen with its settings applied.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "services/component_module.h"
#include "window/page_controls.h"
#include "services/player_host.h"
#include "window/preferences_window.h"

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    try {
        player_host host;
        const std::unique_ptr<component_module> module = component_module::load(host, "tunetrail.dll", {});
        for (const char* name : {"Recently played", "Favourites", "Road trip"})
            host.playlists().create(name);

        preferences_window window(host, preferences_window::frame_visibility::shown);
        window.open();
        // The page as a user leaves it after choosing the playlist and the first three switches.
        window.choose("Recently played");
        for (const page_controls::check_box& box : {page_controls::manage, page_controls::add, page_controls::remove})
            window.toggle(box.id);
        window.apply();
        preferences_window::run_message_loop(0.5);
        std::printf("ready\n");
        std::fflush(stdout);
        preferences_window::run_message_loop(seconds);
        window.close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tunetrail-preferences-screenshot: %s\n", error.what());
        return 1;
    }
    return 0;
}
