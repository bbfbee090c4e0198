#pragma once
// The registration and invites section of the General tab (administrators
// only): the registration mode, invite codes created with a use limit and a
// lifetime (their join link copied at once), the list with copy and revoke,
// and the code-free link while registration is open.

#include <string>
#include <string_view>

#include "models/channel.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element RegistrationSection(const state::AppState& state);

// The web join link to `address`, with "/" and the code when there is one.
[[nodiscard]] std::string join_link(std::string_view address, std::string_view code = {});

// "3/5 used · expires … UTC", "3 used · never expires".
[[nodiscard]] std::string invite_meta(const models::Invite& invite);
[[nodiscard]] bool invite_used_up(const models::Invite& invite);

}  // namespace kestrune::components::settings
