// The player names the page's controls in page_controls.h; held here against the component's
// template 101, so that the host's side cannot drift from the page it drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "window/page_controls.h"
#include "prefs/pref_dialog_template.h"

namespace {

const platform::dialog_control* template_control(int id)
{
    const auto found = std::find_if(std::begin(pref_dialog::controls), std::end(pref_dialog::controls),
        [&](const platform::dialog_control& control) { return control.id == id; });
    return found == std::end(pref_dialog::controls) ? nullptr : &*found;
}

TEST(page_controls, each_id_is_a_control_of_the_template_of_its_kind)
{
    const struct {
        int id;
        platform::control_class kind;
    } cases[] = {
        {page_controls::target_list, platform::control_class::combo_box},
        {page_controls::count_text, platform::control_class::static_text},
        {page_controls::unaddressed, platform::control_class::static_text},
        {page_controls::manage.id, platform::control_class::button},
        {page_controls::add.id, platform::control_class::button},
        {page_controls::remove.id, platform::control_class::button},
        {page_controls::scrobble.id, platform::control_class::button},
    };
    for (const auto& c : cases) {
        const platform::dialog_control* control = template_control(c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->window_class, c.kind) << c.id;
    }
}

TEST(page_controls, the_check_boxes_are_the_templates_in_its_order)
{
    // As text: a std::vector<int> here would share its code with gtest's, built without the
    // sanitizer tier's vector annotations, and the two do not mix.
    std::string from_template;
    for (const platform::dialog_control& control : pref_dialog::controls) {
        if (control.window_class == platform::control_class::button)
            from_template += std::to_string(control.id) + " ";
    }
    std::string from_player;
    for (const page_controls::check_box& box : page_controls::check_boxes)
        from_player += std::to_string(box.id) + " ";
    EXPECT_EQ(from_player, from_template);
    EXPECT_EQ(page_controls::check_box_ids(", ", " and "), "1007, 1009, 1012 and 1001");
    EXPECT_EQ(page_controls::check_box_names("|"), "manage|add|remove|scrobble");
}

TEST(page_controls, the_check_boxes_edit_the_settings_their_names_say)
{
    const std::pair<page_controls::check_box, int> cases[] = {
        {page_controls::manage, pref_dialog::manage_check},
        {page_controls::add, pref_dialog::add_check},
        {page_controls::remove, pref_dialog::remove_check},
        {page_controls::scrobble, pref_dialog::scrobble_check},
    };
    for (const auto& [box, id] : cases)
        EXPECT_EQ(box.id, id) << box.name;
}

} // namespace
