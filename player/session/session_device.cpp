// The session's delivery from the portable-device manager: device.
#include "session/session.h"

#include <optional>

#include "services/device_manager.h"
#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"

using session_commands::add_tag;
using session_commands::fail;

namespace {

std::uint64_t parse_play_time(const std::string& text)
{
    const std::optional<std::uint64_t> time = script_syntax::parse_unsigned(text);
    if (!time)
        fail("bad play time " + quote_text(text) + ": expected an unsigned 64-bit decimal");
    return *time;
}

} // namespace

void session::device_command(const arguments& args)
{
    constexpr const char* usage = "usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER";
    if (args.empty())
        fail(usage);
    // No ID@TIME token is a bare "ipod", so this form cannot be taken for another.
    if (args[0] == "ipod") {
        if (args.size() != 2)
            fail("usage: device ipod FOLDER");
        ipod_command(args[1]);
        return;
    }
    std::vector<device_manager::play> plays;
    // The tag form ends in an "@TIME" token of its own; an ID@TIME token has its ID before the
    // last '@'. A '=' says nothing here, since an ID may hold one.
    const std::string& last = args.back();
    if (!last.empty() && last[0] == '@' && last.find('@', 1) == std::string::npos) {
        if (args.size() < 2)
            fail(usage);
        device_manager::play play;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            add_tag(play.tags, args[i]);
        play.played_at = parse_play_time(args.back().substr(1));
        plays.push_back(std::move(play));
    } else {
        for (const std::string& arg : args) {
            const std::size_t at = arg.rfind('@');
            // Tags without the trailing @TIME are the other form, missing its time.
            if (at == std::string::npos && arg.find('=') != std::string::npos)
                fail(usage);
            if (at == std::string::npos || at == 0)
                fail("expected ID@TIME, got " + quote_text(arg));
            const player_track* track = m_host->library().find(arg.substr(0, at));
            if (!track)
                fail("no track " + quote_text(arg.substr(0, at)));
            plays.push_back({track->tags(), parse_play_time(arg.substr(at + 1))});
        }
    }
    m_devices->deliver(plays);
}
