#include "profile/profile.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "profile/profile_text.h"
#include "text/quoted_text.h"

using namespace profile_text;

std::vector<profile_contents::playlist> profile::read_playlists(
    std::string_view text, const std::vector<profile_contents::track>& tracks, profile_damage& damage)
{
    id_set known(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t)
        known.insert(tracks[t].id, t);
    return read_playlists(text, known, damage);
}

std::vector<profile_contents::playlist> profile::read_playlists(
    std::string_view text, const id_set& known, profile_damage& damage)
{

    // Names need not be unique: playlists are told apart by their order, which a line keeps.
    std::vector<profile_contents::playlist> playlists;
    read_lines(text, playlists_file, damage, [&](std::string_view line, std::size_t number) {
        const std::vector<std::string_view> fields = split(line, '\t');
        profile_contents::playlist playlist;
        // A damaged name still names the playlist: its items are the history worth keeping.
        std::string fault;
        if (const std::optional<std::string> name = unescape(fields[0], fault)) {
            playlist.name = *name;
        } else {
            playlist.name = std::string(fields[0]);
            damage.add(playlists_file, number, "bad playlist name " + quote_text(fields[0]) + fault_suffix(fault));
        }
        // Each item's slot is asked for some items ahead of its look-up, which hides the wait
        // for it. An id that kept its length held no escape, so its hash is the one of its field.
        constexpr std::size_t ahead = 8;
        std::array<std::size_t, ahead> field_hashes{};
        const auto ask_early = [&](std::size_t f) {
            if (f < fields.size()) {
                field_hashes[f % ahead] = id_set::hash_of(fields[f].substr(std::min<std::size_t>(1, fields[f].size())));
                known.prefetch(field_hashes[f % ahead]);
            }
        };
        for (std::size_t f = 1; f < ahead; ++f)
            ask_early(f);
        // One bad item costs that item only, not the rest of the playlist.
        for (std::size_t f = 1; f < fields.size(); ++f) {
            ask_early(f + ahead - 1);
            const std::string_view field = fields[f];
            fault.clear();
            std::optional<std::string> id = field.empty() ? std::nullopt : unescape(field.substr(1), fault);
            if (!id || id->empty() || (field[0] != '+' && field[0] != '-')) {
                damage.add(playlists_file, number, "bad item field " + std::to_string(f + 1) + fault_suffix(fault));
                continue;
            }
            const std::size_t hash = id->size() + 1 == field.size() ? field_hashes[f % ahead] : id_set::hash_of(*id);
            const std::size_t track = known.index_of(*id, hash);
            if (track == id_set::npos) {
                damage.add(playlists_file, number, "unknown track " + quote_text(*id));
                continue;
            }
            playlist.items.push_back({std::move(*id), field[0] == '+', track});
        }
        playlists.push_back(std::move(playlist));
    });
    return playlists;
}

std::string profile::playlists_text(const std::vector<profile_contents::playlist>& playlists)
{
    std::string text;
    const auto put = [&](std::string_view piece) { text += piece; };
    for (const auto& playlist : playlists) {
        escape_into(playlist.name, put);
        for (const auto& item : playlist.items) {
            text += '\t';
            text += item.selected ? '+' : '-';
            escape_into(item.id, put);
        }
        text += '\n';
    }
    return text;
}
