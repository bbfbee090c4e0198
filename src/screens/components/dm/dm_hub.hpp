#pragma once
// The Direct Messages screen: the conversation list in the sidebar, and in
// the main area a sign-in hint, the key set-up screen until this device has
// DM keys, or the hub: the key banners above the open conversation (or a
// welcome panel).

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::dm {

// The conversation list with its "Close Conversation" menu.
[[nodiscard]] ui::Element DmSidebar(const state::AppState& state);
[[nodiscard]] ui::Element DmMain(const state::AppState& state);

// The servers that lack this device's current key, with a "Retry".
[[nodiscard]] ui::Element DmPublishBanner(const state::AppState& state);
// The servers that hold a different key for this user: merge it with its passphrase, or replace it.
[[nodiscard]] ui::Element DmConflictBanner(const state::AppState& state);

}  // namespace kestrune::components::dm
