/*
 * Builds the texts that list the page's check boxes, by id or by name, from the one table in the
 * header, so that a box added there appears in both.
 */
#include "window/page_controls.h"

namespace page_controls {

namespace {

template <typename Field> std::string join(Field field, std::string_view separator, std::string_view last_separator)
{
    std::string text;
    constexpr std::size_t count = std::size(check_boxes);
    for (std::size_t i = 0; i < count; ++i) {
        // With four boxes, the second and third follow the ordinary separator and the fourth
        // follows the last one.
        if (i != 0)
            text += i + 1 == count ? last_separator : separator;
        text += field(check_boxes[i]);
    }
    return text;
}

} // namespace

std::string check_box_ids(std::string_view separator, std::string_view last_separator)
{
    return join([](const check_box& box) { return std::to_string(box.id); }, separator, last_separator);
}

std::string check_box_names(std::string_view separator)
{
    return join([](const check_box& box) { return std::string(box.name); }, separator, separator);
}

} // namespace page_controls
