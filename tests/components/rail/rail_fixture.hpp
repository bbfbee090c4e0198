#pragma once
// What the rail's tests share: saved servers and members to show, and the
// server rail mounted on a headless page with its buttons at hand.

#include <string>
#include <utility>
#include <vector>

#include "components/rail/server_rail.hpp"
#include "support/screen_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

inline models::ServerEntry saved_server(std::string address, bool signed_in = true, bool asleep = false) {
  models::ServerEntry e;
  e.address = std::move(address);
  if (signed_in) e.auth = models::AuthResponse{"tok", "me", "Me", "member"};
  e.asleep = asleep;
  return e;
}

inline models::OnlineUser online_member(std::string id, std::string name, std::string status = "online") {
  models::OnlineUser u;
  u.id = std::move(id);
  u.username = std::move(name);
  u.online = true;
  u.role = "member";
  u.status = std::move(status);
  return u;
}

// The server rail with a fresh trust registry (plain-HTTP marks and pins).
class RailScreenTest : public ScreenTest {
 protected:
  void SetUp() override {
    tls::reload_registry();
    mount(ui::component(components::rail::ServerRail, s));
  }
  void TearDown() override {
    tls::registry()->plain_http.clear();
    tls::registry()->pins.clear();
  }
  // The server buttons' wraps, in rail order (after Direct Messages and File transfers).
  std::vector<ui::NodeId> groups() {
    auto all = dom_.find_all(ui::by_class("server-btn-wrap"));
    return {all.begin() + 2, all.end()};
  }
  ui::NodeId group(std::size_t i) { return groups().at(i); }
  ui::NodeId server_btn(std::size_t i) { return dom_.get(ui::by_tag("button"), group(i)); }
  // One voice channel "Lounge" on the server with these members in it.
  void voice_in(const std::string& address, std::vector<std::string> user_ids = {"u1"}) {
    state::server_activity::ServerActivity a;
    a.voice_channels["v"] = {"Lounge", 0};
    for (auto& id : user_ids) a.in_voice[id] = "v";
    s->server.server_activity.update([&](auto& m) { m[address] = a; });
  }
};

}  // namespace kestrune::testing
