#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "device/compare_by_tags.h"

#include "services/player_track.h"

// Tag sets for tracks of the stand-in library, built from the five tags that device plays are
// matched by.
using tag_list = std::vector<player_track::tag>;

inline tag_list five(const std::string& title, const std::string& artist, const std::string& album,
    const std::string& number, const std::string& disc)
{
    return {{"TITLE", {title}}, {"ARTIST", {artist}}, {"ALBUM", {album}}, {"TRACKNUMBER", {number}},
        {"DISCNUMBER", {disc}}};
}

inline tag_list without(tag_list tags, const std::string& field)
{
    std::erase_if(tags, [&](const player_track::tag& t) { return t.first == field; });
    return tags;
}

inline tag_list with_values(tag_list tags, const std::string& field, std::vector<std::string> values)
{
    for (auto& t : tags) {
        if (t.first == field)
            t.second = std::move(values);
    }
    return tags;
}

// A track's tags, or a track whose info cannot be read at all.
struct tagged_track {
    tag_list tags;
    bool readable = true;
};

// Random tags from a small alphabet, so that ties, prefixes, "1" against "01", letter case and
// bytes above 0x7F meet often, with incomplete and unreadable tracks mixed in. Field names
// come in mixed letter case, as tagged files hold them.
class random_library {
public:
    explicit random_library(unsigned seed) : m_random(seed) {}

    tagged_track next()
    {
        static const char* const values[] = {
            "", "1", "01", "10", "a", "A", "ab", "aB", "b", "\xC3\xA9", "\x7F", "\x80"};
        auto pick = [&] { return std::string(values[roll_below(std::size(values))]); };
        tagged_track t;
        for (const char* field : tag_key_fields) {
            std::string name = field;
            if (roll_below(4) == 0)
                std::transform(
                    name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
            const std::size_t roll = roll_below(40);
            if (roll == 0)
                continue;
            if (roll == 1) {
                t.tags.push_back({name, {}});
                continue;
            }
            std::vector<std::string> field_values{pick()};
            if (roll == 2)
                field_values.push_back(pick());
            t.tags.push_back({name, field_values});
        }
        std::shuffle(t.tags.begin(), t.tags.end(), m_random);
        t.readable = roll_below(30) != 0;
        return t;
    }

    std::size_t roll_below(std::size_t n) { return static_cast<std::size_t>(m_random()) % n; }

private:
    std::mt19937 m_random;
};
