// tunetrail-ipod-reader FOLDER: reads the iPod mounted at FOLDER with libgpod and writes what it
// read to its standard output in the form of media/ipod_answer.h. The player runs it as a child
// process: libgpod is C and trusts the database's bytes, so a damaged one may crash it or make it
// loop, and that must not end the player's session. Nothing here writes to the iPod: itdb_write
// would rename the Play Counts file as synced, and the plays would be gone. The process ends
// with _exit, so that what libgpod leaks on a failed parse goes with it unreported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gpod/itdb.h>

#include "media/ipod_answer.h"
#include "media/ipod_reader.h"

namespace {

struct glib_free {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using glib_text = std::unique_ptr<gchar, glib_free>;

// The answer's records but the end, built whole before anything is written: GLib's messages,
// and what was read.
std::string g_messages;
std::string g_answer;
std::uint64_t g_tracks = 0;

// GLib's messages become log records; below a warning they are noise and go.
void keep_message(GLogLevelFlags level, const char* message)
{
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0 || !message)
        return;
    // libgpod's own slip on a failed parse, which says nothing of the database.
    if (std::strncmp(message, "GError set over the top", 23) == 0)
        return;
    std::string_view text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    ipod_answer::add_text(g_messages, ipod_answer::kind_log, text);
}

void old_style_handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer)
{
    keep_message(level, message);
}

GLogWriterOutput structured_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
            keep_message(level, static_cast<const char*>(fields[i].value));
    }
    return G_LOG_WRITER_HANDLED;
}

void write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            _exit(3);
        done += static_cast<std::size_t>(wrote);
    }
}

// A file of the iPod's that is there: opened without blocking (a FIFO would hold the open) and
// refused unless it is a regular file; read whole with `read_it`, else only checked.
std::optional<std::string> check_regular(const std::string& path, bool read_it)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw std::runtime_error(path + ": cannot be opened: " + std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw std::runtime_error(path + ": not a regular file");
    }
    std::string bytes;
    if (!read_it) {
        close(fd);
        return bytes;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            throw std::runtime_error(path + ": cannot be read: " + std::strerror(error));
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return bytes;
}

// The track's values, its numbers written into `numbers`, which the values point into. The
// database keeps 0 for a number not set.
ipod_answer::track_values values_of(const Itdb_Track& track, std::array<std::string, 5>& numbers)
{
    ipod_answer::track_values values;
    values.dbid = track.dbid;
    values.play_count = track.playcount;
    values.recent_plays = track.recent_playcount;
    values.media_type = track.mediatype;
    values.last_played =
        track.time_played == 0 ? 0 : ipod_reader::host_time_from_unix(static_cast<std::int64_t>(track.time_played));
    // In the order of ipod_answer::track_fields.
    const gchar* texts[] = {track.title, track.artist, track.album, nullptr, nullptr, nullptr, nullptr,
        track.albumartist, track.genre, track.composer, nullptr, track.comment};
    const std::pair<std::size_t, gint32> numbered[] = {
        {3, track.track_nr}, {4, track.cd_nr}, {5, track.tracks}, {6, track.cds}, {10, track.year}};
    for (std::size_t field = 0; field < std::size(texts); ++field) {
        if (texts[field])
            values.tags[field] = std::string_view(texts[field]);
    }
    for (std::size_t n = 0; n < std::size(numbered); ++n) {
        if (numbered[n].second > 0) {
            numbers[n] = std::to_string(numbered[n].second);
            values.tags[numbered[n].first] = numbers[n];
        }
    }
    return values;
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
std::string identity_of(const Itdb_iTunesDB& db, const std::string& folder)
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
    return ipod_reader::folder_identity(folder);
}

