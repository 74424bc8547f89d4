#pragma once

#include <filesystem>
#include <string>

// Paths travel as UTF-8 inside the player, as the component's texts do.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);
