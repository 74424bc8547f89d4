#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The file `export` writes, held by its folder rather than its name: the folder is opened once,
// that open folder (not its name) is checked against the profile folder, and the temporary is
// created, written and renamed relative to it. So a link in the path that changes while the
// export runs cannot move the write into the profile, however the link is swapped.
class export_file {
public:
    // Opens the folder of `given`, the UTF-8 path as the user gave it (its own links followed, as
    // the user's links are), and checks it. Throws path_error naming `given` for a folder that
    // does not exist, lies inside `profile_folder` (or is it) however it is reached, or a name
    // that holds a folder, a device or a named pipe; on Windows also for a name Windows would take
    // for a device or another file.
    export_file(const std::string& given, const std::filesystem::path& profile_folder);
    export_file(const export_file&) = delete;
    export_file& operator=(const export_file&) = delete;
    ~export_file();

    // Writes `bytes` through a temporary of a name made for this write
    // (NAME.XXXXXXXXXXXXXXXX.tmp, NAME cut so that the whole fits the system's limit of 255),
    // created exclusively in the checked folder, flushed, and renamed over the file in one step.
    // The new file keeps the permissions of the one it replaces. A failure takes the temporary
    // away and leaves the file as it was.
    void replace(std::string_view bytes);

    // The temporary's name for a file named `name` and the random part `random`: never longer
    // than 255 bytes, whatever `name`'s length, and never cut inside a UTF-8 character.
    static std::string temporary_name(const std::string& name, unsigned long long random);

private:
    std::string m_shown;
    // The file's name in the folder.
    std::filesystem::path m_name;
#ifdef _WIN32
    void* m_folder = nullptr;
    // The folder as the system names the open folder ("\\?\C:\..."), where the temporary is made.
    std::wstring m_folder_path;
    // Whether that is the system's final path of the folder (GetFinalPathNameByHandleW), which
    // each temporary's own final path is checked against too; Wine gives none past MAX_PATH.
    bool m_folder_path_is_final = false;
    // Where the open folder is: its volume's serial number and its path on that volume, what
    // each temporary's own place is checked against.
    unsigned long m_volume = 0;
    std::wstring m_path_on_volume;
#else
    int m_folder = -1;
    // Permissions of the file replaced, or -1 when there is none.
    int m_old_mode = -1;
#endif
};
