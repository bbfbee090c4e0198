#include "support/fake_sfu.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc/rtc.hpp"
#include "support/rtc_endpoint.hpp"
#include "voice/voice_transport.hpp"

namespace kestrune::testing {

using nlohmann::json;

struct FakeSfu::State {
  struct Transport {
    std::string id;
    std::string session_id;
    ConnectionId connection = 0;
    std::unique_ptr<testing::RtcEndpoint> endpoint;
    bool connected = false;
    bool failed = false;
  };
  struct Producer {
    std::string id;
    std::string peer_id;
    std::string transport_id;
    std::uint32_t ssrc = 0;
  };
  struct Consumer {
    std::string id;
    std::string producer_id;
    std::string transport_id;
    std::string mid;
    std::uint32_t ssrc = 0;
  };

  FakeServer* server = nullptr;
  mutable std::mutex mutex;
  std::map<std::string, Transport> transports;
  std::map<std::string, Producer> producers;
  std::vector<Consumer> consumers;
  std::map<ConnectionId, std::string> peers;                 // connection -> the user it stands for
  std::map<std::string, std::string> failures;               // action -> message
  std::vector<std::pair<std::string, std::size_t>> ignored;  // (action, join order) left unanswered once
  double loss = 0, reorder = 0;
  int counter = 0;
  std::uint64_t forwarded = 0;
  std::atomic<bool> stop{false};
  std::thread media;

  std::string next_id(const char* prefix) { return prefix + std::to_string(++counter); }

  void reply(ConnectionId id, const json& request, json message) {
    if (request.contains("session_id")) message["session_id"] = request["session_id"];
    server->send_text(id, message.dump());
  }

  json create_transport(ConnectionId connection, const json& request) {
    auto rtc =
        rtc::Rtc::create(voice::voice_config(kOpusPayloadType), std::chrono::steady_clock::now()).value();
    auto endpoint = std::make_unique<testing::RtcEndpoint>(std::move(rtc));
    endpoint->impair(loss, reorder, static_cast<unsigned>(counter + 1));
    rtc::Rtc& r = endpoint->rtc();
    // Like a real forwarding unit: an ICE-lite agent that only answers checks.
    r.set_ice_lite(true);
    (void)r.add_local_candidate(rtc::host_candidate(endpoint->address()));
    (void)r.start_dtls(/*active=*/false);
    Transport t;
    t.id = next_id("t");
    t.session_id = request.value("session_id", "");
    t.connection = connection;
    json created = {{"action", "transport_created"},
                    {"id", t.id},
                    {"ice_parameters",
                     {{"usernameFragment", r.local_credentials().ufrag},
                      {"password", r.local_credentials().pwd},
                      {"iceLite", true}}},
                    {"ice_candidates", json::array({{{"foundation", "udpcandidate"},
                                                     {"ip", endpoint->address().ip_string()},
                                                     {"port", endpoint->address().port},
                                                     {"priority", 1076302079},
                                                     {"protocol", "udp"},
                                                     {"type", "host"}}})},
                    {"dtls_parameters",
                     {{"role", "auto"},
                      {"fingerprints",
                       json::array({{{"algorithm", "sha-256"},
                                     {"value", rtc::fingerprint_text(r.local_fingerprint().digest)}}})}}}};
    t.endpoint = std::move(endpoint);
    transports[t.id] = std::move(t);
    return created;
  }

