// The music folder scan with TagLib: native builds only (see cmake/real_inputs.cmake).
#include "media/media_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <aifffile.h>
#include <apefile.h>
#include <fileref.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <tdebuglistener.h>
#include <tpropertymap.h>
#include <trueaudiofile.h>
#include <wavfile.h>
#include <wavpackfile.h>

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

// The formats whose track and disc fields hold "number/total": ID3 (MPEG, WAV, AIFF, TrueAudio),
// APEv2 (MPEG, WavPack, Musepack, Monkey's Audio) and MP4. Vorbis comments keep a field for each.
bool keeps_number_pairs(TagLib::File* file)
{
    return dynamic_cast<TagLib::MPEG::File*>(file) || dynamic_cast<TagLib::RIFF::WAV::File*>(file)
        || dynamic_cast<TagLib::RIFF::AIFF::File*>(file) || dynamic_cast<TagLib::MP4::File*>(file)
        || dynamic_cast<TagLib::WavPack::File*>(file) || dynamic_cast<TagLib::MPC::File*>(file)
        || dynamic_cast<TagLib::APE::File*>(file) || dynamic_cast<TagLib::TrueAudio::File*>(file);
}

// Audio formats that people keep and TagLib (1.13) does not read: counted, so that a folder of
// them does not read as a folder of nothing. One that TagLib reads is read instead.
constexpr std::array<std::string_view, 18> other_audio_extensions = {"aac", "ac3", "amr", "au", "caf", "dff", "dsf",
    "dts", "mid", "mka", "mlp", "ofr", "ofs", "ra", "shn", "tak", "w64", "webm"};

enum class file_kind { audio, other_audio, other };

file_kind kind_of(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return file_kind::other;
    const std::string extension = lower_ascii(std::string(name.substr(dot + 1)));
    if (audio_extensions().count(extension))
        return file_kind::audio;
    if (std::find(other_audio_extensions.begin(), other_audio_extensions.end(), extension)
        != other_audio_extensions.end())
        return file_kind::other_audio;
    return file_kind::other;
}

std::string extension_of(std::string_view name)
{
    return lower_ascii(std::string(name.substr(name.rfind('.'))));
}

bool inside(const std::string& path, const std::string& root)
{
    return path == root || path.starts_with(root == "/" ? root : root + '/');
}

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

player_track::file_stamp stamp_of(const struct stat& status)
{
    player_track::file_stamp stamp;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified_ns = nanoseconds(status.st_mtim);
    stamp.changed_ns = nanoseconds(status.st_ctim);
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    return stamp;
}

// The formats whose reader takes any bytes for a file (TagLib 1.13 measures nothing in them, but
// calls them valid): what their files begin with, after an ID3v2 tag that some writers put
// first. Null for a file that begins so, or of another format; else what the file is not.
const char* not_of_its_type(TagLib::File* file)
{
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return mpeg->firstFrameOffset() < 0 ? "an MPEG audio file (no frame)" : nullptr;
    struct signature {
        bool (*is)(TagLib::File*);
        std::initializer_list<std::pair<std::size_t, std::string_view>> any_of;
        const char* kind;
    };
    const signature signatures[] = {
        {[](TagLib::File* f) { return dynamic_cast<TagLib::RIFF::WAV::File*>(f) != nullptr; },
            {{0, "RIFF"}, {0, "RF64"}}, "a WAV file"},
        {[](TagLib::File* f) { return dynamic_cast<TagLib::RIFF::AIFF::File*>(f) != nullptr; }, {{0, "FORM"}},
            "an AIFF file"},
        {[](TagLib::File* f) { return dynamic_cast<TagLib::WavPack::File*>(f) != nullptr; }, {{0, "wvpk"}},
            "a WavPack file"},
        {[](TagLib::File* f) { return dynamic_cast<TagLib::APE::File*>(f) != nullptr; }, {{0, "MAC "}},
            "a Monkey's Audio file"},
        {[](TagLib::File* f) { return dynamic_cast<TagLib::MPC::File*>(f) != nullptr; }, {{0, "MPCK"}, {0, "MP+"}},
            "a Musepack file"},
        {[](TagLib::File* f) { return dynamic_cast<TagLib::TrueAudio::File*>(f) != nullptr; }, {{0, "TTA1"}},
            "a TrueAudio file"},
    };
    for (const signature& each : signatures) {
        if (!each.is(file))
            continue;
        file->seek(0);
        TagLib::ByteVector head = file->readBlock(10);
        long start = 0;
        if (head.size() == 10 && head.startsWith("ID3")) {
            const auto part = [&](int i) { return static_cast<long>(static_cast<unsigned char>(head[i]) & 0x7F); };
            start = 10 + (part(6) << 21 | part(7) << 14 | part(8) << 7 | part(9)) + ((head[5] & 0x10) ? 10 : 0);
        }
        file->seek(start);
        head = file->readBlock(4);
        for (const auto& [offset, magic] : each.any_of) {
            if (head.size() >= offset + magic.size() && std::string_view(head.data() + offset, magic.size()) == magic)
                return nullptr;
        }
        return each.kind;
    }
    return nullptr;
}

