#include "app/services.hpp"

#include "transfer/signalling.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "state/app_state.hpp"

namespace kestrune::app::services {

namespace {
const base::log::Logger services_logger("app");
}

void start_streamdeck(const state::AppState&) {
  // The control API comes with the desktop integration; nothing listens yet.
}

screenshare::hw_probe::HwReport probe_hardware() {
  screenshare::hw_probe::HwReport report;
  report.error = "hardware video probe not available in this build";
  return report;
}

rt::Receiver<ClickTarget> start_notifications() {
  auto [clicks_tx, clicks_rx] = rt::unbounded<ClickTarget>();
  {
    std::lock_guard lock(NOTIFY_CLICKS.mutex);
    if (!NOTIFY_CLICKS.sender) NOTIFY_CLICKS.sender.emplace(std::move(clicks_tx));
  }
  // The worker thread and its job queue come with the desktop integration;
  // until then no sender sits in desktop::notify::WORKER, so jobs are dropped.
  return std::move(clicks_rx);
}

void emit(HotkeyEvent event) { (void)HOTKEY_EVENTS.send(std::move(event)); }

std::optional<std::string> start_hotkey_portal() {
  return std::string("the global shortcuts portal is not part of this build");
}

rt::Task<void> run_updater(ui::Signal<std::optional<desktop::updater::UpdateState>> update_state,
                           ui::Signal<bool> dismissed, ui::Signal<desktop::updater::CheckStatus> check_status,
                           rt::Receiver<CheckNow> check_now) {
  // No update source yet: a check asked for by the user ends at once as failed.
  (void)update_state;
  (void)dismissed;
  while (auto asked = co_await check_now.recv()) check_status.set(desktop::updater::CheckStatus::failed("the updater is not part of this build"));
}

std::string restart_for_update(const std::string&) {
  return fmt::format("Couldn't restart Kestrune ({}). Close it and start it again to finish updating.",
                     "the updater is not part of this build");
}

rt::Task<void> drain_transfer_updates(state::AppState state) { return transfer::drain_updates(state); }

}  // namespace kestrune::app::services

#include <glib.h>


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
