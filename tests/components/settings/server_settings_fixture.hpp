#pragma once
// The server settings window and its tabs on a headless page, signed in to
// the fake chat server (or to an address with nothing behind it).

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/settings/server_general.hpp"
#include "components/settings/server_settings.hpp"
#include "models/server_entry.hpp"
#include "state/app_state.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "support/scripted_dialogs.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"

namespace kestrune::testing {

// Dialogs that answer from a script: each open_file takes the next answer.
inline models::Role role(std::string id, std::int64_t position, std::vector<std::string> permissions = {},
                         std::string color = "#3498db") {
  models::Role r;
  r.id = id;
  r.name = "role-" + id;
  r.color = std::move(color);
  r.position = position;
  r.permissions = std::move(permissions);
  return r;
}

inline models::OnlineUser member(std::string id, std::vector<std::string> role_ids = {}, bool online = true,
                                 bool banned = false) {
  models::OnlineUser u;
  u.id = id;
  u.username = "user-" + id;
  u.role_ids = std::move(role_ids);
  u.online = online;
  u.banned = banned;
  return u;
}

class ServerSettingsTest : public ScreenTest {
 protected:
  ServerSettingsTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
  }

  // Opens the fake server signed in with `role` and `permissions`.
  void sign_in(std::string role = "admin", std::vector<std::string> permissions = {}, bool with_auth = true) {
    models::ServerEntry entry;
    entry.address = server_.address();
    if (with_auth) {
      models::AuthResponse auth;
      auth.token = "tok";
      auth.user_id = "me";
      auth.username = "me-name";
      auth.role = std::move(role);
      entry.auth = auth;
    }
    s->server.servers.set({entry});
    s->server.active_server.set(server_.address());
    s->server.server_name.set("Test Server");
    s->members.my_permissions.set(std::move(permissions));
  }

  // Mounts `root` under the scripted dialogs.
  void mount_with_dialogs(ui::Element root) {
    mount(ui::component(DialogsRoot,
                        DialogsRootProps{dialogs_, std::make_shared<ui::Element>(std::move(root)), copy_}));
  }
  void mount_window() {
    mount_with_dialogs(
        ui::component(components::settings::ServerSettings,
                      components::settings::ServerSettingsProps{s, ui::Callback<>([this] { ++closed_; })}));
  }

  [[nodiscard]] std::vector<Request> sent(const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    for (const auto& r : server_.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  [[nodiscard]] ui::NodeId button_text(const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text));
  }
  [[nodiscard]] std::optional<std::string> message() const {
    const auto n = dom_.find(ui::by_class("settings-msg"));
    if (!n) return std::nullopt;
    return dom_.text(*n);
  }
  [[nodiscard]] bool waits_for(const std::string& method, const std::string& path) {
    return until([&] { return !sent(method, path).empty(); });
  }

  struct DialogsRootProps {
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<ui::Element> child;
    std::shared_ptr<components::settings::CopyText> copy;
    bool operator==(const DialogsRootProps&) const = default;
  };
  static ui::Element DialogsRoot(const DialogsRootProps& p) {
    ui::provide_context(components::settings::ServerSettingsDesktop{p.dialogs, p.copy});
    return *p.child;
  }

  FakeServer server_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::vector<std::string> copied_;  // what went to the clipboard, in order
  std::shared_ptr<components::settings::CopyText> copy_ = std::make_shared<components::settings::CopyText>(
      [this](std::string_view t) { copied_.emplace_back(t); });
  int closed_ = 0;
};

}  // namespace kestrune::testing
