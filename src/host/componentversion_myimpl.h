#pragma once

#include "host/componentversion.h"

// The component's name, version and about message, and the module's file name.
class componentversion_myimpl : public componentversion {
public:
    void get_file_name(pfc::string_base& out) override;
    void get_component_name(pfc::string_base& out) override;
    void get_component_version(pfc::string_base& out) override;
    void get_about_message(pfc::string_base& out) override;
};
