#pragma once
// The device-link relay of a server, on a FakeServer: "POST
// /api/v1/device-link/request" and ".../qr" open a link and answer its id;
// "/ws/device-link/{id}" pairs the two ends of a link, sends both the text
// "ready" once the second arrives, and passes binary messages from one end to
// the other unchanged. An unknown, expired or used link id is refused with
// 404. For tests it can hold messages back, drop one, cut the link after a
// number of messages, and, when an end goes, leave the other one quiet
// instead of closing it.
//
//   IdentityServer id;  LinkRelay relay(id.server());
//   relay.on_request([&](const std::string& link_id, const nlohmann::json& body) { ... });
//   relay.cut_after(3);                               // both ends dropped after the third message
//   ... relay.forwarded(), relay.requests() ...

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class LinkRelay {
 public:
  struct Options {
    bool upper_case_ids = false;  // ids announced in upper case, as a server may
    bool close_partner = true;    // an end that goes closes the other end
    // Frames the relay sends an end before "ready": a text and a binary
    // message that are not for the link.
    bool noise_before_ready = false;
  };
  explicit LinkRelay(FakeServer& server);
  LinkRelay(FakeServer& server, Options options);
  ~LinkRelay();
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  // A link id the relay knows, as a server opens one for its own reasons.
  std::string open_link();
  // Later upgrades for the link are refused with 404.
  void expire(const std::string& link_id);

  // Called (on the server's thread) for every request by name, with the new link id and the body.
  void on_request(std::function<void(const std::string& link_id, const nlohmann::json& body)> callback);
  [[nodiscard]] std::vector<nlohmann::json> requests() const;

  // Each forwarded message waits this long first.
  void delay(Milliseconds by);
  // The n-th message (from 1, counting every message of every link) is not passed on.
  void drop_message(std::size_t n);
  // After passing on n messages the relay drops both ends of their link.
  void cut_after(std::size_t n);
  // Drops every end at once.
  void cut();

  // The binary messages passed on so far, in order.
  [[nodiscard]] std::vector<std::string> forwarded() const;
  // The binary messages that reached the relay, dropped ones included.
  [[nodiscard]] std::size_t received() const;
  // Connections that were paired and told "ready".
  [[nodiscard]] std::size_t paired() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrune::testing
