#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A folder of one benchmark run's own under the system's temporary folder: made with a name no
// other run holds, and removed with all it holds at the end.
class bench_folder {
public:
    explicit bench_folder(const std::string& prefix)
    {
        std::random_device seed;
        do
            m_path = std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
        while (!std::filesystem::create_directory(m_path));
    }
    bench_folder(const bench_folder&) = delete;
    bench_folder& operator=(const bench_folder&) = delete;
    ~bench_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};
