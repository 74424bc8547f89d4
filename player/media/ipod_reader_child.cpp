// tunetrail-ipod-reader FOLDER: reads the iPod mounted at FOLDER with libgpod and writes what it
// read to its standard output in the form of media/ipod_answer.h. The player runs it as a child
// process: libgpod is C and trusts the database's bytes, so a damaged one may crash it or make it
// loop, and that must not end the player's session. Nothing here writes to the iPod: itdb_write
// would rename the Play Counts file as synced, and the plays would be gone. Each record goes out
// as it is built, a buffer at a time, so that the player parses while this walks. The process
// ends with _exit and frees nothing: what libgpod holds, or leaks on a failed parse, goes with it.
#include <fcntl.h>
#include <signal.h>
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

// The answer as it is built: the header stays at its front, written once, so that the records'
// writers see an answer begun; the records after it go out a buffer at a time.
std::string g_answer;
bool g_header_sent = false;
std::uint64_t g_tracks = 0;
std::uint64_t g_log_lines = 0;
constexpr std::size_t send_size = 256 * 1024;

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            _exit(3);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void send()
{
    if (g_answer.empty())
        g_answer = ipod_answer::magic;
    write_all(1, std::string_view(g_answer).substr(g_header_sent ? ipod_answer::magic.size() : 0));
    g_header_sent = true;
    g_answer.resize(ipod_answer::magic.size());
}

void sent_when_full()
{
    if (g_answer.size() >= send_size)
        send();
}

// GLib's messages become log records, the first ones and then a count; below a warning they
// are noise and go.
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
    if (g_log_lines++ < ipod_answer::most_log_lines)
        ipod_answer::add_text(g_answer, ipod_answer::kind_log, text);
    // GLib ends the process after a fatal message: what it said goes out first.
    if (level & G_LOG_FLAG_FATAL)
        send();
    else
        sent_when_full();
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
    g_answer.reserve(send_size + 2 * ipod_answer::longest_text);
    for (GList* node = db->tracks; node; node = node->next) {
        const auto* track = static_cast<const Itdb_Track*>(node->data);
        if (!track)
            continue;
        ipod_answer::add_track(g_answer, values_of(*track, numbers));
        ++g_tracks;
        sent_when_full();
    }
}

// The answer's last records: the failure where there is one, the count of log lines left out,
// the end.
[[noreturn]] void answer(const std::string* failure, int status)
{
    if (failure) {
        ipod_answer::add_text(g_answer, ipod_answer::kind_failure, *failure);
        g_tracks = 0;
    }
    if (g_log_lines > ipod_answer::most_log_lines)
        ipod_answer::add_log_left_out(g_answer, g_log_lines - ipod_answer::most_log_lines);
    ipod_answer::add_end(g_answer, g_tracks);
    send();
    _exit(status);
}

#ifdef TUNETRAIL_IPOD_READER_TEST_FAULTS
// The test build's faults, for the player's tests of a reader that fails; the shipped reader
// has none, so that nothing a user's environment holds makes it fail.
void test_fault(const char* fault)
{
    const std::string_view name(fault);
    if (name == "crash")
        std::abort();
    if (name == "kill")
        raise(SIGKILL);
    if (name == "status")
        _exit(7);
    if (name == "mute")
        _exit(0);
    if (name == "term")
        raise(SIGTERM);
    if (name == "garbage") {
        write_all(1, std::string(ipod_answer::magic) + "T\x05\x00\x00\x00garbage");
        _exit(0);
    }
    if (name == "silence") {
        for (;;)
            pause();
    }
    if (name == "endless") {
        // Well-formed tracks without end.
        const std::string title(1000, 'x');
        ipod_answer::track_values track;
        track.tags[0] = title;
        for (;;) {
            ipod_answer::add_track(g_answer, track);
            sent_when_full();
        }
    }
    if (name == "chatter") {
        for (int n = 1; n <= 150; ++n)
            g_warning("chatter %d", n);
    }
    if (name == "stop")
        raise(SIGSTOP);
    // "slow:N": N seconds of its own running time before it reads, which a stop holds up.
    if (name.starts_with("slow:")) {
        for (int steps = std::atoi(fault + 5) * 20; steps > 0; --steps)
            usleep(50000);
    }
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // In UTC libgpod gives the iPod's own wall-clock times as they are stored, shifted by no
    // offset of the computer's; the player converts each with the zone rules of its date.
    setenv("TZ", "UTC0", 1);
    tzset();
    g_log_set_default_handler(old_style_handler, nullptr);
    g_log_set_writer_func(structured_writer, nullptr, nullptr);
    // Warnings stay warnings whatever G_DEBUG says: libgpod warns of damage it reads past.
    g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
#ifdef TUNETRAIL_IPOD_READER_TEST_FAULTS
    if (const char* fault = std::getenv("TUNETRAIL_TEST_IPOD_READER_FAULT"))
        test_fault(fault);
#endif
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
