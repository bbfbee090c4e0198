#pragma once
// The server settings window and its tabs on a headless page, signed in to
// the fake chat server (or to an address with nothing behind it).

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/settings/server_general.hpp"
#include "components/settings/server_settings.hpp"
#include "events/route.hpp"
#include "models/server_entry.hpp"
#include "state/app_state.hpp"
#include "support/event_frames.hpp"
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
  // Until `method path` has been asked for more than `before` times.
  [[nodiscard]] bool asked_again(const std::string& method, const std::string& path, std::size_t before) {
    return until([&] { return sent(method, path).size() > before; });
  }

  // The settings and invites as a server keeps them: a PATCH or a POST
  // changes what the next GET answers, and `elsewhere` changes them as
  // another admin does, behind the program's back. Each answer is made when
  // its request arrives and sent after the delay.
  struct Kept {
    nlohmann::json info;
    nlohmann::json invites = nlohmann::json::array();
    Milliseconds settings_delay{0};
    unsigned patch_status = 204;
    Milliseconds patch_delay{0};
    int created = 0;
  };
  void keep_settings(Kept start) {
    {
      std::lock_guard hold(kept_lock_);
      kept_ = std::move(start);
    }
    server_.route("GET", "/api/v1/settings", [this](const Request&) {
      std::lock_guard hold(kept_lock_);
      Reply reply = Reply::json(kept_.info.dump());
      reply.delay = kept_.settings_delay;
      return reply;
    });
    server_.route("PATCH", "/api/v1/settings", [this](const Request& r) {
      std::lock_guard hold(kept_lock_);
      Reply reply = Reply::status_only(kept_.patch_status);
      reply.delay = kept_.patch_delay;
      if (kept_.patch_status < 300) kept_.info.update(nlohmann::json::parse(r.body));
      return reply;
    });
    server_.route("GET", "/api/v1/admin/invites", [this](const Request&) {
      std::lock_guard hold(kept_lock_);
      return Reply::json(kept_.invites.dump());
    });
    // A new code goes last, as the seeded test server keeps it.
    server_.route("POST", "/api/v1/admin/invites", [this](const Request& r) {
      std::lock_guard hold(kept_lock_);
      const auto body = nlohmann::json::parse(r.body);
      nlohmann::json invite{{"code", "NEW" + std::to_string(++kept_.created)},
                            {"created_at", "t"},
                            {"expires_at", nullptr},
                            {"max_uses", body.at("max_uses")},
                            {"uses", 0}};
      kept_.invites.push_back(invite);
      return Reply::json(invite.dump());
    });
    server_.route("DELETE", "/api/v1/admin/invites/*", [this](const Request& r) {
      std::lock_guard hold(kept_lock_);
      const auto code = r.path.substr(r.path.rfind('/') + 1);
      auto& all = kept_.invites;
      all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& i) { return i.at("code") == code; }),
                all.end());
      return Reply::status_only(204);
    });
  }
  void elsewhere(const std::function<void(Kept&)>& change) {
    std::lock_guard hold(kept_lock_);
    change(kept_);
  }

  // What tells the open settings that they may have changed elsewhere: the
  // server's "server_updated" (as it pushes it after any settings change),
  // and the window coming back to the front.
  void push_server_updated() {
    events::route_text(
        event_frame("server_updated", {{"name", s->server.server_name.peek()}, {"has_avatar", false}}),
        server_.address(), s);
    settle();
  }
  void window_returns() {
    s->desktop.window_focused.set(false);
    settle();
    s->desktop.window_focused.set(true);
    settle();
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

  // Before the server, which answers from them until it stops.
  std::mutex kept_lock_;
  Kept kept_;
  FakeServer server_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::vector<std::string> copied_;  // what went to the clipboard, in order
  std::shared_ptr<components::settings::CopyText> copy_ = std::make_shared<components::settings::CopyText>(
      [this](std::string_view t) { copied_.emplace_back(t); });
  int closed_ = 0;
};

}  // namespace kestrune::testing
