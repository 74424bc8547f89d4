#pragma once

#include <functional>
#include <utility>

#include "services/counted_service.h"
#include "host/preferences_page_callback.h"

// The player's end of a shown preferences page: each notification runs `on_changed`.
class preferences_page_callback_impl final : public counted_service<preferences_page_callback> {
public:
    explicit preferences_page_callback_impl(std::function<void()> on_changed) : m_on_changed(std::move(on_changed)) {}

    void on_state_changed() override { m_on_changed(); }

private:
    std::function<void()> m_on_changed;
};
