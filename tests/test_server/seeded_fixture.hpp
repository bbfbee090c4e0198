#pragma once
// The fixture of the seeded server's tests: a server seen through the
// client's own REST client and event socket, with a configuration folder of
// the test's own.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "models/server_info.hpp"
#include "models/ws_event.hpp"
#include "net/http_await.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "session/ws_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing::test_server {

using namespace std::chrono_literals;

template <class T>
inline std::string outcome(const Result<T>& result) {
  return result ? std::string("ok") : result.error().message();
}

inline Options small(bool plain = false) {
  Options o;
  o.plain = plain;
  o.keep_records = true;
  o.seed.history = 300;
  return o;
}

class SeededServer : public ::testing::Test {
 protected:
  SeededServer() { tls::reload_registry(); }

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }

  // Probes (which pins the self-signed certificate, as on first contact) and signs in.
  models::AuthResponse sign_in(TestServer& server, std::string username = std::string(kTestUsername)) {
    const api::Api api = api::Api::create(server.address());
    EXPECT_EQ(outcome(run(api.health())), "ok");
    auto auth = run(api.login(std::move(username), std::string(kPassword)));
    EXPECT_TRUE(auth) << auth.error().message();
    return auth.value_or(models::AuthResponse{});
  }

  // An event socket, once the server counts it (it hears pushes from then on).
  session::Socket open_socket(const TestServer& server, const std::string& token) {
    const std::size_t before = server.event_sockets();
    auto request = api::Api{server.address(), token}.ws_request_for("/ws");
    EXPECT_TRUE(request);
    auto socket = run(session::open(std::move(*request), tls::ws_connector(server.address())));
    if (!socket) throw std::runtime_error(socket.error().text);
    EXPECT_TRUE(rt::run_ui_until([&] { return server.event_sockets() > before; }, 5s));
    return std::move(*socket);
  }

  // The next event on the socket that `match` accepts; the others are skipped.
  template <class E>
  std::optional<E> next_event(session::Socket& socket, const std::function<bool(const E&)>& match = {}) {
    for (;;) {
      auto frame = run(rt::timeout(5s, socket.next()));
      if (!frame || !*frame) return std::nullopt;
      if ((*frame)->kind != session::Frame::Kind::Text) continue;
      auto event = kestrune::json::from_str<models::WsEvent>((*frame)->data);
      EXPECT_TRUE(event) << (*frame)->data;
      if (!event) return std::nullopt;
      if (auto* wanted = std::get_if<E>(&*event); wanted && (!match || match(*wanted))) return *wanted;
    }
  }

  // The next text frame on the socket that is a JSON object `match` accepts
  // (voice replies, which are no push events); the others are skipped.
  std::optional<nlohmann::json> next_json(session::Socket& socket,
                                          const std::function<bool(const nlohmann::json&)>& match) {
    for (;;) {
      auto frame = run(rt::timeout(5s, socket.next()));
      if (!frame || !*frame) return std::nullopt;
      if ((*frame)->kind != session::Frame::Kind::Text) continue;
      auto value = nlohmann::json::parse((*frame)->data, nullptr, false);
      if (value.is_object() && match(value)) return value;
    }
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
};

}  // namespace kestrune::testing::test_server
