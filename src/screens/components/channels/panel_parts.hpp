#pragma once
// The pieces the channel panel renders from one PanelView: category groups,
// channel rows, voice member rows, the voice timer and the menus.

#include <string>

#include "components/channels/panel_values.hpp"
#include "rt/clock.hpp"
#include "ui/element.hpp"

namespace kestrune::components::channels {

// One category's header (fold, menu, drag marks, drop); its channels are rows
// of the list of their own, after it. `first_row`: it opens the list.
[[nodiscard]] ui::Element category_group(const PanelView& view, const models::Category& category,
                                         bool first_row);

// One channel with its marks and, for a voice channel, its members.
[[nodiscard]] ui::Element channel_row(const PanelView& view, const models::Channel& channel);

// One member under a voice channel.
[[nodiscard]] ui::Element voice_member_row(const PanelView& view, const models::Channel& channel,
                                           const models::OnlineUser& member);

// The first character of a name in upper case ("ß" gives "SS"), or "?".
[[nodiscard]] std::string member_initial(const std::string& name);

struct VoiceTimerProps {
  rt::Instant since;
  bool operator==(const VoiceTimerProps&) const = default;
};
// Hours and minutes since `since`, woken once a minute.
[[nodiscard]] ui::Element VoiceTimer(const VoiceTimerProps& props);
// "h:mm" for an elapsed time (a negative one shows 0:00).
[[nodiscard]] std::string elapsed_text(rt::Instant since, rt::Instant now);

// The context menu open in `view.v.context_menu`, or nothing.
[[nodiscard]] ui::Element context_menu(const PanelView& view);

// The add menu or add form open in `view.v.add_panel`, or nothing.
[[nodiscard]] ui::Element add_popover(const PanelView& view);
// The edit-channel and edit-category forms, or nothing.
[[nodiscard]] ui::Element edit_channel_form(const PanelView& view);
[[nodiscard]] ui::Element edit_category_form(const PanelView& view);
// Opens the edit-channel form filled from `channel` and loads its access list.
void open_edit_channel(const state::AppState& state, const PanelValues& v, const models::Channel& channel,
                       double x, double y);

// The floating position of a menu or form opened at a click.
[[nodiscard]] std::string anchor_style(double x, double y);

}  // namespace kestrune::components::channels