  void on_text(ConnectionId connection, const std::string& text) {
    json request = json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("action")) return;
    std::string action = request["action"].get<std::string>();
    std::lock_guard lock(mutex);
    if (auto f = failures.find(action); f != failures.end()) {
      reply(connection, request, {{"action", "error"}, {"message", f->second}});
      failures.erase(f);
      return;
    }
    if (auto peer = peers.find(connection); peer != peers.end()) {
      // Connections are numbered in the order they opened, so the map's order is the join order.
      const auto joined = static_cast<std::size_t>(std::distance(peers.begin(), peer));
      auto ignore = std::ranges::find(ignored, std::pair<std::string, std::size_t>{action, joined});
      if (ignore != ignored.end()) {
        ignored.erase(ignore);
        return;
      }
    }
    if (action == "join_voice") {
      peers[connection] = "user" + std::to_string(connection);
      json list = json::array();
      for (const auto& [id, p] : producers)
        list.push_back({{"producer_id", id}, {"peer_id", p.peer_id}, {"kind", "audio"}});
      reply(connection, request, {{"action", "joined_voice"}, {"producers", list}});
    } else if (action == "get_rtp_capabilities") {
      json codec = {{"kind", "audio"},
                    {"mimeType", "audio/opus"},
                    {"preferredPayloadType", kOpusPayloadType},
                    {"clockRate", 48000},
                    {"channels", 2}};
      json capabilities = {{"codecs", json::array({codec})}};
      reply(connection, request, {{"action", "rtp_capabilities"}, {"capabilities", capabilities}});
    } else if (action == "create_send_transport" || action == "create_recv_transport") {
      reply(connection, request, create_transport(connection, request));
    } else if (action == "connect_transport") {
      auto t = transports.find(request.value("transport_id", ""));
      if (t == transports.end())
        return reply(connection, request, {{"action", "error"}, {"message", "no such transport"}});
      // The client is the DTLS client; only the certificate it announced is accepted.
      const json& dtls = request["dtls_parameters"];
      for (const auto& f : dtls.value("fingerprints", json::array()))
        if (f.value("algorithm", "") == "sha-256")
          t->second.endpoint->rtc().set_remote_fingerprint(
              {"sha-256", voice::fingerprint_digest(f.value("value", ""))});
      reply(connection, request, {{"action", "transport_connected"}, {"transport_id", t->first}});
    } else if (action == "produce") {
      auto t = transports.find(request.value("transport_id", ""));
      if (t == transports.end())
        return reply(connection, request, {{"action", "error"}, {"message", "no such transport"}});
      Producer p;
      p.id = next_id("p");
      p.peer_id = peers[connection];
      p.transport_id = t->first;
      p.ssrc = request["rtp_parameters"]["encodings"][0]["ssrc"].get<std::uint32_t>();
      rtc::Rtc& r = t->second.endpoint->rtc();
      std::string mid = "in" + p.id;
      r.declare_media(mid, rtc::MediaKind::audio);
      (void)r.expect_receive_stream(mid, p.ssrc, false);
      producers[p.id] = p;
      reply(connection, request, {{"action", "produced"}, {"id", p.id}});
      json event = {{"event", "new_producer"},
                    {"producer_id", p.id},
                    {"peer_id", p.peer_id},
                    {"channel_id", request.value("channel_id", "c1")},
                    {"kind", "audio"}};
      for (const auto& [other, user] : peers)
        if (other != connection) server->send_text(other, event.dump());
    } else if (action == "consume") {
      auto t = transports.find(request.value("transport_id", ""));
      auto p = producers.find(request.value("producer_id", ""));
      if (t == transports.end() || p == producers.end())
        return reply(connection, request, {{"action", "error"}, {"message", "cannot consume"}});
      Consumer c;
      c.id = next_id("c");
      c.producer_id = p->first;
      c.transport_id = t->first;
      c.mid = "out" + c.id;
      c.ssrc = 0x50000000u + static_cast<std::uint32_t>(counter);
      rtc::Rtc& r = t->second.endpoint->rtc();
      r.declare_media(c.mid, rtc::MediaKind::audio);
      (void)r.declare_send_stream(c.mid, c.ssrc);
      consumers.push_back(c);
      reply(connection, request,
            {{"action", "consumed"},
             {"id", c.id},
             {"producer_id", c.producer_id},
             {"rtp_parameters",
              {{"codecs", json::array({{{"mimeType", "audio/opus"},
                                        {"payloadType", kOpusPayloadType},
                                        {"clockRate", 48000},
                                        {"channels", 2}}})},
               {"encodings", json::array({{{"ssrc", c.ssrc}}})},
               {"mid", c.mid}}}});
    }
  }

  void on_close(ConnectionId connection) {
    std::lock_guard lock(mutex);
    auto peer = peers.find(connection);
    if (peer == peers.end()) return;
    json event = {{"event", "peer_left"}, {"peer_id", peer->second}, {"channel_id", "c1"}};
    peers.erase(peer);
    for (const auto& [other, user] : peers) server->send_text(other, event.dump());
  }

  void run_media() {
    while (!stop) {
      {
        std::lock_guard lock(mutex);
        for (auto& [id, t] : transports) {
          t.endpoint->pump();
          auto& events = t.endpoint->events;
          for (auto& e : events) {
            if (std::holds_alternative<rtc::rtc_event::Connected>(e)) t.connected = true;
            if (std::holds_alternative<rtc::rtc_event::Failed>(e)) t.failed = true;
            if (auto* m = std::get_if<rtc::rtc_event::Media>(&e)) forward(*m);
          }
          events.clear();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void forward(const rtc::rtc_event::Media& media) {
    for (const auto& [pid, p] : producers) {
      if (p.ssrc != media.ssrc) continue;
      for (const auto& c : consumers) {
        if (c.producer_id != pid) continue;
        auto t = transports.find(c.transport_id);
        if (t == transports.end()) continue;
        if (t->second.endpoint->rtc().send_rtp(c.mid, media.payload_type, media.sequence, media.timestamp,
                                               std::chrono::system_clock::now(), media.payload, media.marker))
          ++forwarded;
      }
    }
  }
};

FakeSfu::FakeSfu(FakeServer& server) : state_(std::make_shared<State>()) {
  state_->server = &server;
  WsEndpoint endpoint;
  std::weak_ptr<State> weak = state_;
  endpoint.on_text = [weak](ConnectionId id, const std::string& text) {
    if (auto s = weak.lock()) s->on_text(id, text);
  };
  endpoint.on_close = [weak](ConnectionId id) {
    if (auto s = weak.lock()) s->on_close(id);
  };
  server.websocket("/ws", std::move(endpoint));
  state_->media = std::thread([s = state_.get()] { s->run_media(); });
}

FakeSfu::~FakeSfu() {
  state_->stop = true;
  state_->media.join();
}

void FakeSfu::fail_next(std::string action, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->failures[std::move(action)] = std::move(message);
}

void FakeSfu::ignore_next(std::string action, std::size_t joined) {
  std::lock_guard lock(state_->mutex);
  state_->ignored.emplace_back(std::move(action), joined);
}

void FakeSfu::push(const json& message) {
  std::lock_guard lock(state_->mutex);
  for (const auto& [connection, user] : state_->peers) state_->server->send_text(connection, message.dump());
}

void FakeSfu::impair(double loss, double reorder) {
  std::lock_guard lock(state_->mutex);
  state_->loss = loss;
  state_->reorder = reorder;
  for (auto& [id, t] : state_->transports) t.endpoint->impair(loss, reorder, 99);
}

std::uint64_t FakeSfu::forwarded() const {
  std::lock_guard lock(state_->mutex);
  return state_->forwarded;
}

std::size_t FakeSfu::connected_transports() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& [id, t] : state_->transports) n += t.connected;
  return n;
}

std::size_t FakeSfu::failed_transports() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& [id, t] : state_->transports) n += t.failed;
  return n;
}

}  // namespace kestrune::testing
