// tunetrail-make-samples MUSIC_FOLDER IPOD_FOLDER: the demo's inputs, made from nothing. A music
// folder of three silent tagged files and an iPod folder whose Play Counts holds three plays:
// two of tracks in the folder, one of a track that is not.
#include <exception>
#include <filesystem>
#include <iostream>

#include "sample_media.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tunetrail-make-samples MUSIC_FOLDER IPOD_FOLDER\n";
        return 2;
    }
    try {
        using sample_media::audio_format;
        const std::filesystem::path album = std::filesystem::path(argv[1]) / "The Trail" / "Night Songs";
        std::filesystem::create_directories(album);
        const auto tags = [](const char* title, const char* number) {
            return sample_media::tag_list{{"TITLE", {title}}, {"ARTIST", {"The Trail"}}, {"ALBUM", {"Night Songs"}},
                {"TRACKNUMBER", {number}}, {"DISCNUMBER", {"1"}}};
        };
        sample_media::write_audio(album / "01 Dusk.flac", audio_format::flac, 3, tags("Dusk", "1"));
        // ID3 keeps "number/total" in one frame; the scan splits it.
        sample_media::write_audio(album / "02 Early Bus.mp3", audio_format::mp3, 3, tags("Early Bus", "2/3"));
        sample_media::write_audio(album / "03 Café Lights.m4a", audio_format::mp4, 3, tags("Café Lights", "3"));
        // Played on the iPod on 2024-05-01 at 08:00, 08:04 and 08:10 on its clock; its SysInfo
        // names it by a FireWire GUID, so that the player names it the same in every run.
        sample_media::make_ipod(argv[2],
            {{"Dusk", "The Trail", "Night Songs", 1, 1, 1, 1714550400},
                {"Early Bus", "The Trail", "Night Songs", 2, 1, 2, 1714551000},
                {"Early Bus", "The Trail", "Night Songs (Live)", 2, 1, 1, 1714550640},
                {"Café Lights", "The Trail", "Night Songs", 3, 1, 0, 0}},
            "0x000A27001122AABB");
    } catch (const std::exception& e) {
        std::cerr << "tunetrail-make-samples: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
