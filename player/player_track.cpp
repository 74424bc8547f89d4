#include "player_track.h"

#include "fault_injector.h"

player_track::player_track(fault_injector& faults, std::string id, std::vector<tag> tags, double length)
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
    for (const auto& [name, values] : m_tags) {
        // A tag with no values is still a field of the info, as a tagged file can hold one.
        if (values.empty())
            out.meta_add_field(name.c_str());
        for (const auto& value : values)
            out.meta_add(name.c_str(), value.c_str());
    }
    out.set_length(m_length);
    return true;
}

double player_track::get_length() const
{
    m_faults.on_call("metadb_handle::get_length");
    return m_info_readable ? m_length : 0.0;
}
