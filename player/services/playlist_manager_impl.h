#pragma once

#include <string>
#include <vector>

#include "services/counted_service.h"
#include "host/playlist_manager.h"

class fault_injector;
class player_track;

// The player's playlists: names, items and their selection state.
class playlist_manager_impl final : public counted_service<playlist_manager> {
public:
    struct item {
        player_track* track;
        bool selected;
    };
    struct playlist {
        std::string name;
        std::vector<item> items;
        // Test switches: a playlist that ignores removals, a name the host cannot give.
        bool refuses_removals = false;
        bool name_unreadable = false;
    };

    explicit playlist_manager_impl(fault_injector& faults) : m_faults(faults) {}

    std::uint32_t get_playlist_count() override;
    bool playlist_get_name(std::uint32_t playlist, pfc::string_base& out) override;
    std::uint32_t playlist_get_item_count(std::uint32_t playlist) override;
    void playlist_enum_items(std::uint32_t playlist, enum_items_callback& visitor, const pfc::bit_array& mask) override;
    bool playlist_remove_items(std::uint32_t playlist, const pfc::bit_array& mask) override;
    std::uint32_t playlist_insert_items(std::uint32_t playlist, std::uint32_t base, const metadb_handle_list& items,
        const pfc::bit_array& selection) override;

    // The player's own edits, not counted as host calls.
    std::uint32_t create(std::string name);
    // Index of the first playlist named exactly `name`, or pfc_infinite.
    std::uint32_t find(const std::string& name) const;
    void remove(std::uint32_t index);
    playlist& at(std::uint32_t index) { return m_playlists.at(index); }
    const std::vector<playlist>& all() const noexcept { return m_playlists; }

private:
    playlist& checked(std::uint32_t index);

    fault_injector& m_faults;
    std::vector<playlist> m_playlists;
};
