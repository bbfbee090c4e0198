#pragma once
// The install id (a random UUID kept in "install_id", sent as
// "x-kestrune-install" on the event and DM sockets) and the idle notice.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "net/websocket.hpp"
#include "rt/channel.hpp"

namespace kestrune::api::device {

inline constexpr std::string_view kInstallHeader = "x-kestrune-install";
inline constexpr std::string_view kIdleHeader = "x-kestrune-idle";

// Determined once per process: the file's text (trimmed, 1-64 bytes), else a
// new version-4 UUID written to the file.
[[nodiscard]] const std::string& install_id();

// The id from the file text, or nothing when it must be made anew.
[[nodiscard]] std::optional<std::string> install_id_from_file(std::string_view text);
// A random version-4 UUID, lower-case.
[[nodiscard]] std::string new_uuid();

// Sets "x-kestrune-install" on an upgrade request.
[[nodiscard]] Result<void> add_headers(net::WsRequest& request);

// Whether this user counts as idle, for the socket loops to watch and send
// with idle_message() where the server announced support. Starts false; the
// process-wide value lives until the process ends.
[[nodiscard]] const rt::WatchSender<bool>& idle_channel();

// The server announces idle notices with "x-kestrune-idle" on its upgrade answer.
[[nodiscard]] bool idle_supported(const std::vector<std::pair<std::string, std::string>>& answer_headers);
// {"action":"set_idle","idle":true}
[[nodiscard]] std::string idle_message(bool idle);

}  // namespace kestrune::api::device
