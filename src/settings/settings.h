#pragma once

#include "settings/cfg_int.h"
#include "settings/cfg_string.h"

// The five user settings. Read directly each time they are needed; assigned only by the
// preferences page's apply and by reading stored records.
extern cfg_bool manage_enabled;
extern cfg_string target_playlist;
extern cfg_bool add_played;
extern cfg_bool remove_played;
extern cfg_bool ipod_scrobble;
