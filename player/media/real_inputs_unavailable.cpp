// The scan and the iPod import in a build without TagLib and libgpod (the 32-bit Windows one):
// the commands stay, and say what this build lacks. The real host brings its own media library
// and device manager.
#include <stdexcept>

#include "media/ipod_reader.h"
#include "media/media_scan.h"
#include "media/tag_readers.h"

namespace media_scan {

bool available() noexcept
{
    return false;
}

folder_contents walk_music_folder(const std::filesystem::path&, const std::function<bool(std::size_t)>&,
    const std::function<void(std::size_t, const found_file&)>&)
{
    throw std::runtime_error("this build of tunetrail-player has no music folder scan (it was built without TagLib)");
}

read_outcome read_audio_file(const std::string&, std::uint64_t)
{
    throw std::logic_error("no music folder scan in this build");
}

} // namespace media_scan

namespace tag_readers {

// No scan reaches its readers here: the walk above throws first.
struct pool::state {};

pool::pool(unsigned, std::function<bool()>)
{
    throw std::logic_error("no tag readers in this build");
}

pool::~pool() = default;

void pool::read(std::size_t, const std::string&, std::uint64_t) {}

std::size_t pool::hand_on(std::size_t, const std::function<void(std::size_t, media_scan::read_outcome&)>&,
    const std::function<bool(std::size_t)>&)
{
    return 0;
}

} // namespace tag_readers

namespace ipod_reader {

bool available() noexcept
{
    return false;
}

std::string folder_identity(const std::filesystem::path& folder)
{
    return "folder " + folder.generic_string();
}

ipod_plays read_ipod(const std::filesystem::path&, const stop_check&, const std::function<void()>&)
{
    throw std::runtime_error("this build of tunetrail-player has no iPod import (it was built without libgpod)");
}

} // namespace ipod_reader