// The files libgpod opens, where they are: each must be a regular file, or the open would block.
void check_files(const std::string& folder)
{
    const glib_text itunes(itdb_get_itunes_dir(folder.c_str()));
    const glib_text device(itdb_get_device_dir(folder.c_str()));
    const std::pair<const gchar*, const char*> files[] = {{itunes.get(), "iTunesDB"}, {itunes.get(), "iTunesCDB"},
        {itunes.get(), "Play Counts"}, {itunes.get(), "iTunesStats"}, {itunes.get(), "PlayCounts.plist"},
        {itunes.get(), "OTGPlaylistInfo"}, {device.get(), "SysInfo"}, {device.get(), "SysInfoExtended"}};
    for (const auto& [dir, name] : files) {
        if (!dir)
            continue;
        const glib_text path(itdb_get_path(dir, name));
        if (!path)
            continue;
        const bool play_counts = std::strcmp(name, "Play Counts") == 0;
        const std::optional<std::string> bytes = check_regular(path.get(), play_counts);
        if (bytes && play_counts) {
            ipod_answer::add_play_counts(g_answer, ipod_answer::check_play_counts(*bytes, path.get()));
        }
    }
}

void read(const std::string& folder)
{
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::runtime_error(folder + ": not a folder");
    check_files(folder);
    GError* failure = nullptr;
    // Never freed: the process ends with _exit as soon as the answer is written.
    Itdb_iTunesDB* const db = itdb_parse(folder.c_str(), &failure);
    if (!db) {
        std::string reason = failure && failure->message ? failure->message : "the database is damaged";
        if (failure)
            g_error_free(failure);
        throw std::runtime_error(folder + ": no readable iPod database: " + reason);
    }
    if (failure)
        g_error_free(failure);
    ipod_answer::add_text(g_answer, ipod_answer::kind_identity, identity_of(*db, folder));
    if (const Itdb_Playlist* main = itdb_playlist_mpl(db); main && main->name)
        ipod_answer::add_text(g_answer, ipod_answer::kind_name, main->name);
    std::array<std::string, 5> numbers;
    g_answer.reserve(g_answer.size() + 128 * g_list_length(db->tracks));
    for (GList* node = db->tracks; node; node = node->next) {
        const auto* track = static_cast<const Itdb_Track*>(node->data);
        if (!track)
            continue;
        ipod_answer::add_track(g_answer, values_of(*track, numbers));
        ++g_tracks;
    }
}

// The whole answer: the messages, what was read or the failure, the end.
[[noreturn]] void answer(const std::string* failure, int status)
{
    std::string bytes(ipod_answer::magic);
    if (!g_messages.empty())
        bytes.append(g_messages, ipod_answer::magic.size(), std::string::npos);
    if (failure) {
        std::string record;
        ipod_answer::add_text(record, ipod_answer::kind_failure, *failure);
        bytes.append(record, ipod_answer::magic.size(), std::string::npos);
        g_tracks = 0;
    } else if (!g_answer.empty()) {
        bytes.append(g_answer, ipod_answer::magic.size(), std::string::npos);
    }
    std::string end;
    ipod_answer::add_end(end, g_tracks);
    bytes.append(end, ipod_answer::magic.size(), std::string::npos);
    write_all(1, bytes);
    _exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    // In UTC libgpod gives the iPod's own wall-clock times as they are stored, shifted by no
    // offset of the computer's; the player converts each with the zone rules of its date.
    setenv("TZ", "UTC0", 1);
    tzset();
    g_log_set_default_handler(old_style_handler, nullptr);
    g_log_set_writer_func(structured_writer, nullptr, nullptr);
    // For the player's tests: a reader that crashes, answers garbage, or never answers.
    if (const char* fault = std::getenv("TUNETRAIL_TEST_IPOD_READER_FAULT")) {
        if (std::strcmp(fault, "crash") == 0)
            std::abort();
        if (std::strcmp(fault, "garbage") == 0) {
            write_all(1, std::string(ipod_answer::magic) + "T\x05\x00\x00\x00garbage");
            _exit(0);
        }
        if (std::strcmp(fault, "silence") == 0) {
            for (;;)
                pause();
        }
    }
    if (argc != 2) {
        const std::string usage = "usage: tunetrail-ipod-reader FOLDER";
        answer(&usage, 2);
    }
    try {
        read(argv[1]);
    } catch (const std::exception& e) {
        const std::string message = e.what();
        answer(&message, 0);
    }
    answer(nullptr, 0);
}
