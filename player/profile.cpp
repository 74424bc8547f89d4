/*
 * Keeps a player's library, playlists and configuration as three files in one folder. The first
 * two are text, with one record a line and tab-separated, backslash-escaped fields; the
 * configuration is raw bytes. Loading splits lines before it unescapes fields, reports each
 * damaged line with its number and carries on with the rest. The library is loaded first because
 * playlist items are checked against its track ids. Saving writes the same layout back, so the
 * writers and the parsers must change together.
 */
#include "profile.h"

#include <memory_resource>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "atomic_file.h"
#include "script_syntax.h"

namespace {

// Tabs and line feeds separate fields and records, so they must not appear raw inside a field. The
// backslash is doubled so that unescape can tell a written "\t" from a tab.
std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Undoes escape. A backslash at the very end, or before a character that escape does not produce,
// gives nullopt, and the callers treat the line as damaged.
std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// Gives at least one part, even for empty text, so callers may use the first without a check.
// Empty parts are kept: "a", tab, tab, "b" gives three. The parts are views into the text, which
// must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The file's lines without their line ends. A last line without a line end still counts, and a
// carriage return before a line feed (a file edited on Windows) is dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines = split(text, '\n');
    // Text that ends in a line feed splits into one empty part too many. Only that one is removed,
    // so blank lines inside the file still count in the line numbers.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (std::string_view& line : lines) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return lines;
}

// Track ids seen so far, as views of the ids already stored. Its nodes come from one arena,
// not from the heap between the tracks' own allocations: a million nodes freed there would
// leave a million holes that the tracks made later do not fit.
class id_set {
public:
    // The arena gives memory back only when it is destroyed, so a table that grew step by step
    // would leave its old bucket arrays there.
    explicit id_set(std::size_t expected) { m_ids.reserve(expected); }
    bool insert(std::string_view id) { return m_ids.insert(id).second; }
    bool contains(std::string_view id) const { return m_ids.count(id) != 0; }

private:
    // Declared before the set, so that it is built first and destroyed last; the set's nodes live
    // in it.
    std::pmr::monotonic_buffer_resource m_arena;
    std::pmr::unordered_set<std::string_view> m_ids{&m_arena};
};

// Reports damaged lines as "FILE:LINE: message".
class damage_report {
public:
    damage_report(std::ostream& err, const char* file) : m_err(err), m_file(file) {}
    void operator()(std::size_t line, const std::string& message) const
    {
        m_err << m_file << ':' << line << ": " << message << '\n';
    }

private:
    std::ostream& m_err;
    const char* m_file;
};

// Reads a line of id, length and then any number of name=value fields. When it returns nullopt,
// the error text has been set for the caller to report.
std::optional<profile_contents::track> parse_track(std::string_view line, std::string& error)
{
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() < 2) {
        error = "damaged line skipped: no length";
        return std::nullopt;
    }
    profile_contents::track track;
    const std::optional<std::string> id = unescape(fields[0]);
    if (!id || id->empty()) {
        error = "damaged line skipped: bad track id";
        return std::nullopt;
    }
    track.id = *id;
    const std::optional<double> length = script_syntax::parse_length(fields[1]);
    if (!length) {
        error = "damaged line skipped: bad length \"" + std::string(fields[1]) + "\"";
        return std::nullopt;
    }
    track.length = *length;
    std::vector<player_track::tag> tags;
    for (std::size_t f = 2; f < fields.size(); ++f) {
        const std::optional<std::string> field = unescape(fields[f]);
        // The first equals sign ends the name, so a value may hold more of them: "TITLE=a=b" is
        // TITLE with the value "a=b". A field with no equals sign or an empty name spoils the
        // whole line.
        const std::size_t equals = field ? field->find('=') : std::string::npos;
        if (equals == std::string::npos || equals == 0) {
            error = "damaged line skipped: bad tag field " + std::to_string(f + 1);
            return std::nullopt;
        }
        std::string name = field->substr(0, equals);
        std::string value = field->substr(equals + 1);
        // A repeated name adds a value to the field already there. ARTIST=A, GENRE=X, ARTIST=B
        // gives ARTIST with A and B, then GENRE with X. Names are compared exactly, letter case
        // included.
        auto existing = tags.begin();
        while (existing != tags.end() && existing->first != name)
            ++existing;
        if (existing == tags.end())
            tags.push_back({std::move(name), {std::move(value)}});
        else
            existing->second.push_back(std::move(value));
    }
    track.tags = tags;
    return track;
}

std::vector<profile_contents::track> load_library(const std::string& text, const damage_report& report)
{
    std::vector<profile_contents::track> tracks;
    const std::vector<std::string_view> lines = lines_of(text);
    // Reserved once, so that the ids' views stay valid.
    tracks.reserve(lines.size());
    id_set ids(lines.size());
    std::size_t number = 0;
    for (const std::string_view line : lines) {
        ++number;
        if (line.empty())
            continue;
        std::string error;
        std::optional<profile_contents::track> track = parse_track(line, error);
        if (!track) {
            report(number, error);
            continue;
        }
        // Stored before the duplicate check, because the set keeps a view of the id, which must
        // point at the string in its final place. For a duplicate the set keeps the earlier
        // track's view, so removing the new one leaves no view dangling.
        tracks.push_back(std::move(*track));
        if (!ids.insert(tracks.back().id)) {
            report(number, "damaged line skipped: track " + tracks.back().id + " is listed twice");
            tracks.pop_back();
            continue;
        }
    }
    return tracks;
}

