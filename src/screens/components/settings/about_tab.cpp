/*
 * Draws the About tab from the server and desktop state: a version group and, as its own
 * component, an updates group. Its buttons call the updater or open the download page and change
 * nothing here directly; the text follows when the state they lead to changes. What the updates
 * group offers depends on whether an update is known and whether it is already installed.
 */
#include "components/settings/about_tab.hpp"

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/markup/rich_text.hpp"
#include "components/settings/user_settings.hpp"
#include "engine_control/desktop_links.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

// Build settings (src/CMakeLists.txt); these defaults keep a bare compile working.
#ifndef KESTRUNE_BUILD_TAG
#define KESTRUNE_BUILD_TAG "0000000"
#endif
#ifndef KESTRUNE_DOWNLOAD_PAGE_URL
#define KESTRUNE_DOWNLOAD_PAGE_URL "https://kestrune.app/download"
#endif

namespace kestrune::components::settings {

using namespace ui::html;
using models::updater::CheckStatus;

namespace {

std::string server_text(const state::AppState& s) {
  // A reported version wins. Without one, an active server means it did not tell its version, and
  // no active server means there is no connection to speak of.
  if (const auto& v = s->server.server_version.get()) return *v;
  return s->server.active_server.get() ? "Unknown (older server)" : "Not connected";
}

// The status beside the check button; none while idle.
std::optional<std::string> status_text(const CheckStatus& c) {
  switch (c.kind) {
    case CheckStatus::Kind::Idle:
      return std::nullopt;
    case CheckStatus::Kind::Checking:
      return "Checking\u2026";
    case CheckStatus::Kind::UpToDate:
      return "You're on the latest version.";
    case CheckStatus::Kind::Downloading:
      // With version 1.4.0 and 37 percent known this reads "Downloading 1.4.0… 37%"; while the
      // percentage is unknown, it ends after the version.
      return c.percent ? fmt::format("Downloading {}\u2026 {}%", c.version, *c.percent)
                       : fmt::format("Downloading {}\u2026", c.version);
    case CheckStatus::Kind::Failed:
      return c.message;
  }
  // The cases above all return; this covers a kind outside them and shows no status.
  return std::nullopt;
}

ui::Element value_row(std::string label, std::string value) {
  return div({cls("settings-row")}, span({cls("settings-label")}, std::move(label)),
             span({cls("settings-value")}, std::move(value)));
}

}  // namespace

// Client 1.4.0 built without a tag setting gives "1.4.0 (0000000)".
std::string client_version_text() { return fmt::format("{} ({})", kClientVersion, KESTRUNE_BUILD_TAG); }

ui::Element AboutTab(const state::AppState& s) {
  // The hint naming the server appears only while one is active, matching the "Not connected"
  // value otherwise.
  const bool open = s->server.active_server.get().has_value();
  return div({cls("settings-section")},
             div({cls("settings-group")}, h3({cls("settings-group-title")}, "Version"),
                 value_row("Client", client_version_text()), value_row("Server", server_text(s)),
                 open ? div({cls("settings-hint")},
                            "Server version is for " +
                                base::outside_name::isolated(s->server.server_name.get()) + ".")
                      : ui::none()),
             ui::component(UpdatesGroup, s));
}

ui::Element UpdatesGroup(const state::AppState& s) {
  // Three outcomes: an installed update shows just the restart row; a known but uninstalled one
  // shows the check row with a download row below; no update shows the check row alone.
  const auto& update = s->desktop.update_state.read();
  ui::Element body;
  if (update && update->installed) {
    // A ready update needs only the restart; a check now would offer nothing new.
    body =
        div({cls("settings-row")},
            span({cls("settings-value")}, "Kestrune " + update->version + " is installed."),
            button({cls("primary-btn"), on_click([s, path = update->program_path.value_or("")](ui::Event&) {
                      // The path was copied into the handler when the row was drawn, so a later
                      // change of the update state does not affect it; it is empty when the update
                      // carries no program path.
                      engine_control::updater::restart(s, path);
                    })},
                   "Restart to update"));
  } else {
    const auto& check = s->desktop.update_check_status.read();
    // Disables the button while a check or download runs, so a press cannot ask for a second one.
    // After a failure it is enabled again, for another try.
    const bool busy =
        check.kind == CheckStatus::Kind::Checking || check.kind == CheckStatus::Kind::Downloading;
    // None while idle, which leaves the button alone in its row; a failure's message gets the
    // error style.
    const auto status = status_text(check);
    body = fragment(
        div({cls("settings-row")},
            button({cls("primary-btn"), disabled(busy),
                    on_click([](ui::Event&) { engine_control::updater::check_now(); })},
                   "Check for updates"),
            status ? span({cls(check.kind == CheckStatus::Kind::Failed ? "settings-value update-error"
                                                                       : "settings-value")},
                          *status)
                   : ui::none()),
        update ? div({cls("settings-row")},
                     span({cls("settings-hint")}, "Kestrune " + update->version +
                                                      " is available, but this copy can't update itself."),
                     button({cls("ghost-btn small"),
                             on_click([s](ui::Event&) { markup::open_url(KESTRUNE_DOWNLOAD_PAGE_URL, s); })},
                            "Download"))
               : ui::none());
  }
  return div({cls("settings-group")}, h3({cls("settings-group-title")}, "Updates"), std::move(body));
}

}  // namespace kestrune::components::settings
