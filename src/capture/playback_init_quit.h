#pragma once

#include "host/initquit.h"

class tunetrail_playback;

// Starts the play tracker at init, unless one is registered already. At quit it writes the
// waiting device plays out and retires the tracker, so nothing calls into the module after the
// host unloads it. A quit that throws has changed nothing the host relies on: a flush that fails
// leaves the unwritten plays queued and the tracker registered, and a tracker (or a listener
// left behind by a destructor) that cannot be unregistered stays registered and alive. The next
// quit tries again.
class playback_init_quit : public initquit {
public:
    void on_init() override;
    void on_quit() override;
};

// The module's tracker, or null before init and after quit.
tunetrail_playback* the_tracker() noexcept;
