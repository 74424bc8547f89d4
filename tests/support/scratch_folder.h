#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// A folder of the test's own under the system's temporary folder, empty at the start of the test
// and removed at its end. Its name holds the test's name and a random part, so that runs side by
// side (parallel ctest, two build trees) never share one.
class scratch_folder {
public:
    scratch_folder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tunetrail-") + info->test_suite_name() + "." + info->name() + "-";
        // Parameterised tests carry a '/' in their names.
        std::replace(name.begin(), name.end(), '/', '_');
        const std::filesystem::path temp = std::filesystem::canonical(std::filesystem::temp_directory_path());
        std::random_device entropy;
        std::mt19937_64 random((std::uint64_t{entropy()} << 32) ^ entropy()
            ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        // create_directory is what makes the folder the test's own: it fails on a name taken.
        do
            m_path = temp / (name + std::to_string(random()));
        while (!std::filesystem::create_directory(m_path));
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const noexcept { return m_path; }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(m_path / name, std::ios::binary) << bytes;
    }

    std::string read(const std::string& name) const { return read_path(m_path / name); }

    static std::string read_path(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(m_path / name); }

private:
    std::filesystem::path m_path;
};