// Why a file that TagLib did not take cannot be read: the system's reason when it cannot even
// be opened.
std::string unreadable_reason(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::strerror(errno);
    std::fclose(file);
    return "not an audio file TagLib can read";
}

std::string system_reason(int error)
{
    return std::generic_category().message(error);
}

// The walk takes each entry as the folder's listing types it, and asks the system only for what
// the listing leaves open: where a link leads, an audio file's size and times. Resolving every
// entry's path cost eight system calls a file.
class folder_walk {
public:
    folder_walk(folder_contents& contents, const std::function<bool(std::size_t)>& go_on,
        const std::function<void(std::size_t, const found_file&)>& found)
        : m_contents(contents), m_go_on(go_on), m_found(found)
    {
        m_folders.insert(contents.root);
    }

    void walk(const std::string& folder)
    {
        if (m_contents.stopped || (m_go_on && !m_go_on(m_contents.files.size()))) {
            m_contents.stopped = true;
            return;
        }
        std::vector<listed> entries;
        if (!list(folder, entries))
            return;
        const std::string prefix = folder == "/" ? folder : folder + '/';
        for (const listed& entry : entries) {
            ++m_contents.entries;
            const std::string path = prefix + entry.name;
            if (entry.error != 0)
                unreachable(path, system_reason(entry.error));
            else if (entry.type == DT_LNK)
                follow_link(path);
            else if (entry.type == DT_DIR)
                enter(path);
            else if (entry.type == DT_REG)
                take_file(path, entry.name, entry.kind, entry.status);
        }
    }

private:
    // A folder's entry, with its status when it is a file the walk takes; stat'ed by name in its
    // open folder, which spares the kernel a walk of the whole path for each file.
    struct listed {
        std::string name;
        unsigned char type = DT_UNKNOWN;
        file_kind kind = file_kind::other;
        int error = 0;
        struct stat status {};
        bool operator<(const listed& other) const { return name < other.name; }
    };

