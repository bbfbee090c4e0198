#pragma once
// The channel panel alone on a headless page (the screen fixture: a fresh
// state in a fresh configuration directory, a hand-driven clock).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/channels/channel_panel.hpp"
#include "models/server_entry.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {

inline models::Channel channel(std::string id, std::string kind = "text",
                               std::optional<std::string> category = {}, std::int64_t position = 0) {
  models::Channel c;
  c.id = id;
  c.name = "name-" + id;
  c.kind = std::move(kind);
  c.category_id = std::move(category);
  c.position = position;
  return c;
}

inline models::Category category(std::string id, std::int64_t position = 0) {
  models::Category c;
  c.id = id;
  c.name = "cat-" + id;
  c.position = position;
  return c;
}

inline models::OnlineUser member(std::string id, std::optional<std::string> voice_channel = {}) {
  models::OnlineUser u;
  u.id = id;
  u.username = "user-" + id;
  u.voice_channel_id = std::move(voice_channel);
  return u;
}

// The panel over the screen fixture's state, page and clock.
class PanelTest : public ScreenTest {
 protected:
  // Opens server "srv" signed in as `user` with `role`.
  void sign_in(std::string role = "member", std::string user = "me") {
    models::ServerEntry entry;
    entry.address = "srv";
    models::AuthResponse auth;
    auth.token = "tok";
    auth.user_id = std::move(user);
    auth.username = "me-name";
    auth.role = std::move(role);
    entry.auth = auth;
    s()->server.servers.set({entry});
    s()->server.active_server.set("srv");
  }
  void mount() { ScreenTest::mount(ui::component(components::channels::ChannelPanel, ScreenTest::s)); }
  [[nodiscard]] const state::AppState& s() const { return ScreenTest::s; }
  // The row button of a channel, found by its name.
  [[nodiscard]] ui::NodeId row(const std::string& id) const {
    return dom_.parent(dom_.get(ui::by_class("channel-name") && ui::by_text("name-" + id)));
  }
  [[nodiscard]] std::string classes(ui::NodeId node) const { return cls_of(node); }
  // The names of the rows, in page order.
  [[nodiscard]] std::vector<std::string> row_names() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("channel-name"))) out.push_back(dom_.text(n));
    return out;
  }
};

}  // namespace kestrune::testing