std::vector<profile_contents::playlist> load_playlists(const std::string& text,
    const std::vector<profile_contents::track>& tracks, const damage_report& report)
{
    id_set known(tracks.size());
    for (const auto& track : tracks)
        known.insert(track.id);

    std::vector<profile_contents::playlist> playlists;
    // Holds its own copies of the names, since the playlists move when their vector grows.
    std::set<std::string, std::less<>> names;
    std::size_t number = 0;
    for (const std::string_view line : lines_of(text)) {
        ++number;
        // Blank lines are not skipped as in the library: one reads as a playlist with an empty
        // name and no items, which is also how playlists_text writes such a playlist.
        const std::vector<std::string_view> fields = split(line, '\t');
        profile_contents::playlist playlist;
        const std::optional<std::string> name = unescape(fields[0]);
        if (!name) {
            report(number, "damaged line skipped: bad playlist name");
            continue;
        }
        playlist.name = *name;
        bool damaged = false;
        for (std::size_t f = 1; f < fields.size() && !damaged; ++f) {
            const std::string_view field = fields[f];
            // The first character is the selection mark and the rest is the id. An empty field
            // gives nullopt, which ends the test below before it looks at field[0].
            const std::optional<std::string> id = field.empty() ? std::nullopt : unescape(field.substr(1));
            if (!id || (field[0] != '+' && field[0] != '-')) {
                report(number, "damaged line skipped: bad item field " + std::to_string(f + 1));
                damaged = true;
                break;
            }
            // The rest of the playlist is worth keeping when one track is gone from the library.
            if (!known.contains(*id)) {
                report(number, "playlist " + playlist.name + ": unknown track " + *id + ", item dropped");
                continue;
            }
            playlist.items.push_back({*id, field[0] == '+'});
        }
        if (damaged)
            continue;
        // Tested only after the items have parsed, so a damaged line does not claim its name and a
        // later intact line can still use it.
        if (!names.insert(playlist.name).second) {
            report(number, "damaged line skipped: playlist " + playlist.name + " is listed twice");
            continue;
        }
        playlists.push_back(std::move(playlist));
    }
    return playlists;
}

// Hands the library's lines to `put` piece by piece.
template <class Put>
void write_library(const std::vector<profile_contents::track>& tracks, Put put)
{
    // The name is written again for each value, and parse_track gathers the repeats into one
    // field.
    for (const auto& track : tracks) {
        put(escape(track.id));
        put("\t");
        put(script_syntax::format_length(track.length));
        track.tags.for_each([](std::string_view, std::size_t) {}, [&](std::string_view name, std::string_view value) {
            put("\t");
            put(escape(name));
            put("=");
            put(escape(value));
        });
        put("\n");
    }
}

std::string library_text(const std::vector<profile_contents::track>& tracks)
{
    // Sized first: grown by doubling, the text of a large library took up to three times its
    // size at the moment of a copy.
    std::size_t size = 0;
    // Both passes run the same code over the same tracks, so the counted size is exactly what the
    // second pass appends.
    write_library(tracks, [&](std::string_view piece) { size += piece.size(); });
    std::string text;
    text.reserve(size);
    write_library(tracks, [&](std::string_view piece) { text += piece; });
    return text;
}

// A playlist "Mix" with track a selected and track b not becomes Mix, +a and -b, separated by
// tabs.
std::string playlists_text(const std::vector<profile_contents::playlist>& playlists)
{
    std::string text;
    for (const auto& playlist : playlists) {
        text += escape(playlist.name);
        for (const auto& item : playlist.items) {
            text += '\t';
            text += item.selected ? '+' : '-';
            text += escape(item.id);
        }
        text += '\n';
    }
    return text;
}

} // namespace

profile_contents profile::load(std::ostream& err) const
{
    profile_contents contents;
    // A file for which read returns nothing leaves its part of the contents empty, and the other
    // files are still loaded.
    if (const auto text = atomic_file::read(m_folder / library_file))
        contents.tracks = load_library(*text, damage_report(err, library_file));
    if (const auto text = atomic_file::read(m_folder / playlists_file))
        contents.playlists = load_playlists(*text, contents.tracks, damage_report(err, playlists_file));
    if (const auto bytes = atomic_file::read(m_folder / config_file))
        contents.config.assign(bytes->begin(), bytes->end());
    return contents;
}

void profile::save(const profile_contents& contents) const
{
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(m_folder, error);
    if (error) {
        // The path is taken as UTF-8 and copied byte by byte, because a u8string does not convert
        // to a std::string.
        const std::u8string folder = m_folder.u8string();
        throw std::runtime_error(std::string(folder.begin(), folder.end()) + ": create folder: " + error.message());
    }
    atomic_file::replace(m_folder / library_file, library_text(contents.tracks));
    atomic_file::replace(m_folder / playlists_file, playlists_text(contents.playlists));
    // Passed with its size, so zero bytes in the configuration do not cut it short.
    atomic_file::replace(m_folder / config_file,
        std::string_view(reinterpret_cast<const char*>(contents.config.data()), contents.config.size()));
}
