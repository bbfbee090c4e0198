/*
 * A FakeServer stands behind the panel fixture, its certificate pinned on construction.
 * sign_in_here() then points the signed-in entry and the active server at its address. Tests set
 * up replies on server_ and read back through sent() what the panel asked.
 */
#pragma once
// The panel against the fake chat server, signed in with a token.

#include <chrono>

#include <nlohmann/json.hpp>

#include "panel_fixture.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

class ServerPanelTest : public PanelTest {
 protected:
  ServerPanelTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
  }
  void sign_in_here(std::string role = "admin") {
    sign_in(std::move(role));
    // list is a copy, so the change counts once set() writes it back; sign_in() must have left at
    // least one entry.
    auto list = s()->server.servers.peek();
    list[0].address = server_.address();
    s()->server.servers.set(list);
    s()->server.active_server.set(server_.address());
    settle();
  }
  [[nodiscard]] std::vector<Request> sent(const std::string& method) const {
    std::vector<Request> out;
    // Exact, case-sensitive match on the method.
    for (const auto& r : server_.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
  [[nodiscard]] ui::NodeId button_text(const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text));
  }
  [[nodiscard]] ui::NodeId item(const std::string& text) const {
    return dom_.get(ui::by_class("context-item") && ui::by_text(text));
  }

  FakeServer server_;
};

inline const char* kChannelJson =
    R"({"id":"n","name":"x","kind":"text","position":0,"private":false,"created_at":"2024-01-01T00:00:00Z"})";
inline const char* kCategoryJson =
    R"({"id":"k","name":"x","position":0,"created_at":"2024-01-01T00:00:00Z"})";

}  // namespace kestrune::testing
