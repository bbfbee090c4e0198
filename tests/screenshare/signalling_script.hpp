#pragma once
// The forwarding unit's side of a receiving session's signalling, scripted:
// the replies the viewer and listen-along tests hand the session, and the
// test's ends of the session's inbox, request queue and stop signal.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/channel.hpp"

namespace kestrune::screenshare::scripted {

using Json = nlohmann::json;

inline Json codec(std::string mime, int payload_type) {
  return {{"mimeType", std::move(mime)}, {"preferredPayloadType", payload_type}};
}
inline Json capabilities(Json codecs) {
  return {{"action", "rtp_capabilities"}, {"capabilities", {{"codecs", std::move(codecs)}}}};
}
inline Json created() {
  return {
      {"action", "transport_created"},
      {"id", "t1"},
      {"ice_parameters", {{"usernameFragment", "u"}, {"password", "p"}}},
      {"ice_candidates", Json::array({{{"ip", "127.0.0.1"}, {"port", 9}}})},
      {"dtls_parameters", {{"fingerprints", Json::array({{{"algorithm", "sha-256"}, {"value", "AB:CD"}}})}}}};
}
inline Json connected(std::string transport_id = "t1") {
  return {{"action", "transport_connected"}, {"transport_id", std::move(transport_id)}};
}
inline Json consumed_with(const std::string& producer, Json rtp_parameters) {
  return {{"action", "consumed"},
          {"id", "c-" + producer},
          {"producer_id", producer},
          {"rtp_parameters", std::move(rtp_parameters)}};
}
inline Json error(std::string message) { return {{"action", "error"}, {"message", std::move(message)}}; }

// The test's ends of a session's signalling queues.
struct ScriptedSignalling {
  std::optional<rt::Sender<Json>> inbox;
  std::optional<rt::Receiver<std::string>> sent;
  std::optional<rt::OneshotSender<>> stop;

  // The session's ends, made afresh.
  struct SessionEnds {
    rt::Receiver<Json> inbox;
    rt::Sender<std::string> ws;
    rt::OneshotReceiver<> stop;
  };
  SessionEnds open_signalling() {
    auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
    auto [ws_tx, ws_rx] = rt::unbounded<std::string>();
    auto [stop_tx, stop_rx] = rt::oneshot();
    inbox.emplace(std::move(inbox_tx));
    sent.emplace(std::move(ws_rx));
    stop.emplace(std::move(stop_tx));
    return {std::move(inbox_rx), std::move(ws_tx), std::move(stop_rx)};
  }
  void reply(std::initializer_list<Json> replies) {
    for (const auto& r : replies) inbox->send(r);
  }
  // The requests sent so far (with this "action" only, when given).
  std::vector<Json> requests(std::string_view action = {}) {
    std::vector<Json> out;
    while (auto text = sent->try_recv()) {
      auto json = Json::parse(*text);
      if (action.empty() || json["action"] == action) out.push_back(std::move(json));
    }
    return out;
  }
};

}  // namespace kestrune::screenshare::scripted
