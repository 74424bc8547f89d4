#include "profile/profile.h"

#include <cstring>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <stdexcept>
#include <set>
#include <string_view>
#include <unordered_set>

#include "profile/atomic_file.h"
#include "host/config_framing.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "text/script_syntax.h"

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Control bytes other than tab, line feed and carriage return (which have escapes of their own)
// are written as \xNN, so that no field the writer writes holds a raw one.
bool is_control(unsigned char c) noexcept
{
    return c < 0x20 || c == 0x7F;
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (is_control(static_cast<unsigned char>(c))) {
                out += "\\x";
                out += hex_digits[static_cast<unsigned char>(c) >> 4];
                out += hex_digits[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

// The byte a \xNN escape stands for, as the writer writes it: upper-case digits, a control
// byte that has no escape of its own.
std::optional<char> hex_escape(std::string_view digits)
{
    const auto value = [](char d) -> int {
        const char* found = std::strchr(hex_digits, d);
        return d != '\0' && found ? static_cast<int>(found - hex_digits) : -1;
    };
    if (digits.size() < 2 || value(digits[0]) < 0 || value(digits[1]) < 0)
        return std::nullopt;
    const auto c = static_cast<unsigned char>(value(digits[0]) << 4 | value(digits[1]));
    if (!is_control(c) || c == '\t' || c == '\n' || c == '\r')
        return std::nullopt;
    return static_cast<char>(c);
}

// The field's text, or nullopt for a bad escape or a raw control byte, which the writer never
// writes (a stray carriage return, a zero byte); `fault` then names the control byte.
std::optional<std::string> unescape(std::string_view text, std::string& fault)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_control(static_cast<unsigned char>(text[i]))) {
            fault = "raw control byte " + quote_text(text.substr(i, 1));
            return std::nullopt;
        }
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x':
            if (const std::optional<char> c = hex_escape(text.substr(i + 1))) {
                out += *c;
                i += 2;
                break;
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// What follows a damage message for a field that unescape refused.
std::string fault_suffix(const std::string& fault)
{
    return fault.empty() ? std::string() : ": " + fault;
}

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
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (std::string_view& line : lines) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return lines;
}

// Whether `text` ends in the middle of its last line. Every line the player writes ends with a
// line feed, so a file without one at its end was cut short.
bool cut_short(std::string_view text)
{
    return !text.empty() && text.back() != '\n';
}

// Track ids seen so far, as views of the ids already stored. Its nodes come from one arena,
// not from the heap between the tracks' own allocations: a million nodes freed there would
// leave a million holes that the tracks made later do not fit.
class id_set {
public:
    explicit id_set(std::size_t expected) { m_ids.reserve(expected); }
    bool insert(std::string_view id) { return m_ids.insert(id).second; }
    bool contains(std::string_view id) const { return m_ids.count(id) != 0; }

private:
    std::pmr::monotonic_buffer_resource m_arena;
    std::pmr::unordered_set<std::string_view> m_ids{&m_arena};
};

std::optional<profile_contents::track> parse_track(std::string_view line, std::string& error)
{
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() < 2) {
        error = "no length";
        return std::nullopt;
    }
    profile_contents::track track;
    std::string fault;
    const std::optional<std::string> id = unescape(fields[0], fault);
    if (!id || id->empty()) {
        error = "bad track id " + quote_text(fields[0]) + fault_suffix(fault);
        return std::nullopt;
    }
    track.id = *id;
    const std::optional<double> length = script_syntax::parse_length(fields[1]);
    if (!length) {
        error = "bad length " + quote_text(fields[1]);
        return std::nullopt;
    }
    track.length = *length;
    std::vector<player_track::tag> tags;
    for (std::size_t f = 2; f < fields.size(); ++f) {
        const std::optional<std::string> field = unescape(fields[f], fault);
        const std::size_t equals = field ? field->find('=') : std::string::npos;
        if (equals == std::string::npos || equals == 0) {
            error = "bad tag field " + std::to_string(f + 1) + fault_suffix(fault);
            return std::nullopt;
        }
        std::string name = field->substr(0, equals);
        std::string value = field->substr(equals + 1);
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

// The commit record names the files a save renames into place, so that start-up finishes
// exactly what the save began.
const std::string commit_record = std::string("tunetrail-player save\n") + profile::library_file + '\n'
    + profile::playlists_file + '\n' + profile::config_file + '\n' + profile::devices_file + '\n';

// A player from before devices.tsv committed its saves with the first three names only; such a
// save, cut off, is finished all the same.
const std::string three_file_commit_record = std::string("tunetrail-player save\n") + profile::library_file + '\n'
    + profile::playlists_file + '\n' + profile::config_file + '\n';

constexpr const char* profile_files[] = {
    profile::library_file, profile::playlists_file, profile::config_file, profile::devices_file};
constexpr std::size_t profile_file_count = std::size(profile_files);

} // namespace

void profile_damage::add(const char* file, std::size_t line, std::string reason)
{
    auto found = m_files.begin();
    while (found != m_files.end() && found->file != file)
        ++found;
    if (found == m_files.end()) {
        m_files.push_back({file, {}, 0, 0});
        found = m_files.end() - 1;
    }
    // One message a line: a line of a million bad fields is one line of the report.
    if (found->lines != 0 && found->last_line == line) {
        if (found->lines <= lines_shown_per_file)
            ++found->shown.back().more;
        return;
    }
    found->last_line = line;
    ++found->lines;
    if (found->lines <= lines_shown_per_file)
        found->shown.push_back({std::string(file) + (line == 0 ? "" : ':' + std::to_string(line)) + ": " + reason, 0});
}

bool profile_damage::has(std::string_view file) const noexcept
{
    for (const file_damage& damage : m_files) {
        if (damage.file == file)
            return true;
    }
    return false;
}

std::vector<std::string> profile_damage::files() const
{
    std::vector<std::string> names;
    for (const file_damage& damage : m_files)
        names.push_back(damage.file);
    return names;
}

void profile_damage::report(std::ostream& err) const
{
    for (const file_damage& damage : m_files) {
        for (const shown_line& line : damage.shown) {
            err << line.text;
            if (line.more != 0)
                err << " (and " << line.more << " more on this line)";
            err << '\n';
        }
        if (damage.lines > lines_shown_per_file)
            err << damage.file << ": " << damage.lines - lines_shown_per_file << " more damaged lines\n";
    }
}

std::vector<profile_contents::track> profile::read_library(std::string_view text, profile_damage& damage)
{
    std::vector<profile_contents::track> tracks;
    const std::vector<std::string_view> lines = lines_of(text);
    // Reserved once, so that the ids' views stay valid.
    tracks.reserve(lines.size());
    id_set ids(lines.size());
    std::size_t number = 0;
    for (const std::string_view line : lines) {
        if (++number == lines.size() && cut_short(text))
            damage.add(library_file, number, "cut short: no line end");
        if (line.empty())
            continue;
        std::string error;
        std::optional<profile_contents::track> track = parse_track(line, error);
        if (!track) {
            damage.add(library_file, number, error);
            continue;
        }
        tracks.push_back(std::move(*track));
        if (!ids.insert(tracks.back().id)) {
            damage.add(library_file, number, "track " + quote_text(tracks.back().id) + " is listed twice");
            tracks.pop_back();
            continue;
        }
    }
    return tracks;
}

std::vector<profile_contents::playlist> profile::read_playlists(
    std::string_view text, const std::vector<profile_contents::track>& tracks, profile_damage& damage)
{
    id_set known(tracks.size());
    for (const auto& track : tracks)
        known.insert(track.id);

    // Names need not be unique: playlists are told apart by their order, which a line keeps.
    std::vector<profile_contents::playlist> playlists;
    const std::vector<std::string_view> lines = lines_of(text);
    std::size_t number = 0;
    for (const std::string_view line : lines) {
        if (++number == lines.size() && cut_short(text))
            damage.add(playlists_file, number, "cut short: no line end");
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
        // One bad item costs that item only, not the rest of the playlist.
        for (std::size_t f = 1; f < fields.size(); ++f) {
            const std::string_view field = fields[f];
            fault.clear();
            const std::optional<std::string> id = field.empty() ? std::nullopt : unescape(field.substr(1), fault);
            if (!id || id->empty() || (field[0] != '+' && field[0] != '-')) {
                damage.add(playlists_file, number, "bad item field " + std::to_string(f + 1) + fault_suffix(fault));
                continue;
            }
            if (!known.contains(*id)) {
                damage.add(playlists_file, number, "unknown track " + quote_text(*id));
                continue;
            }
            playlist.items.push_back({*id, field[0] == '+'});
        }
        playlists.push_back(std::move(playlist));
    }
    return playlists;
}

std::vector<std::uint8_t> profile::read_config(std::string_view bytes, profile_damage& damage)
{
    std::vector<std::uint8_t> config(bytes.begin(), bytes.end());
    const config_framing framing = walk_config_records(config.data(), config.size(), [](const config_record&) {});
    if (framing.fault == config_framing_fault::none)
        return config;
    const std::string at = "at byte " + std::to_string(framing.whole) + ": ";
    switch (framing.fault) {
    case config_framing_fault::cut_in_key:
        damage.add(config_file, 0, at + "cut short inside a record's key");
        break;
    case config_framing_fault::cut_in_length:
        damage.add(config_file, 0, at + "cut short inside a record's length");
        break;
    default:
        damage.add(config_file, 0, at + "a record's length runs past the end of the file");
        break;
    }
    // Only the whole records go to the module: the rest has no known start.
    config.resize(framing.whole);
    return config;
}

std::vector<profile_contents::device_mark> profile::read_devices(std::string_view text, profile_damage& damage)
{
    std::vector<profile_contents::device_mark> devices;
    std::set<std::string> seen;
    const std::vector<std::string_view> lines = lines_of(text);
    std::size_t number = 0;
    for (const std::string_view line : lines) {
        if (++number == lines.size() && cut_short(text))
            damage.add(devices_file, number, "cut short: no line end");
        const std::vector<std::string_view> fields = split(line, '\t');
        std::string fault;
        const std::optional<std::string> device = unescape(fields[0], fault);
        if (!device || device->empty()) {
            damage.add(devices_file, number, "bad device " + quote_text(fields[0]) + fault_suffix(fault));
            continue;
        }
        if (fields.size() != 2) {
            damage.add(devices_file, number, fields.size() < 2 ? "no play time" : "more than two fields");
            continue;
        }
        const std::optional<std::uint64_t> until = script_syntax::parse_unsigned(fields[1]);
        if (!until) {
            damage.add(devices_file, number, "bad play time " + quote_text(fields[1]));
            continue;
        }
        if (!seen.insert(*device).second) {
            damage.add(devices_file, number, "device " + quote_text(*device) + " is listed twice");
            continue;
        }
        devices.push_back({*device, *until});
    }
    return devices;
}

std::string profile::devices_text(const std::vector<profile_contents::device_mark>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += escape(device.device) + '\t' + std::to_string(device.delivered_until) + '\n';
    return text;
}

namespace {

// Hands the library's lines to `put` piece by piece.
template <class Put> void write_library(const std::vector<profile_contents::track>& tracks, Put put)
{
    for (const auto& track : tracks) {
        put(escape(track.id));
        put("\t");
        put(script_syntax::format_length(track.length));
        track.tags.for_each([](std::string_view, std::size_t) {},
            [&](std::string_view name, std::string_view value) {
                put("\t");
                put(escape(name));
                put("=");
                put(escape(value));
            });
        put("\n");
    }
}

} // namespace

std::string profile::library_text(const std::vector<profile_contents::track>& tracks)
{
    // Sized first: grown by doubling, the text of a large library took up to three times its
    // size at the moment of a copy.
    std::size_t size = 0;
    write_library(tracks, [&](std::string_view piece) { size += piece.size(); });
    std::string text;
    text.reserve(size);
    write_library(tracks, [&](std::string_view piece) { text += piece; });
    return text;
}

std::string profile::playlists_text(const std::vector<profile_contents::playlist>& playlists)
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

bool profile::committed() const
{
    const std::optional<std::string> record = atomic_file::read(m_folder / commit_file);
    if (record && *record != commit_record && *record != three_file_commit_record)
        throw std::runtime_error(
            path_to_utf8(m_folder / commit_file) + ": not a save's commit record; move it away to go on");
    return record.has_value();
}

std::filesystem::path profile::current_path(const char* file, bool committed) const
{
    // A committed save's new files are whole; those not renamed yet wait beside the old ones.
    const std::filesystem::path target = m_folder / file;
    const std::filesystem::path staged = atomic_file::temporary_for(target);
    return committed && std::filesystem::exists(staged) ? staged : target;
}

void profile::finish_or_discard_save() const
{
    if (!committed()) {
        // Cut off before its commit: the old files are the profile, the new ones are dropped.
        std::error_code ignored;
        for (const char* file : profile_files)
            std::filesystem::remove(atomic_file::temporary_for(m_folder / file), ignored);
        std::filesystem::remove(atomic_file::temporary_for(m_folder / commit_file), ignored);
        return;
    }
    for (const char* file : profile_files) {
        const std::filesystem::path staged = current_path(file, true);
        if (staged != m_folder / file)
            atomic_file::rename_over(staged, m_folder / file);
    }
    atomic_file::remove_durably(m_folder / commit_file);
}

profile_contents profile::load(profile_damage& damage) const
{
    const bool saved = committed();
    profile_contents contents;
    if (const auto text = atomic_file::read(current_path(library_file, saved)))
        contents.tracks = read_library(*text, damage);
    if (const auto text = atomic_file::read(current_path(playlists_file, saved)))
        contents.playlists = read_playlists(*text, contents.tracks, damage);
    if (const auto bytes = atomic_file::read(current_path(config_file, saved)))
        contents.config = read_config(*bytes, damage);
    if (const auto text = atomic_file::read(current_path(devices_file, saved)))
        contents.devices = read_devices(*text, damage);
    return contents;
}

profile_contents profile::open(damage_policy policy, std::ostream& err) const
{
    profile_damage damage;
    profile_contents contents = load(damage);
    if (damage.empty())
        return contents;
    damage.report(err);
    if (policy == damage_policy::refuse)
        throw std::runtime_error(path_to_utf8(m_folder)
            + ": the profile could not be read completely and was left as it is; run with --repair to keep what can be "
              "read");
    for (const std::filesystem::path& kept : keep_damaged(damage))
        err << "tunetrail-player: the damaged " << path_to_utf8(kept.stem()) << " is kept as "
            << path_to_utf8(kept.filename()) << '\n';
    save(contents);
    return contents;
}

std::vector<std::filesystem::path> profile::keep_damaged(const profile_damage& damage) const
{
    const bool saved = committed();
    std::vector<std::filesystem::path> kept;
    for (const std::string& file : damage.files()) {
        const std::optional<std::string> bytes = atomic_file::read(current_path(file.c_str(), saved));
        if (!bytes)
            continue;
        std::filesystem::path copy;
        for (unsigned number = 1;; ++number) {
            copy = m_folder / (file + ".damaged-" + std::to_string(number));
            if (!std::filesystem::exists(copy))
                break;
        }
        atomic_file::replace(copy, *bytes);
        kept.push_back(copy);
    }
    return kept;
}

void profile::save(const profile_contents& contents, const save_observer& observer) const
{
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error)
        throw std::runtime_error(path_to_utf8(m_folder) + ": create folder: " + error.message());
    // A save cut off earlier is settled first: new files written beside the old ones must never
    // meet the commit record of another save.
    finish_or_discard_save();
    const auto step = [&](save_step done) {
        if (observer)
            observer(done);
    };
    const std::string texts[] = {library_text(contents.tracks), playlists_text(contents.playlists),
        std::string(contents.config.begin(), contents.config.end()), devices_text(contents.devices)};
    constexpr save_step written[] = {
        save_step::wrote_library, save_step::wrote_playlists, save_step::wrote_config, save_step::wrote_devices};
    constexpr save_step renamed[] = {save_step::renamed_library, save_step::renamed_playlists,
        save_step::renamed_config, save_step::renamed_devices};
    static_assert(std::size(texts) == profile_file_count && std::size(written) == profile_file_count
        && std::size(renamed) == profile_file_count);
    // A failure before the commit record leaves new files that the next load ignores; after it,
    // new files that the next load reads. The next save settles either.
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        atomic_file::write_durably(atomic_file::temporary_for(m_folder / profile_files[i]), texts[i]);
        step(written[i]);
    }
    atomic_file::replace(m_folder / commit_file, commit_record);
    step(save_step::committed);
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        atomic_file::rename_over(atomic_file::temporary_for(m_folder / profile_files[i]), m_folder / profile_files[i]);
        step(renamed[i]);
    }
    // Gone for good before another save can leave new files that it would seem to commit.
    atomic_file::remove_durably(m_folder / commit_file);
    step(save_step::finished);
}
