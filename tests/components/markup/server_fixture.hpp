/*
 * Gives markup tests a screen already signed in to a fake chat server, plus helpers that read back
 * what was requested and drawn. The constructor pins the server's certificate, then fills the
 * state with one server entry and channel "c1", the default channel of the JSON builders as well.
 */
#pragma once
// A markup screen signed in to the fake chat server.

#include <chrono>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

class MarkupServerTest : public ScreenTest {
 protected:
  MarkupServerTest() {
    // The registry is reloaded before pinning, so the pin goes into the fresh one.
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    models::ServerEntry e;
    e.address = server_.address();
    e.auth = models::AuthResponse{"tok", "me", "Me", "member"};
    s->server.servers.set({e});
    s->server.active_server.set(server_.address());
    s->chat.active_channel.set("c1");
  }
  [[nodiscard]] std::vector<Request> sent(const std::string& path_start) const {
    std::vector<Request> out;
    for (const auto& r : server_.requests())
      if (r.path.starts_with(path_start)) out.push_back(r);
    return out;
  }
  [[nodiscard]] std::vector<std::string> texts(const std::string& cls) const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class(cls))) out.push_back(dom_.text(n));
    return out;
  }

  FakeServer server_;
};

// A message record as the server sends it.
inline nlohmann::json message_json(const std::string& id, const std::string& content,
                                   const std::string& channel = "c1") {
  return {{"id", id},           {"channel_id", channel},
          {"author_id", "u1"},  {"author_name", "Ann"},
          {"content", content}, {"created_at", "2024-05-01 10:00:00"}};
}

// Ids count up from zero: two messages with prefix "m" are "m0" and "m1". All share one text and
// one timestamp, so only id and position tell them apart.
inline std::string messages_json(std::size_t count, const std::string& prefix,
                                 const std::string& channel = "c1") {
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back(message_json(prefix + std::to_string(i), "text " + prefix, channel));
  return list.dump();
}

}  // namespace kestrune::testing
