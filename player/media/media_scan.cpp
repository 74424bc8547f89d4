// The music folder scan with TagLib: native builds only (see cmake/real_inputs.cmake).
#include "media/media_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include <aifffile.h>
#include <fileref.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <tdebuglistener.h>
#include <tpropertymap.h>
#include <wavfile.h>

#include "text/utf8_path.h"

namespace media_scan {

namespace {

namespace fs = std::filesystem;

// TagLib's complaints about a file would interleave with the scan's own report on standard error;
// the report says what matters about each file.
class quiet_listener final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

std::string utf8(const TagLib::String& text)
{
    return text.to8Bit(true);
}

std::string lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

const std::set<std::string>& audio_extensions()
{
    static const std::set<std::string> extensions = [] {
        std::set<std::string> found;
        for (const TagLib::String& extension : TagLib::FileRef::defaultFileExtensions())
            found.insert(lower_ascii(utf8(extension)));
        return found;
    }();
    return extensions;
}

bool is_audio_file_name(const fs::path& path)
{
    const std::string extension = path_to_utf8(path.extension());
    return extension.size() > 1 && audio_extensions().count(lower_ascii(extension.substr(1))) != 0;
}

// The formats whose track and disc frames hold "number/total".
bool keeps_number_pairs(TagLib::File* file)
{
    return dynamic_cast<TagLib::MPEG::File*>(file) || dynamic_cast<TagLib::RIFF::WAV::File*>(file)
        || dynamic_cast<TagLib::RIFF::AIFF::File*>(file) || dynamic_cast<TagLib::MP4::File*>(file);
}

bool inside(const fs::path& path, const fs::path& root)
{
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// Why a file that TagLib did not take cannot be read: the system's reason when it cannot even
// be opened.
std::string unreadable_reason(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    std::fclose(file);
    return "not an audio file TagLib can read";
}

void read_file(const fs::path& path, scan_observer& observer)
{
    const TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) {
        observer.unreadable(path_to_utf8(path), unreadable_reason(path));
        return;
    }
    if (!ref.audioProperties()) {
        observer.unreadable(path_to_utf8(path), "no audio stream that TagLib can measure");
        return;
    }
    scanned_file scanned;
    scanned.id = path_to_utf8(path);
    scanned.length = ref.audioProperties()->lengthInMilliseconds() / 1000.0;
    const bool pairs = keeps_number_pairs(ref.file());
    const TagLib::PropertyMap properties = ref.file()->properties();
    for (const auto& [key, list] : properties) {
        std::vector<std::string> values;
        for (const TagLib::String& value : list)
            values.push_back(utf8(value));
        const std::string field = utf8(key);
        if (pairs && (field == "TRACKNUMBER" || field == "DISCNUMBER")) {
            add_number_pair_field(scanned.tags, field, values);
            continue;
        }
        add_values(scanned.tags, field, std::move(values));
    }
    observer.found(scanned);
}

class folder_walk {
public:
    folder_walk(const fs::path& root, scan_observer& observer) : m_root(root), m_observer(observer)
    {
        m_folders.insert(root);
    }

    void walk(const fs::path& folder)
    {
        std::error_code error;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        if (error) {
            m_observer.unreadable(path_to_utf8(folder), "cannot read the folder: " + error.message());
            return;
        }
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries) {
            // Links are resolved, so that each file and folder is read once, and a link that
            // leads out of the folder is not followed.
            const fs::path target = fs::canonical(entry, error);
            if (error || !inside(target, m_root))
                continue;
            if (fs::is_directory(target, error)) {
                if (m_folders.insert(target).second)
                    walk(target);
            } else if (fs::is_regular_file(target, error) && is_audio_file_name(target)
                && m_files.insert(target).second) {
                read_file(target, m_observer);
                m_observer.progress(m_files.size());
            }
        }
    }

private:
    const fs::path& m_root;
    scan_observer& m_observer;
    std::set<fs::path> m_folders;
    std::set<fs::path> m_files;
};

} // namespace

bool available() noexcept
{
    return true;
}

std::string scan_music_folder(const std::filesystem::path& folder, scan_observer& observer)
{
    static quiet_listener listener;
    TagLib::setDebugListener(&listener);
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error)
        throw std::runtime_error(path_to_utf8(folder) + ": " + error.message());
    if (!fs::is_directory(root, error))
        throw std::runtime_error(path_to_utf8(folder) + ": not a folder");
    folder_walk walk(root, observer);
    walk.walk(root);
    return path_to_utf8(root);
}

} // namespace media_scan
