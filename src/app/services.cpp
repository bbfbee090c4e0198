#include "app/services.hpp"

#include "transfer/signalling.hpp"

#include "base/log.hpp"
#include "state/app_state.hpp"

namespace kestrune::app::services {

namespace {
const base::log::Logger services_logger("app");
}

screenshare::hw_probe::HwReport probe_hardware() {
  screenshare::hw_probe::HwReport report;
  report.error = "hardware video probe not available in this build";
  return report;
}

rt::Task<void> drain_transfer_updates(state::AppState state) { return transfer::drain_updates(state); }

}  // namespace kestrune::app::services

#include <glib.h>

#include <algorithm>

namespace kestrune::app::services {

void open_url(const std::string& url) {
  const bool web = url.size() > 8 && (g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 ||
                                      g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0);
  const bool clean = std::ranges::none_of(url, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
  });
  if (!web || !clean) {
    services_logger.warn("refused to open a link that is not a web address");
    return;
  }
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    services_logger.warn("opening a link failed: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

rt::Task<std::optional<std::string>> avatar_tint(std::string url) {
  (void)url;
  co_return std::nullopt;
}

}  // namespace kestrune::app::services
