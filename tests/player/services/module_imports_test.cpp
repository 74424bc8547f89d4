// The import table of a PE image, read from its bytes: a small image made here, and damaged
// copies of it that must be refused rather than read past their end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/module_imports.h"

using module_imports::imported_names;

namespace {

void put(std::string& image, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_text(std::string& image, std::size_t at, const std::string& text)
{
    image.replace(at, text.size() + 1, text + '\0');
}

// A 32-bit image with one section, .idata at address 0x1000 (file offset 0x200), whose import
// table names shared.dll and KERNEL32.dll.
std::string small_image()
{
    std::string image(0x400, '\0');
    put(image, 0, 0x5A4D, 2); // "MZ"
    put(image, 0x3C, 0x40, 4); // where the PE header is
    put(image, 0x40, 0x4550, 4); // "PE\0\0"
    put(image, 0x44, 0x14C, 2); // i386
    put(image, 0x46, 1, 2); // one section
    put(image, 0x54, 224, 2); // the optional header's size
    const std::size_t optional = 0x58;
    put(image, optional, 0x10B, 2); // PE32
    put(image, optional + 92, 16, 4);
    put(image, optional + 96 + 8, 0x1000, 4); // the import table
    put(image, optional + 96 + 12, 60, 4);
    const std::size_t section = optional + 224;
    put_text(image, section, ".idata");
    put(image, section + 8, 0x200, 4);
    put(image, section + 12, 0x1000, 4);
    put(image, section + 16, 0x200, 4);
    put(image, section + 20, 0x200, 4);
    const std::uint32_t names[] = {0x1080, 0x1090};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t descriptor = 0x200 + 20 * i;
        put(image, descriptor, 0x1100, 4);
        put(image, descriptor + 12, names[i], 4);
        put(image, descriptor + 16, 0x1100, 4);
    }
    put_text(image, 0x280, "shared.dll");
    put_text(image, 0x290, "KERNEL32.dll");
    return image;
}

TEST(module_imports, reads_the_names_in_the_import_table)
{
    EXPECT_EQ(imported_names(small_image()), (std::vector<std::string>{"shared.dll", "KERNEL32.dll"}));
}

TEST(module_imports, an_image_without_an_import_table_imports_nothing)
{
    std::string image = small_image();
    put(image, 0x58 + 96 + 8, 0, 4);
    EXPECT_EQ(imported_names(image), std::vector<std::string>{});
}

TEST(module_imports, refuses_what_is_not_a_whole_image)
{
    struct row {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int bytes;
    };
    const row damages[] = {
        {"no MZ", 0, 0x4D5A, 2},
        {"the PE header past the end", 0x3C, 0xFFFFFFF0, 4},
        {"no PE signature", 0x40, 0x4551, 4},
        {"an unknown optional header", 0x58, 0x107, 2},
        {"the import table outside every section", 0x58 + 96 + 8, 0x9000, 4},
        {"a name outside every section", 0x200 + 12, 0x5000, 4},
        {"a section past the end of the file", 0x58 + 224 + 20, 0x7FFFFFF0, 4},
        {"a section table past the end", 0x46, 0x7FFF, 2},
    };
    for (const row& d : damages) {
        std::string image = small_image();
        put(image, d.at, d.value, d.bytes);
        EXPECT_EQ(imported_names(image), std::nullopt) << d.what;
    }
    // A name without its end, and an image cut anywhere before its table's end.
    std::string unended = small_image();
    unended.replace(0x280, 0x180, std::string(0x180, 'a'));
    EXPECT_EQ(imported_names(unended), std::nullopt);
    const std::string whole = small_image();
    for (std::size_t size : {std::size_t{0}, std::size_t{0x3E}, std::size_t{0x50}, std::size_t{0x140},
             std::size_t{0x210}, std::size_t{0x285}})
        EXPECT_EQ(imported_names(whole.substr(0, size)), std::nullopt) << size;
}

} // namespace
