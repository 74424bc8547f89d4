#pragma once

#include "host/initquit.h"

class tunetrail_playback;

// Starts the play tracker at init, unless one is registered already. At quit it writes the
// waiting device plays out and retires the tracker, so nothing calls into the module after the
// host unloads it. A tracker that cannot be unregistered stays alive, and quit throws.
class playback_init_quit : public initquit {
public:
    void on_init() override;
    void on_quit() override;
};

// The module's tracker, or null before init and after quit.
tunetrail_playback* the_tracker() noexcept;
