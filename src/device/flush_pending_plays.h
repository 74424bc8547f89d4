#pragma once

// Sorts the queue by play time and writes the plays into the target playlist, leaving it as
// pushing each play in turn, oldest first, would. A play leaves the queue only once it is in the
// playlist, or once its push would have done nothing (managing off, no target, both switches
// off). When a host call fails the error passes out, and every play not in the playlist waits
// for the next flush.
void flush_pending_plays();
