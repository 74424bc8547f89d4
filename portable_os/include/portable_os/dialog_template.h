#pragma once

#include <cstdint>
#include <span>

namespace platform {

// The window classes a dialog template names by atom instead of by name.
enum class control_class : std::uint16_t {
    button = 0x0080,
    edit = 0x0081,
    static_text = 0x0082,
    list_box = 0x0083,
    scroll_bar = 0x0084,
    combo_box = 0x0085,
};

// The name the window system gives the class (what GetClassNameW reports).
constexpr const char16_t* class_name(control_class window_class) noexcept
{
    switch (window_class) {
    case control_class::button:
        return u"Button";
    case control_class::edit:
        return u"Edit";
    case control_class::static_text:
        return u"Static";
    case control_class::list_box:
        return u"ListBox";
    case control_class::scroll_bar:
        return u"ScrollBar";
    case control_class::combo_box:
        return u"ComboBox";
    }
    return u"";
}

// One control of a standard (not extended) dialog template, positions in dialog units.
struct dialog_control {
    std::uint16_t id;
    control_class window_class;
    const char16_t* text;
    std::int16_t x;
    std::int16_t y;
    std::int16_t cx;
    std::int16_t cy;
    std::uint32_t style;
    std::uint32_t ex_style;
};

// A dialog template as data: what a resource script says, for a window system that has no
// resources (the portable stand-in, libportable_ui) and for the test that holds the two side by side. No
// menu, window class or caption; the font is given (DS_SETFONT).
struct dialog_template {
    std::uint16_t id;
    // Primary and sub-language of the resource; 0, 0 is language neutral.
    std::uint16_t language;
    std::uint32_t style;
    std::uint32_t ex_style;
    std::int16_t x;
    std::int16_t y;
    std::int16_t cx;
    std::int16_t cy;
    std::uint16_t font_points;
    const char16_t* font_face;
    std::span<const dialog_control> controls;
};

} // namespace platform
