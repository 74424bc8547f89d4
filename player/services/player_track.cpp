#include "services/player_track.h"

#include "services/fault_injector.h"

player_track::player_track(fault_injector& faults, std::string id, track_tags tags, double length)
    : m_faults(faults), m_id(std::move(id)), m_tags(std::move(tags)), m_length(length)
{
}

bool player_track::service_query(service_base*&, const GUID&)
{
    return false;
}

bool player_track::get_info(file_info& out) const
{
    m_faults.on_call("metadb_handle::get_info");
    if (!m_info_readable)
        return false;
    out.reset();
    // A tag with no values is still a field of the info, as a tagged file can hold one.
    m_tags.for_each(
        [&](std::string_view name, std::size_t values) {
            if (values == 0)
                out.meta_add_field(name.data());
        },
        [&](std::string_view name, std::string_view value) { out.meta_add(name.data(), value.data()); });
    out.set_length(m_length);
    return true;
}

double player_track::get_length() const
{
    m_faults.on_call("metadb_handle::get_length");
    return m_info_readable ? m_length : 0.0;
}
