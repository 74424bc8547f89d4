#pragma once

#include <ostream>
#include <vector>

#include "services/library_manager_impl.h"

// The player's own look at why a play finds no library track: for each, the library tracks near
// it (the same title, artist and album as a person reads them, and numbers that agree where both
// have one) and how each of their five key fields differs.
namespace near_tracks {

// One report per play, in their order.
void report(std::ostream& out, library_manager_impl& library, const std::vector<const track_tags*>& plays);

} // namespace near_tracks
