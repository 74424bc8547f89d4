// The session's command on real files: library scan.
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

#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "media/media_scan.h"
#include "services/player_host.h"
#include "session/session_command_support.h"

using session_commands::fail;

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

} // namespace

void session::library_command(const arguments& args)
{
    if (args.size() != 2 || args[0] != "scan") {
        list_library(args);
        return;
    }
    library_scan scan(m_host->library(), m_err, m_options.err_is_terminal);
    std::string root;
    try {
        root = media_scan::scan_music_folder(path_from_utf8(args[1]), scan);
    } catch (...) {
        scan.clear_progress();
        throw;
    }
    scan.report_gone(root);
    m_out << "library scan: " << scan.added + scan.updated + scan.unchanged << " audio files read: " << scan.added
          << " added, " << scan.updated << " updated, " << scan.unchanged << " unchanged; " << scan.failed
          << " unreadable, " << scan.gone << " gone\n";
}
