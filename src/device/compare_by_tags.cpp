/*
 * Compares tracks by tag values, not by handle. Both tracks' tags are read first; values are
 * compared only if both sets are complete, and the first differing field decides.
 */
#include "device/compare_by_tags.h"

#include "host/file_info_impl.h"

namespace {

// Reads the track's tags into `info` and `values`; false for a track that cannot take part in
// the order by value (no handle, unreadable info, incomplete tags).
bool read_complete_tags(const metadb_handle_ptr& track, file_info_impl& info, tag_values& values)
{
    return track.is_valid() && track->get_info(info) && get_tag_values(info, values);
}

int compare_values(const char* a, const char* b)
{
    // The shared terminating zero ends the loop, and a prefix sorts first: "ab" against "abc"
    // meets 0 and 'c' at index 2 and gives -1.
    for (std::size_t i = 0;; ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise sort before ASCII.
        const auto byte_a = static_cast<unsigned char>(a[i]);
        const auto byte_b = static_cast<unsigned char>(b[i]);
        if (byte_a != byte_b)
            return byte_a < byte_b ? -1 : 1;
        if (byte_a == 0)
            return 0;
    }
}

} // namespace

bool get_tag_values(const file_info& info, tag_values& out)
{
    for (std::size_t i = 0; i < tag_key_fields.size(); ++i) {
        const std::size_t field = info.meta_find(tag_key_fields[i]);
        if (field == file_info::npos || info.meta_enum_value_count(field) == 0)
            return false;
        out[i] = info.meta_enum_value(field, 0);
    }
    return true;
}

int compare_by_tags(const metadb_handle_ptr& a, const metadb_handle_ptr& b)
{
    // The value arrays point into these objects, so both must live until the last comparison.
    file_info_impl info_a;
    file_info_impl info_b;
    tag_values values_a{};
    tag_values values_b{};
    const bool complete_a = read_complete_tags(a, info_a, values_a);
    const bool complete_b = read_complete_tags(b, info_b, values_b);
    if (!complete_a || !complete_b)
        return complete_a == complete_b ? 0 : (complete_a ? 1 : -1);
    for (std::size_t i = 0; i < tag_key_fields.size(); ++i) {
        if (const int order = compare_values(values_a[i], values_b[i]))
            return order;
    }
    return 0;
}
