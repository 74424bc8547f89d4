// The iPod import with libgpod: native builds only (see cmake/real_inputs.cmake). Nothing here
// writes: itdb_write would rename the Play Counts file as synced, and the plays would be gone.
#include "media/ipod_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <gpod/itdb.h>

#include "profile/atomic_file.h"
#include "text/utf8_path.h"

namespace ipod_reader {

namespace {

namespace fs = std::filesystem;

struct database_free {
    void operator()(Itdb_iTunesDB* db) const noexcept { itdb_free(db); }
};
struct glib_free {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using glib_text = std::unique_ptr<gchar, glib_free>;

std::uint32_t word_at(const std::string& bytes, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// libgpod passes over a Play Counts file without its header, and its plays would silently read
// as none; one shorter than its header says makes libgpod 0.8.3 fail and leak the tracks it has
// read. Both are reported here, before libgpod reads the file.
void check_play_counts(const std::string& folder_text)
{
    const glib_text itunes(itdb_get_itunes_dir(folder_text.c_str()));
    if (!itunes)
        return;
    const glib_text path(itdb_get_path(itunes.get(), "Play Counts"));
    if (!path)
        return;
    const std::optional<std::string> bytes = atomic_file::read(fs::path(path.get()));
    if (!bytes)
        return;
    const std::string where = std::string(path.get()) + ": ";
    if (bytes->size() < 16 || bytes->compare(0, 4, "mhdp") != 0)
        throw std::runtime_error(where + "not a Play Counts file (no \"mhdp\" header)");
    const std::uint64_t header = word_at(*bytes, 4);
    const std::uint64_t entry = word_at(*bytes, 8);
    const std::uint64_t entries = word_at(*bytes, 12);
    if (header < 16 || entry < 8 || header + entry * entries > bytes->size())
        throw std::runtime_error(where + "the Play Counts file is damaged: shorter than its header says");
}

void add_text(std::vector<player_track::tag>& tags, const char* field, const gchar* value)
{
    if (value)
        tags.push_back({field, {value}});
}

void add_number(std::vector<player_track::tag>& tags, const char* field, gint32 value)
{
    // The database keeps 0 for a number not set.
    if (value > 0)
        tags.push_back({field, {std::to_string(value)}});
}

std::vector<player_track::tag> tags_of(const Itdb_Track& track)
{
    std::vector<player_track::tag> tags;
    add_text(tags, "TITLE", track.title);
    add_text(tags, "ARTIST", track.artist);
    add_text(tags, "ALBUM", track.album);
    add_number(tags, "TRACKNUMBER", track.track_nr);
    add_number(tags, "DISCNUMBER", track.cd_nr);
    add_number(tags, "TOTALTRACKS", track.tracks);
    add_number(tags, "TOTALDISCS", track.cds);
    add_text(tags, "ALBUMARTIST", track.albumartist);
    add_text(tags, "GENRE", track.genre);
    add_text(tags, "COMPOSER", track.composer);
    add_number(tags, "DATE", track.year);
    add_text(tags, "COMMENT", track.comment);
    return tags;
}

std::string upper_hex(std::string text)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
        text.erase(0, 2);
    for (char& c : text) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string sysinfo(const Itdb_iTunesDB& db, const char* key)
{
    if (!db.device)
        return {};
    const glib_text value(itdb_device_get_sysinfo(db.device, key));
    return value ? std::string(value.get()) : std::string();
}

// What names the iPod wherever it is mounted: its FireWire GUID, else its serial number (both
// from its SysInfo), else the database's own id, which a copy of the folder shares. Only a
// folder without any of them is named by its path.
std::string identity_of(const Itdb_iTunesDB& db, const fs::path& folder)
{
    if (const std::string guid = sysinfo(db, "FirewireGuid"); !guid.empty())
        return "FirewireGuid " + upper_hex(guid);
    for (const char* key : {"pszSerialNumber", "SerialNumber"}) {
        if (const std::string serial = sysinfo(db, key); !serial.empty())
            return "serial " + serial;
    }
    if (db.id != 0) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(db.id));
        return std::string("database ") + text;
    }
    return folder_identity(folder);
}

} // namespace

bool available() noexcept
{
    return true;
}

std::string folder_identity(const std::filesystem::path& folder)
{
    std::error_code error;
    const fs::path canonical = fs::canonical(folder, error);
    return "folder " + path_to_utf8(error ? fs::absolute(folder) : canonical);
}

ipod_plays read_ipod(const std::filesystem::path& folder)
{
    const std::string folder_text = path_to_utf8(folder);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw std::runtime_error(folder_text + ": not a folder");
    check_play_counts(folder_text);
    GError* failure = nullptr;
    const std::unique_ptr<Itdb_iTunesDB, database_free> db(itdb_parse(folder_text.c_str(), &failure));
    if (!db) {
        std::string reason = failure && failure->message ? failure->message : "the database is damaged";
        if (failure)
            g_error_free(failure);
        throw std::runtime_error(folder_text + ": no readable iPod database: " + reason);
    }
    if (failure)
        g_error_free(failure);

    ipod_plays result;
    result.identity = identity_of(*db, folder);
    result.folder_identity = folder_identity(folder);
    for (GList* node = db->tracks; node; node = node->next) {
        const auto* track = static_cast<const Itdb_Track*>(node->data);
        if (!track)
            continue;
        const std::uint64_t last =
            track->time_played == 0 ? 0 : host_time_from_unix(static_cast<std::int64_t>(track->time_played));
        result.tracks.push_back({track->dbid, track->playcount, track->recent_playcount, last, tags_of(*track)});
    }
    return result;
}

} // namespace ipod_reader
