#include "host/play_callback_impl_base.h"

#include "host/service_lookup.h"

play_callback_impl_base::play_callback_impl_base(std::uint32_t flags)
{
    standard_api_create_t<play_callback_manager>()->register_callback(this, flags, false);
}

play_callback_impl_base::~play_callback_impl_base() noexcept(false)
{
    if (m_registered)
        standard_api_create_t<play_callback_manager>()->unregister_callback(this);
}

void play_callback_impl_base::unregister()
{
    if (!m_registered)
        return;
    standard_api_create_t<play_callback_manager>()->unregister_callback(this);
    m_registered = false;
}
