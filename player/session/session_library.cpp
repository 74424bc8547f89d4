// The session's commands on the library: library scan, and library [TEXT] to look at it.
#include "session/session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>

#include "media/media_scan.h"
#include "profile/profile_text.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"
#include "text/utf8_path.h"
#include "services/player_host.h"
#include "session/session_command_support.h"

using session_commands::equal_ignoring_ascii_case;
using session_commands::fail;
using session_commands::first_values;
using session_commands::key_fields;
using session_commands::names_no_file;

namespace {

// Whether a scanned file is no longer there as a file. One that the system cannot look at (in a
// folder that cannot be read) is not known to be gone.
bool no_longer_a_file(const std::string& id)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(id), error);
    return std::filesystem::status_known(status) && !std::filesystem::is_regular_file(status);
}

// The scan's report: each file into the library, problems on `err` as "PATH: reason", and on a
// terminal a progress line, rewritten in place and cleared before any other text.
class library_scan final : public media_scan::scan_observer {
public:
    library_scan(library_manager_impl& library, std::ostream& err, bool terminal)
        : m_library(library), m_err(err), m_terminal(terminal)
    {
    }

    void found(media_scan::scanned_file& file) override
    {
        m_seen.insert(file.id);
        if (player_track* track = m_library.find(file.id)) {
            track_tags tags(file.tags);
            if (tags == track->stored_tags() && file.length == track->length()) {
                ++unchanged;
                return;
            }
            track->replace_info(std::move(tags), file.length);
            ++updated;
            return;
        }
        m_library.add(file.id, track_tags(file.tags), file.length);
        ++added;
    }

    void unreadable(const std::string& path, const std::string& reason) override
    {
        clear_progress();
        // File names come from the disk, and a reason may repeat one.
        m_err << printable_text(path + ": " + reason) << '\n';
        ++failed;
    }

    void progress(std::size_t files) override
    {
        using clock = std::chrono::steady_clock;
        if (!m_terminal || clock::now() - m_last_progress < std::chrono::milliseconds(100))
            return;
        m_last_progress = clock::now();
        m_err << "\rscanning: " << files << " audio files read" << std::flush;
        m_progress_shown = true;
    }

    // Reports each track of the folder whose file is no longer there; its track stays. A file
    // that is there but could not be read (or lies in a folder that could not) was reported as
    // unreadable, and is not gone.
    void report_gone(const std::string& root)
    {
        clear_progress();
        const std::string prefix = root.ends_with('/') ? root : root + '/';
        for (player_track* track : m_library.tracks()) {
            if (track->id().starts_with(prefix) && !m_seen.count(track->id()) && no_longer_a_file(track->id())) {
                m_err << printable_text(track->id()) << ": gone; its track stays in the library\n";
                ++gone;
            }
        }
    }

    void clear_progress()
    {
        if (m_progress_shown)
            m_err << "\r\033[K" << std::flush;
        m_progress_shown = false;
    }

    std::size_t added = 0;
    std::size_t updated = 0;
    std::size_t unchanged = 0;
    std::size_t failed = 0;
    std::size_t gone = 0;

private:
    library_manager_impl& m_library;
    std::ostream& m_err;
    bool m_terminal;
    bool m_progress_shown = false;
    std::chrono::steady_clock::time_point m_last_progress{};
    std::set<std::string> m_seen;
};

// Whether `text` is in the track's ID or one of its tag values, ASCII letters in either case.
bool track_holds(const player_track& track, std::string_view text)
{
    const auto holds = [&](std::string_view field) {
        return std::search(field.begin(), field.end(), text.begin(), text.end(), [](char a, char b) {
            return equal_ignoring_ascii_case(std::string_view(&a, 1), std::string_view(&b, 1));
        }) != field.end();
    };
    bool found = holds(track.id());
    track.stored_tags().for_each([](std::string_view, std::size_t) {},
        [&](std::string_view, std::string_view value) { found = found || holds(value); });
    return found;
}

} // namespace

void session::library_command(const arguments& args)
{
    // `library scan` alone is a scan without its folder, not a search for "scan": `library list
    // scan` is that.
    const bool scan = !args.empty() && args[0] == "scan";
    const bool list = !args.empty() && args[0] == "list";
    if (scan && args.size() == 2)
        scan_command(args[1]);
    else if (args.empty() || (list && args.size() == 1))
        list_library({});
    else if (list && args.size() == 2)
        list_library(args[1]);
    else if (!scan && args.size() == 1)
        list_library(args[0]);
    else
        fail("usage: library [TEXT] | library list [TEXT] | library scan FOLDER");
}

void session::list_library(const std::string& text)
{
    for (const player_track* track : m_host->library().tracks()) {
        if (!text.empty() && !track_holds(*track, text))
            continue;
        m_out << profile_text::escape(track->id()) << '\t' << script_syntax::format_length(track->length());
        for (const std::optional<std::string>& value : first_values(track->stored_tags(), key_fields))
            m_out << '\t' << profile_text::escape(value.value_or(std::string()));
        if (names_no_file(*track))
            m_out << "\tgone";
        m_out << '\n';
    }
}

void session::scan_command(const std::string& folder)
{
    library_scan scan(m_host->library(), m_err, m_options.err_is_terminal);
    std::string root;
    try {
        root = media_scan::scan_music_folder(path_from_utf8(folder), scan);
    } catch (...) {
        scan.clear_progress();
        throw;
    }
    scan.report_gone(root);
    m_out << "library scan: " << scan.added + scan.updated + scan.unchanged << " audio files read: " << scan.added
          << " added, " << scan.updated << " updated, " << scan.unchanged << " unchanged; " << scan.failed
          << " unreadable, " << scan.gone << " gone\n";
}
