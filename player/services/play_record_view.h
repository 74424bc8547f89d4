#pragma once

#include <cstdint>
#include <vector>

#include "host/dop_playback_callback.h"

// The records of one delivery, in the order the device reported them, as the device manager
// hands them to a consumer. It only looks at the caller's records, which must outlive it.
class play_record_view final : public dop::play_record_list {
public:
    explicit play_record_view(const std::vector<dop::play_record>& records) : m_records(records) {}

    std::uint32_t count() const override { return static_cast<std::uint32_t>(m_records.size()); }
    void get_item(std::uint32_t index, const dop::play_record*& out) const override
    {
        if (index < m_records.size())
            out = &m_records[index];
    }

private:
    const std::vector<dop::play_record>& m_records;
};