    bool list(const std::string& folder, std::vector<listed>& entries)
    {
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            unreachable(folder, "cannot read the folder: " + system_reason(errno));
            return false;
        }
        errno = 0;
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                entries.push_back({std::string(name), entry->d_type});
            errno = 0;
        }
        int error = errno;
        if (error == 0) {
            std::sort(entries.begin(), entries.end());
            const int at = dirfd(dir);
            for (listed& entry : entries) {
                entry.kind = kind_of(entry.name);
                if (entry.type == DT_UNKNOWN) {
                    if (fstatat(at, entry.name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
                        entry.error = errno;
                        continue;
                    }
                    entry.type = S_ISLNK(entry.status.st_mode) ? DT_LNK
                        : S_ISDIR(entry.status.st_mode)        ? DT_DIR
                        : S_ISREG(entry.status.st_mode)        ? DT_REG
                                                               : DT_UNKNOWN;
                } else if (entry.type == DT_REG && entry.kind == file_kind::audio
                    && fstatat(at, entry.name.c_str(), &entry.status, 0) != 0) {
                    entry.error = errno;
                }
            }
        }
        closedir(dir);
        if (error != 0) {
            entries.clear();
            unreachable(folder, "cannot read the folder: " + system_reason(error));
            return false;
        }
        return true;
    }

    void enter(const std::string& path)
    {
        if (m_folders.insert(path).second)
            walk(path);
    }

    // A file found by its listing, or reached through a link by the path it resolves to, with
    // its status.
    void take_file(const std::string& path, std::string_view name, file_kind kind, const struct stat& status)
    {
        if (kind == file_kind::other || !m_files.insert(path).second)
            return;
        if (kind == file_kind::other_audio) {
            ++m_contents.other_formats[extension_of(name)];
            return;
        }
        m_contents.files.push_back({path, stamp_of(status)});
        if (m_found)
            m_found(m_contents.files.size() - 1, m_contents.files.back());
    }

    void follow_link(const std::string& path)
    {
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            // A link to nothing, or one of a ring of links, is skipped; a link that cannot be
            // looked at is unreachable, as a file would be.
            const int error = errno;
            if (error == ENOENT || error == ELOOP || error == ENOTDIR)
                ++m_contents.skipped;
            else
                unreachable(path, system_reason(error));
            return;
        }
        const std::string target = resolved;
        std::free(resolved);
        struct stat status {};
        if (!inside(target, m_contents.root) || stat(target.c_str(), &status) != 0) {
            ++m_contents.skipped;
            return;
        }
        const std::string_view name = std::string_view(target).substr(target.rfind('/') + 1);
        if (S_ISDIR(status.st_mode)) {
            if (m_folders.count(target))
                ++m_contents.skipped;
            else
                enter(target);
        } else if (S_ISREG(status.st_mode) && kind_of(name) != file_kind::other) {
            if (m_files.count(target))
                ++m_contents.skipped;
            else
                take_file(target, name, kind_of(name), status);
        }
    }

    void unreachable(const std::string& path, std::string reason)
    {
        m_contents.unreachable.push_back({path, std::move(reason)});
    }

    folder_contents& m_contents;
    const std::function<bool(std::size_t)>& m_go_on;
    const std::function<void(std::size_t, const found_file&)>& m_found;
    std::unordered_set<std::string> m_folders;
    std::unordered_set<std::string> m_files;
};

} // namespace

bool available() noexcept
{
    return true;
}

folder_contents walk_music_folder(const std::filesystem::path& folder, const std::function<bool(std::size_t)>& go_on,
    const std::function<void(std::size_t, const found_file&)>& found)
{
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error)
        throw std::runtime_error(path_to_utf8(folder) + ": " + error.message());
    if (!fs::is_directory(root, error))
        throw std::runtime_error(path_to_utf8(folder) + ": not a folder");
    folder_contents contents;
    contents.root = path_to_utf8(root);
    folder_walk(contents, go_on, found).walk(contents.root);
    return contents;
}

read_outcome read_audio_file(const std::string& path, std::uint64_t size)
{
    static quiet_listener listener;
    static const bool quiet = (TagLib::setDebugListener(&listener), true);
    (void)quiet;
    read_outcome outcome;
    // No audio file of any format is this short; TagLib would measure a stream in it all the same.
    if (size <= 1) {
        outcome.not_audio = true;
        outcome.reason = "not audio: " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
        return outcome;
    }
    const TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) {
        outcome.reason = unreadable_reason(path);
        return outcome;
    }
    if (const char* kind = not_of_its_type(ref.file())) {
        outcome.not_audio = true;
        outcome.reason = std::string("not audio: not ") + kind;
        return outcome;
    }
    // A stream TagLib opens but cannot measure (MP4 holding FLAC or Opus, RF64, a WAV written to a
    // pipe, a tracker module) is a track of unknown length: 0.
    const TagLib::AudioProperties* audio = ref.audioProperties();
    const int milliseconds = audio ? std::max(audio->lengthInMilliseconds(), 0) : 0;
    // Under 1 kbit/s: fewer bits than milliseconds.
    if (size * 8 < static_cast<std::uint64_t>(milliseconds)) {
        outcome.not_audio = true;
        outcome.reason = "not audio: " + std::to_string(milliseconds) + " ms in " + std::to_string(size)
            + " bytes would be under 1 kbit/s";
        return outcome;
    }
    scanned_file scanned;
    scanned.length = audio && audio->sampleRate() > 0 && audio->channels() > 0 ? milliseconds / 1000.0 : 0.0;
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
    outcome.file = std::move(scanned);
    return outcome;
}

} // namespace media_scan
