#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pfc {

// A text receiver: UTF-8 with an explicit byte length. Main thread only.
class string_base {
public:
    // Replaces the text with `length` bytes of `text` (no terminator needed).
    virtual void set_string(const char* text, std::size_t length) = 0;
    // The text, zero-terminated; owned by the receiver and valid until it changes.
    virtual const char* get_ptr() const noexcept = 0;
    // The text's length in bytes, without the terminator.
    virtual std::size_t length() const noexcept = 0;

protected:
    ~string_base() = default;
};

// The ordinary receiver: the caller's own text.
class string8 final : public string_base {
public:
    string8() = default;
    string8(std::string_view text) : m_text(text) {}

    void set_string(const char* text, std::size_t length) override { m_text.assign(text, length); }
    const char* get_ptr() const noexcept override { return m_text.c_str(); }
    std::size_t length() const noexcept override { return m_text.size(); }

    std::string_view view() const noexcept { return m_text; }

private:
    std::string m_text;
};

} // namespace pfc
