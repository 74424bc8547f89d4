#pragma once

#include <array>

#include "device/tag_key_info.h"
#include "host/file_info.h"
#include "host/metadb_handle.h"

// The first value of each of the five fields, zero-terminated, owned by the info object.
using tag_values = std::array<const char*, tag_key_fields.size()>;

// Sets `out` to the first values of the five fields of `info`. Returns false when one of the
// fields is missing or present without a value (`out` may then be partly set): such a track has
// incomplete tags and matches nothing.
bool get_tag_values(const file_info& info, tag_values& out);

// Orders tracks by their five tags: field by field, first values only, compared as unsigned
// bytes up to and including the terminating zero. A track whose info cannot be read (an empty
// handle included) or whose tags are incomplete comes before every complete track and equals
// every other such track, so the order is consistent. Returns -1, 0 or +1. Host errors from
// reading info pass out.
int compare_by_tags(const metadb_handle_ptr& a, const metadb_handle_ptr& b);
