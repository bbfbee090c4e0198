#pragma once
// What the settings tabs' tests share: a file dialog the test answers, and a
// tab mounted under it, signed in to a fake server when the test needs one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "components/settings/settings_widgets.hpp"
#include "desktop/file_chooser.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "support/scripted_dialogs.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"

namespace kestrune::testing {

// Answers every open dialog with `pick` (none: the user cancelled) and
// records the filters it was asked with.
// A screen test whose tab asks the scripted dialogs for files.
class SettingsScreenTest : public ScreenTest {
 protected:
  void mount_tab(ui::Element (*tab)(const state::AppState&)) {
    dom_.renderer().provide_root_context(components::settings::SettingsFileDialogs{dialogs_});
    mount(ui::component(tab, s));
  }
  [[nodiscard]] ui::NodeId button_named(const std::string& text, ui::NodeId within = ui::kRootNode) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text), within);
  }
  [[nodiscard]] ui::NodeId field(const std::string& hint) const {
    return dom_.get(ui::by_attr("placeholder", hint));
  }
  void type(ui::NodeId node, const std::string& text) {
    dom_.input(node, text);
    settle();
  }
  void click(ui::NodeId node) {
    dom_.click(node);
    settle();
  }
  [[nodiscard]] std::vector<std::string> texts(const std::string& cls) const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class(cls))) out.push_back(dom_.text(n));
    return out;
  }

  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

// The same, signed in to a fake server as the open server ("me", "Me").
class SignedInSettingsTest : public SettingsScreenTest {
 protected:
  SignedInSettingsTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    models::ServerEntry e;
    e.address = server_.address();
    e.auth = models::AuthResponse{"tok", "me", "Me", "member"};
    s->server.servers.set({e});
    s->server.active_server.set(server_.address());
    s->server.server_name.set("Den");
  }
  [[nodiscard]] std::vector<Request> sent(const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    for (const auto& r : server_.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  FakeServer server_;
};

}  // namespace kestrune::testing
