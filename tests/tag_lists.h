#pragma once

#include <string>
#include <vector>

#include "player_track.h"

// Tag sets for tracks of the stand-in library, built from the five tags that device plays are
// matched by.
using tag_list = std::vector<player_track::tag>;

inline tag_list five(const std::string& title, const std::string& artist, const std::string& album,
    const std::string& number, const std::string& disc)
{
    return {{"TITLE", {title}}, {"ARTIST", {artist}}, {"ALBUM", {album}}, {"TRACKNUMBER", {number}}, {"DISCNUMBER", {disc}}};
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
