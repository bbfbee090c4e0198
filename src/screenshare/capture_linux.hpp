#pragma once
// Opening a capture on Linux: the desktop portal's ScreenCast negotiation
// (CreateSession, SelectSources, Start), which yields the PipeWire node of
// the screen or window the user picked.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "desktop/dbus.hpp"
#include "desktop/portal.hpp"
#include "screenshare/capture.hpp"

namespace kestrune::screenshare::capture::platform {

inline constexpr const char* kScreenCastIface = "org.freedesktop.portal.ScreenCast";

// One stream of Start's answer; read, then not used.
struct StartStreamProperties {
  std::optional<std::string> id;
  std::optional<std::string> mapping_id;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::optional<std::pair<std::int32_t, std::int32_t>> size;
  std::optional<std::uint32_t> source_type;
};

// Start's results; every key optional.
struct StartResponse {
  std::optional<std::vector<std::pair<std::uint32_t, StartStreamProperties>>> streams;
  std::optional<std::string> restore_token;
};
[[nodiscard]] Result<StartResponse> read_start_response(GVariant* results);

// SelectSources' options: the handle token, the source-type mask (1 screen,
// 2 window), one source, the cursor drawn in; "persist_mode" 2 when asked to
// remember, the restore token when one is given and not empty.
[[nodiscard]] GVariant* select_sources_options(const std::string& handle_token, std::uint32_t types, bool remember,
                                               const std::optional<std::string>& restore_token);

// The second request of the negotiation; nothing but success or the error.
[[nodiscard]] Result<void> select_sources(GDBusConnection* bus, const std::string& session_handle,
                                          std::uint32_t types, bool remember,
                                          const std::optional<std::string>& restore_token,
                                          const desktop::portal::Stop* stop = nullptr);

// What the portal granted: the connection that keeps the session alive (the
// session ends when it closes), the node and the new restore token.
struct PortalGrant {
  desktop::dbus::Connection connection;
  std::uint32_t node_id = 0;
  std::optional<std::string> restore_token;
};

// The whole negotiation on a connection of its own; blocks while the user
// answers the system dialog (no time limit), until the portal leaves the bus
// or `stop` is pulled.
[[nodiscard]] Result<PortalGrant> negotiate_portal(const CaptureRequest& request,
                                                   const desktop::portal::Stop* stop = nullptr);

}  // namespace kestrune::screenshare::capture::platform
