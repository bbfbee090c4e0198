#include "components/settings/notification_switches.hpp"

#include <array>

namespace kestrune::components::settings {

namespace {

using N = models::NotificationSettings;

constexpr std::array<NotificationSwitch, 4> kDesktop{{
    {"Direct messages", &N::desktop_dms},
    {"Channel messages", &N::desktop_channel_messages},
    {"Mentions of you (even with channel messages off)", &N::desktop_mentions},
    {"Show message preview", &N::desktop_preview},
}};

constexpr std::array<NotificationSwitch, 7> kSounds{{
    {"Chat messages", &N::messages},
    {"Others joining/leaving voice", &N::voice_join_leave},
    {"You joining/leaving voice", &N::self_voice},
    {"Mute/deafen toggling", &N::mute_deafen},
    {"Connection lost", &N::connection_lost},
    {"Someone starts screen sharing", &N::user_went_live},
    {"Someone starts watching your screen share", &N::viewer_watching},
}};

}  // namespace

std::span<const NotificationSwitch> desktop_switches() { return kDesktop; }
std::span<const NotificationSwitch> sound_switches() { return kSounds; }

}  // namespace kestrune::components::settings
