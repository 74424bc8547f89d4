// The session's playback commands on the simulated clock: play, wait, stop.
#include "session/session.h"

#include <limits>
#include <optional>

#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "services/simulated_clock.h"
#include "text/quoted_text.h"

using session_commands::expect_count;
using session_commands::fail;

namespace {

std::uint64_t parse_duration(const std::string& text)
{
    const std::optional<std::uint64_t> ticks = script_syntax::parse_seconds(text);
    if (!ticks)
        session_commands::fail_seconds(text);
    return *ticks;
}

} // namespace

template <class Action> void session::flushing(Action action)
{
    try {
        action();
    } catch (...) {
        // The line fails with the command's error; plays whose count cannot be had now stay
        // in flight until a later flush shows what became of them.
        try {
            settle_ipod_plays(m_out, "ipod: ");
        } catch (const std::exception&) {
        }
        throw;
    }
    settle_ipod_plays(m_out, "ipod: ");
}

void session::play_command(const arguments& args)
{
    expect_count(args, 1, "play ID");
    player_track* track = m_host->library().find(args[0]);
    if (!track)
        fail("no track " + quote_text(args[0]));
    flushing([&] { m_host->playback().new_track(*track); });
}

void session::wait_command(const arguments& args)
{
    expect_count(args, 1, "wait SECONDS");
    const std::uint64_t ticks = parse_duration(args[0]);
    // The clock is unsigned 64-bit: past its end it would wrap to a time long before the start.
    if (ticks > std::numeric_limits<std::uint64_t>::max() - simulated_clock::now())
        fail("waiting " + quote_text(args[0]) + " s would carry the clock past its end");
    simulated_clock::advance(ticks);
}

void session::stop_command(const arguments& args)
{
    expect_count(args, 1, "stop end|user");
    if (args[0] == "end")
        flushing([&] { m_host->playback().stop(play_control::stop_reason_eof); });
    else if (args[0] == "user")
        m_host->playback().stop(play_control::stop_reason_user);
    else
        fail("usage: stop end|user");
}
