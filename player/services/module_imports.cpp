/*
 * Walks a PE image from its DOS header through the PE headers and section table to the import
 * descriptors, and collects the DLL name of each. All reads go through a bounds-checked reader
 * that yields nullopt outside the image, so damaged input ends the walk instead of reading past
 * the bytes. An empty list means a module without imports, while nullopt means the image could not
 * be followed.
 */
#include "services/module_imports.h"

#include <algorithm>
#include <cstdint>

namespace module_imports {

namespace {

// Little-endian fields at offsets that are checked against the image's size.
class image_reader {
public:
    explicit image_reader(std::string_view bytes) : m_bytes(bytes) {}

    // Subtracts rather than adding offset and size, so a huge offset cannot wrap round and pass.
    // The first test keeps the subtraction from going below zero.
    bool has(std::uint64_t offset, std::uint64_t size) const
    {
        return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
    }

    std::optional<std::uint32_t> u32(std::uint64_t offset) const { return field(offset, 4); }
    std::optional<std::uint32_t> u16(std::uint64_t offset) const { return field(offset, 2); }

    // A zero-ended name of at most 260 bytes.
    std::optional<std::string> name(std::uint64_t offset) const
    {
        // Up to 260 characters may precede the zero: with 260 collected the loop runs once more to
        // find it, and a 261st character ends the search with nullopt.
        std::string text;
        for (std::uint64_t at = offset; has(at, 1) && text.size() <= 260; ++at) {
            if (m_bytes[static_cast<std::size_t>(at)] == '\0')
                return text;
            text += m_bytes[static_cast<std::size_t>(at)];
        }
        return std::nullopt;
    }

private:
    std::optional<std::uint32_t> field(std::uint64_t offset, unsigned size) const
    {
        if (!has(offset, size))
            return std::nullopt;
        std::uint32_t value = 0;
        // Takes the highest byte first: for the bytes 4D 5A, value becomes 0x5A and then 0x5A4D.
        for (unsigned i = size; i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(m_bytes[static_cast<std::size_t>(offset + i)]);
        return value;
    }

    std::string_view m_bytes;
};

struct section {
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t file_offset;
};

} // namespace

std::optional<std::vector<std::string>> imported_names(std::string_view image)
{
    const image_reader in(image);
    // An empty optional compares unequal to any number, so an image too short for the field is
    // rejected here as well.
    if (in.u16(0) != 0x5A4D) // "MZ"
        return std::nullopt;
    const std::optional<std::uint32_t> pe = in.u32(0x3C);
    if (!pe || in.u32(*pe) != 0x00004550) // "PE\0\0"
        return std::nullopt;
    // Widened to 64 bits, so that a header offset near the 32-bit limit does not wrap in the sums
    // that follow.
    const std::uint64_t coff = *pe + 4ull;
    const std::optional<std::uint32_t> section_count = in.u16(coff + 2);
    const std::optional<std::uint32_t> optional_size = in.u16(coff + 16);
    const std::uint64_t optional = coff + 20;
    const std::optional<std::uint32_t> magic = in.u16(optional);
    if (!section_count || !optional_size || !magic || (*magic != 0x10B && *magic != 0x20B))
        return std::nullopt;
    // The data directories follow the fields that differ between PE32 and PE32+.
    const std::uint64_t directories = optional + (*magic == 0x10B ? 96 : 112);
    // The directory count is the four bytes just before the first directory.
    const std::optional<std::uint32_t> directory_count = in.u32(directories - 4);
    if (!directory_count)
        return std::nullopt;
    std::vector<std::string> names;
    // Entry 1 is the import table; a module without one imports nothing.
    if (*directory_count < 2 || directories + 16 > optional + *optional_size)
        return names;
    // Each directory entry takes 8 bytes, so entry 1 starts 8 bytes in, with its address first.
    const std::optional<std::uint32_t> import_address = in.u32(directories + 8);
    if (!import_address)
        return std::nullopt;
    if (*import_address == 0)
        return names;

    std::vector<section> sections;
    // The section table starts where the optional header's declared size ends, whatever number of
    // directories it holds.
    const std::uint64_t table = optional + *optional_size;
    for (std::uint32_t i = 0; i < *section_count; ++i) {
        const std::uint64_t at = table + i * 40ull;
        const std::optional<std::uint32_t> virtual_size = in.u32(at + 8);
        const std::optional<std::uint32_t> address = in.u32(at + 12);
        const std::optional<std::uint32_t> raw_size = in.u32(at + 16);
        const std::optional<std::uint32_t> raw_offset = in.u32(at + 20);
        if (!virtual_size || !address || !raw_size || !raw_offset)
            return std::nullopt;
        sections.push_back({*address, std::max(*virtual_size, *raw_size), *raw_offset});
    }
    // Turns an address in the loaded module into a file offset: with a section at 0x1000 stored at
    // 0x400, address 0x1234 gives 0x634. An address in no section gives nullopt.
    const auto file_offset = [&](std::uint32_t address) -> std::optional<std::uint64_t> {
        for (const section& s : sections) {
            if (address >= s.address && address - s.address < s.size)
                return std::uint64_t{s.file_offset} + (address - s.address);
        }
        return std::nullopt;
    };

    const std::optional<std::uint64_t> descriptors = file_offset(*import_address);
    if (!descriptors)
        return std::nullopt;
    // Descriptors of 20 bytes each, up to one of zeros; the name's address is the fourth field.
    for (std::uint64_t at = *descriptors;; at += 20) {
        if (!in.has(at, 20))
            return std::nullopt;
        // The check above covers all 20 bytes, so these three reads succeed and can be
        // dereferenced.
        const std::optional<std::uint32_t> lookup = in.u32(at);
        const std::optional<std::uint32_t> name_address = in.u32(at + 12);
        const std::optional<std::uint32_t> thunks = in.u32(at + 16);
        if (*lookup == 0 && *name_address == 0 && *thunks == 0)
            return names;
        const std::optional<std::uint64_t> name_offset = file_offset(*name_address);
        const std::optional<std::string> name = name_offset ? in.name(*name_offset) : std::nullopt;
        // One unreadable or empty name fails the whole image, so a caller never gets a partial
        // list.
        if (!name || name->empty())
            return std::nullopt;
        names.push_back(*name);
    }
}

} // namespace module_imports
