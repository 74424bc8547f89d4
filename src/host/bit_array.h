#pragma once

#include <cstdint>
#include <vector>

namespace pfc {

// A mask over positions, read by the host. Positions are unsigned 32-bit.
class bit_array {
public:
    virtual bool get(std::uint32_t position) const = 0;

protected:
    ~bit_array() = default;
};

} // namespace pfc

// Selects every position.
class bit_array_true final : public pfc::bit_array {
public:
    bool get(std::uint32_t) const override { return true; }
};

// Selects exactly one position.
class bit_array_one final : public pfc::bit_array {
public:
    explicit bit_array_one(std::uint32_t position) : m_position(position) {}
    bool get(std::uint32_t position) const override { return position == m_position; }

private:
    std::uint32_t m_position;
};

// One bit per position, all clear at first; positions past the size read as clear.
class bit_array_bittable final : public pfc::bit_array {
public:
    explicit bit_array_bittable(std::uint32_t size) : m_bits(size, false) {}
    void set(std::uint32_t position, bool value) { m_bits.at(position) = value; }
    bool get(std::uint32_t position) const override { return position < m_bits.size() && m_bits[position]; }

private:
    std::vector<bool> m_bits;
};
