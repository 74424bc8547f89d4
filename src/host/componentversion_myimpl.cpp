#include "host/componentversion_myimpl.h"

#include <string_view>

#include "host/module_state.h"
#include "tunetrail_identity.h"

namespace {
void set_text(pfc::string_base& out, std::string_view text)
{
    out.set_string(text.data(), text.size());
}
} // namespace

void componentversion_myimpl::get_file_name(pfc::string_base& out)
{
    set_text(out, module_file_name());
}

void componentversion_myimpl::get_component_name(pfc::string_base& out)
{
    set_text(out, TUNETRAIL_COMPONENT_NAME);
}

void componentversion_myimpl::get_component_version(pfc::string_base& out)
{
    set_text(out, TUNETRAIL_VERSION_TEXT);
}

void componentversion_myimpl::get_about_message(pfc::string_base& out)
{
    set_text(out, TUNETRAIL_ABOUT_MESSAGE);
}
