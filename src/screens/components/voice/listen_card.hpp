#pragma once
// The listen-party mini player of the sidebar, docked onto the top of the
// voice status card: what plays (track, artist, cover), whose party it is and
// who listens; a listener also gets stop and a volume slider. It shows while
// the user listens along to someone, or while the user's own party runs, and
// renders nothing otherwise.

#include <optional>
#include <string>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element ListenCard(const state::AppState& state);

// The cover to show for a now-playing `art` address. Another member's player
// published it, so only a web address, or the JPEG data URL that a client of
// ours makes of a local player's cover (bounded, Base64 only), is used: a
// file: or kestrune-media: address would make the page read local files or
// our saved servers.
[[nodiscard]] std::optional<std::string> cover_source(const std::optional<std::string>& art);

}  // namespace kestrune::components::voice
