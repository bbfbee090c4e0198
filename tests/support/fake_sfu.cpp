/*
 * Acts as a small selective forwarding unit for tests: JSON requests create transports, producers
 * and consumers, and RTP from one client is sent on to those consuming it. Requests arrive through
 * the websocket callbacks or through handle_text, and both end in State::handle. A media thread
 * polls the transports, forwards packets and keyframe requests, and plays the speakers. Both sides
 * share State under one non-recursive mutex, so its inner helpers expect the caller to hold it.
 * The FakeServer must outlive this object, as State keeps a plain pointer to it.
 */
#include "support/fake_sfu.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rtc/rtc.hpp"
#include "screenshare/share_rtc.hpp"
#include "support/rtc_endpoint.hpp"
#include "voice/voice_transport.hpp"

namespace kestrune::testing {

using nlohmann::json;

namespace {
// Has to agree with the 960 that speak adds to the timestamp: 20 ms at Opus's 48 kHz RTP clock is
// 0.020 * 48000 = 960.
constexpr std::chrono::milliseconds kSpeakerFrame{20};
}  // namespace

// The websocket callbacks hold this weakly and the media thread uses a plain pointer, so the
// thread must be joined before the state goes.
struct FakeSfu::State {
  struct Transport {
    std::string id;
    std::string session_id;
    // Used as the channel of a producer whose connection has not joined a call.
    std::string channel_id;  // as the create request named it
    ConnectionId connection = 0;
    std::unique_ptr<testing::RtcEndpoint> endpoint;
    // Both flags are set by pump and never cleared, so they tell what has happened to the
    // transport, not how it is now.
    bool connected = false;
    bool failed = false;
  };
  struct Producer {
    std::string id;
    std::string peer_id;
    std::string channel_id;
    // The empty id matches no transport, which is how speakers drop out of keyframe requests, the
    // pump on close and producer_ids.
    std::string transport_id;  // empty for a speaker
    std::string mid;           // the section its packets arrive on
    std::uint32_t ssrc = 0;
    std::string kind = "audio";
  };
  // A producer without a client: its frames go out every 20 ms, looped.
  struct Speaker {
    std::string producer_id;
    std::vector<std::string> frames;
    std::size_t next = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    // Starts at the time of creation, so the first frame goes out on the next pass of the media
    // thread.
    std::chrono::steady_clock::time_point due = std::chrono::steady_clock::now();
  };
  struct Peer {
    std::string user;
    std::string channel_id;
  };
  struct Consumer {
    std::string id;
    std::string producer_id;
    std::string transport_id;
    std::string mid;
    std::uint32_t ssrc = 0;
    std::optional<std::uint32_t> rtx_ssrc;  // video only
  };

  FakeServer* server = nullptr;
  mutable std::mutex mutex;
  std::map<std::string, Transport> transports;
  // Keyed by id, so iteration follows string order, with p10 before p2; producer_ids sorts by
  // number for that reason.
  std::map<std::string, Producer> producers;
  std::vector<Consumer> consumers;
  // Holds connections that have joined; one that only carries a share has no entry here.
  std::map<ConnectionId, Peer> peers;  // connection -> the member in a call
  std::vector<Speaker> speakers;
  // One pending failure per action: a second fail_next for the same action replaces the message.
  std::map<std::string, std::string> failures;                                // action -> message
  std::map<std::string, std::pair<std::size_t, std::string>> later_failures;  // action -> (skip, message)
  // Unlike the failures this may hold equal entries, and each of them swallows one request.
  std::vector<std::pair<std::string, std::size_t>> ignored;  // (action, join order) left unanswered once
  double loss = 0, reorder = 0;
  int counter = 0;
  std::uint64_t forwarded = 0;
  Counters counts;
  std::vector<json> requests;  // every request, in order
  bool offer_opus = true, offer_h264 = true;
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::thread media;

  // Transports, producers and consumers draw on one counter, so numbers are unique across kinds
  // but have gaps within each: t1, t2, p3, c4.
  std::string next_id(const char* prefix) { return prefix + std::to_string(++counter); }

  // Echoes the request's session_id if it has one, so the client can match the answer to its
  // session.
  void reply(ConnectionId id, const json& request, json message) {
    if (request.contains("session_id")) message["session_id"] = request["session_id"];
    server->send_text(id, message.dump());
  }

  // Builds the endpoint, starts its passive DTLS side and returns the transport_created answer
  // with the ICE and DTLS parameters the client needs. The caller sends it, after the transport is
  // already stored.
  json create_transport(ConnectionId connection, const json& request) {
    // One configuration serves both: voice sections are audio (Opus), a
    // share's video section is H.264 with RTX towards its consumers.
    auto rtc =
        rtc::Rtc::create(screenshare::rtc::share_config(kH264PayloadType, kRtxPayloadType, kOpusPayloadType),
                         std::chrono::steady_clock::now())
            .value();
    auto endpoint = std::make_unique<testing::RtcEndpoint>(std::move(rtc));
    // Applies the loss and reordering in force now, so impair also covers transports created after
    // it.
    endpoint->impair(loss, reorder, static_cast<unsigned>(counter + 1));
    // Refers to the object inside the endpoint, so it stays valid when the unique_ptr moves into t
    // below.
    rtc::Rtc& r = endpoint->rtc();
    // Like a real forwarding unit: an ICE-lite agent that only answers checks.
    r.set_ice_lite(true);
    (void)r.add_local_candidate(rtc::host_candidate(endpoint->address()));
    (void)r.start_dtls(/*active=*/false);
    Transport t;
    t.id = next_id("t");
    t.session_id = request.value("session_id", "");
    t.channel_id = request.value("channel_id", "");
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
    // std::move is just a cast here: the key is copied from t.id before the move assignment
    // empties it.
    transports[t.id] = std::move(t);
    return created;
  }

  static bool is_voice_action(std::string_view action) {
    for (std::string_view known :
         {"join_voice", "get_rtp_capabilities", "create_send_transport", "create_recv_transport",
          "connect_transport", "produce", "consume", "leave_voice", "close_producer"})
      if (action == known) return true;
    return false;
  }

  // Every other member of the connection's call.
  template <class F>
  void each_other(ConnectionId connection, const std::string& channel_id, F f) const {
    for (const auto& [other, peer] : peers)
      if (other != connection && peer.channel_id == channel_id) f(other);
  }

  // Parsing without exceptions turns malformed text into a discarded value, which fails is_object,
  // so it is ignored without an answer. The member's name is made from the connection number.
  void on_text(ConnectionId connection, const std::string& text) {
    json request = json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("action") || !request["action"].is_string()) return;
    handle(connection, "user" + std::to_string(connection), request);
  }

  // Records the request, lets the scripted failures and silences act on it, and then carries it
  // out. Since recording comes first, requests() also returns those that were failed or ignored.
  // The lock is held throughout, so the media thread sees a request's effects all at once.
  void handle(ConnectionId connection, std::string_view name, const json& request) {
    std::string action = request["action"].get<std::string>();
    std::lock_guard lock(mutex);
    requests.push_back(request);
    // Checked before later_failures, so a request failed here doesn't use up one of the skips
    // there.
    if (auto f = failures.find(action); f != failures.end()) {
      reply(connection, request, {{"action", "error"}, {"message", f->second}});
      failures.erase(f);
      return;
    }
    // The count is compared before it drops. With skip 2, the requests see 2, 1 and 0: two pass
    // and the third gets the error, after which the entry is erased.
    if (auto f = later_failures.find(action); f != later_failures.end() && f->second.first-- == 0) {
      reply(connection, request, {{"action", "error"}, {"message", f->second.second}});
      later_failures.erase(f);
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
    // Also reaches connections outside any call, such as one sending its first join_voice, which
    // has no position yet.
    if (auto ignore = std::ranges::find(ignored, std::pair<std::string, std::size_t>{action, kAnyone});
        ignore != ignored.end()) {
      ignored.erase(ignore);
      return;
    }
    if (action == "join_voice") {
      const std::string channel_id = request.value("channel_id", "c1");
      // Joining another channel leaves the old one first, taking the member's transports along.
      // Joining the same channel again keeps them.
      if (auto before = peers.find(connection);
          before != peers.end() && before->second.channel_id != channel_id)
        leave(connection);
      peers[connection] = Peer{std::string(name), channel_id};
      // Tells the newcomer about streams already running, speakers included; later ones are
      // announced by new_producer.
      json list = json::array();
      for (const auto& [id, p] : producers)
        if (p.channel_id == channel_id)
          list.push_back({{"producer_id", id}, {"peer_id", p.peer_id}, {"kind", p.kind}});
      reply(connection, request, {{"action", "joined_voice"}, {"producers", list}});
    } else if (action == "get_rtp_capabilities") {
      json codec = {{"kind", "audio"},
                    {"mimeType", "audio/opus"},
                    {"preferredPayloadType", kOpusPayloadType},
                    {"clockRate", 48000},
                    {"channels", 2}};
      json h264 = {
          {"kind", "video"},
          {"mimeType", "video/H264"},
          {"preferredPayloadType", kH264PayloadType},
          {"clockRate", 90000},
          {"parameters", {{"packetization-mode", 1}, {"profile-level-id", "42e01f"}}},
          {"rtcpFeedback", json::array({{{"type", "nack"}}, {{"type", "nack"}, {"parameter", "pli"}}})}};
      json rtx = {{"kind", "video"},
                  {"mimeType", "video/rtx"},
                  {"preferredPayloadType", kRtxPayloadType},
                  {"clockRate", 90000},
                  {"parameters", {{"apt", kH264PayloadType}}}};
      json list = json::array({codec});
      // RTX is listed together with H.264 because its apt parameter refers to that payload type.
      if (offer_h264) {
        list.push_back(h264);
        list.push_back(rtx);
      }
      // Opus was put in first, so it is the entry at the front whether or not H.264 follows.
      if (!offer_opus) list.erase(list.begin());
      json capabilities = {{"codecs", list}};
      reply(connection, request, {{"action", "rtp_capabilities"}, {"capabilities", capabilities}});
    } else if (action == "create_send_transport" || action == "create_recv_transport") {
      reply(connection, request, create_transport(connection, request));
    } else if (action == "connect_transport") {
      auto t = transports.find(request.value("transport_id", ""));
      if (t == transports.end())
        return reply(connection, request, {{"action", "error"}, {"message", "no such transport"}});
      // The client is the DTLS client; only the certificate it announced is accepted.
      const json& dtls = request["dtls_parameters"];
      // Fingerprints under other hash algorithms are skipped, as the digest is handed on as
      // SHA-256.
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
      // A share's transport belongs to no joined member: it names its channel itself.
      auto peer = peers.find(connection);
      p.peer_id = peer != peers.end() ? peer->second.user : "user" + std::to_string(connection);
      p.channel_id = peer != peers.end() ? peer->second.channel_id : t->second.channel_id;
      p.transport_id = t->first;
      // Any kind other than video counts as audio.
      p.kind = request.value("kind", "audio") == "video" ? "video" : "audio";
      p.ssrc = request["rtp_parameters"]["encodings"][0]["ssrc"].get<std::uint32_t>();
      rtc::Rtc& r = t->second.endpoint->rtc();
      // Made from the producer id, so p3 gets inp3. Two producers that pick the same SSRC still
      // differ in mid, and forward compares both.
      p.mid = "in" + p.id;
      r.declare_media(p.mid, p.kind == "video" ? rtc::MediaKind::video : rtc::MediaKind::audio);
      (void)r.expect_receive_stream(p.mid, p.ssrc, false);
      producers[p.id] = p;
      reply(connection, request, {{"action", "produced"}, {"id", p.id}});
      json event = {{"event", "new_producer"},
                    {"producer_id", p.id},
                    {"peer_id", p.peer_id},
                    {"channel_id", p.channel_id},
                    {"kind", p.kind}};
      // The sender already has its answer and is left out. For a share, which has no peer entry,
      // the whole channel is told, including the same user's voice connection.
      each_other(connection, p.channel_id,
                 [&](ConnectionId other) { server->send_text(other, event.dump()); });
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
      // The counter was just raised for the id, so each consumer gets its own SSRC: c7 has
      // 0x50000007 and, for video, RTX on 0x51000007.
      c.ssrc = 0x50000000u + static_cast<std::uint32_t>(counter);
      rtc::Rtc& r = t->second.endpoint->rtc();
      const bool video = p->second.kind == "video";
      // The default for audio; the video branch replaces the list with H.264 and its RTX.
      json codecs = json::array({{{"mimeType", "audio/opus"},
                                  {"payloadType", kOpusPayloadType},
                                  {"clockRate", 48000},
                                  {"channels", 2}}});
      json encoding = {{"ssrc", c.ssrc}};
      if (video) {
        // Video leaves with retransmission on NACK from its own RTX stream.
        c.rtx_ssrc = c.ssrc + 0x01000000u;
        r.declare_media(c.mid, rtc::MediaKind::video);
        (void)r.declare_send_stream(c.mid, c.ssrc, c.rtx_ssrc);
        codecs = json::array({{{"mimeType", "video/H264"},
                               {"payloadType", kH264PayloadType},
                               {"clockRate", 90000},
                               {"parameters", {{"packetization-mode", 1}, {"profile-level-id", "42e01f"}}},
                               {"rtcpFeedback", json::array({{{"type", "nack"}},
                                                             {{"type", "nack"}, {"parameter", "pli"}},
                                                             {{"type", "ccm"}, {"parameter", "fir"}}})}},
                              {{"mimeType", "video/rtx"},
                               {"payloadType", kRtxPayloadType},
                               {"clockRate", 90000},
                               {"parameters", {{"apt", kH264PayloadType}}}}});
        encoding["rtx"] = {{"ssrc", *c.rtx_ssrc}};
      } else {
        r.declare_media(c.mid, rtc::MediaKind::audio);
        (void)r.declare_send_stream(c.mid, c.ssrc);
      }
      consumers.push_back(c);
      reply(
          connection, request,
          {{"action", "consumed"},
           {"id", c.id},
           {"producer_id", c.producer_id},
           {"kind", p->second.kind},
           {"rtp_parameters", {{"codecs", codecs}, {"encodings", json::array({encoding})}, {"mid", c.mid}}}});
    } else if (action == "leave_voice") {
      // Has no answer, and neither has close_producer; an unknown producer id there does nothing.
      leave(connection);
    } else if (action == "close_producer") {
      const std::string id = request.value("producer_id", "");
      if (auto p = producers.find(id); p != producers.end()) {
        // As a real unit does: the others stop listing the stream.
        json event = {{"event", "producer_closed"},
                      {"producer_id", id},
                      {"peer_id", p->second.peer_id},
                      {"channel_id", p->second.channel_id}};
        each_other(connection, p->second.channel_id,
                   [&](ConnectionId other) { server->send_text(other, event.dump()); });
        // What reached the unit before the close goes out first, as a unit
        // that reads its socket in arrival order forwards it: the media
        // thread may not have read it yet, and a close on the signalling
        // thread must not overtake it.
        if (auto t = transports.find(p->second.transport_id); t != transports.end())
          pump(t->first, t->second);
        // Producer and consumers must survive until the pump above is done, since forward looks up
        // both to deliver the last packets.
        producers.erase(p);
        counts.closed_producers.push_back(id);
        // A closed speaker stays in the speakers list, but without consumers its frames go
        // nowhere.
        std::erase_if(consumers, [&](const Consumer& c) { return c.producer_id == id; });
      }
    }
  }

  void on_close(ConnectionId connection) {
    std::lock_guard lock(mutex);
    leave(connection);
  }

  // The member of the connection leaves its call; the others are told. Its
  // producers and transports go with it.
  void leave(ConnectionId connection) {
    auto peer = peers.find(connection);
    if (peer == peers.end()) return;
    // Copied because the erase below destroys the map's entry while the event still needs its
    // names.
    const Peer gone = peer->second;
    peers.erase(peer);
    json event = {{"event", "peer_left"}, {"peer_id", gone.user}, {"channel_id", gone.channel_id}};
    each_other(connection, gone.channel_id,
               [&](ConnectionId other) { server->send_text(other, event.dump()); });
    // Consumers and producers find their connection through the transport, so transports have to
    // be erased last.
    std::erase_if(consumers, [&](const Consumer& c) {
      auto t = transports.find(c.transport_id);
      return t != transports.end() && t->second.connection == connection;
    });
    std::erase_if(producers, [&](const auto& entry) {
      auto t = transports.find(entry.second.transport_id);
      return t != transports.end() && t->second.connection == connection;
    });
    std::erase_if(transports, [&](const auto& entry) { return entry.second.connection == connection; });
  }

  // One transport's datagrams read and handled: media forwarded, keyframe
  // requests passed on.
  void pump(const std::string& id, Transport& t) {
    t.endpoint->pump();
    auto& events = t.endpoint->events;
    for (auto& e : events) {
      if (std::holds_alternative<rtc::rtc_event::Connected>(e)) t.connected = true;
      if (std::holds_alternative<rtc::rtc_event::Failed>(e)) t.failed = true;
      if (auto* m = std::get_if<rtc::rtc_event::Media>(&e)) forward(*m);
      if (auto* k = std::get_if<rtc::rtc_event::KeyframeRequest>(&e)) ask_producer(id, *k);
    }
    // The endpoint's list is emptied here, or the next pass would forward the same packets again.
    events.clear();
  }

  void run_media() {
    while (!stop) {
      if (!paused) {
        // Locked for one pass and released before the sleep, so that requests get their turn.
        std::lock_guard lock(mutex);
        for (auto& [id, t] : transports) pump(id, t);
        speak();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The speakers' frames that are due, to each consumer of theirs.
  void speak() {
    const auto now = std::chrono::steady_clock::now();
    for (Speaker& speaker : speakers) {
      // The empty check also guards the indexing and the modulo below.
      if (now < speaker.due || speaker.frames.empty()) continue;
      // After a stall the speaker picks up from now rather than bursting.
      speaker.due = std::max(speaker.due + kSpeakerFrame, now);
      const std::string& frame = speaker.frames[speaker.next];
      speaker.next = (speaker.next + 1) % speaker.frames.size();
      // Advances even when nobody consumes the speaker, so a late consumer joins a running stream.
      // The 16-bit sequence wraps to 0 after 65535, as RTP expects.
      ++speaker.sequence;
      speaker.timestamp += 960;
      const std::span<const std::uint8_t> payload(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                                  frame.size());
      for (const auto& c : consumers) {
        if (c.producer_id != speaker.producer_id) continue;
        auto t = transports.find(c.transport_id);
        if (t == transports.end()) continue;
        if (t->second.endpoint->rtc().send_rtp(c.mid, kOpusPayloadType, speaker.sequence, speaker.timestamp,
                                               std::chrono::system_clock::now(), payload, false))
          ++forwarded;
      }
    }
  }

  // A consumer's PLI or FIR goes on to the producer of what it consumes.
  void ask_producer(const std::string& transport_id, const rtc::rtc_event::KeyframeRequest& request) {
    for (const auto& c : consumers) {
      if (c.transport_id != transport_id || c.ssrc != request.ssrc) continue;
      auto p = producers.find(c.producer_id);
      if (p == producers.end()) continue;
      auto t = transports.find(p->second.transport_id);
      if (t == transports.end()) continue;
      if (t->second.endpoint->rtc().request_keyframe(p->second.ssrc, request.full))
        ++(request.full ? counts.firs : counts.plis);
    }
  }

  // Payload type, sequence, timestamp and marker pass unchanged, and the consumer's mid selects
  // the outgoing stream. A packet is counted once as received and once per successful send: with
  // three consumers, 1 received and up to 3 forwarded.
  void forward(const rtc::rtc_event::Media& media) {
    for (const auto& [pid, p] : producers) {
      if (p.ssrc != media.ssrc || p.mid != media.mid) continue;
      ++(p.kind == "video" ? counts.video_received : counts.audio_received);
      for (const auto& c : consumers) {
        if (c.producer_id != pid) continue;
        auto t = transports.find(c.transport_id);
        if (t == transports.end()) continue;
        if (t->second.endpoint->rtc().send_rtp(c.mid, media.payload_type, media.sequence, media.timestamp,
                                               std::chrono::system_clock::now(), media.payload,
                                               media.marker)) {
          ++forwarded;
          ++(p.kind == "video" ? counts.video_forwarded : counts.audio_forwarded);
        }
      }
    }
  }
};

FakeSfu::FakeSfu(FakeServer& server) : FakeSfu(server, Options{}) {}

FakeSfu::FakeSfu(FakeServer& server, Options options) : state_(std::make_shared<State>()) {
  state_->server = &server;
  // Without its own socket the object registers nothing, and the owner of the socket passes
  // messages to handle_text and handle_close.
  if (options.own_socket) {
    WsEndpoint endpoint;
    // The server keeps these callbacks, so they hold the state weakly and do nothing once the
    // FakeSfu is gone.
    std::weak_ptr<State> weak = state_;
    endpoint.on_text = [weak](ConnectionId id, const std::string& text) {
      if (auto s = weak.lock()) s->on_text(id, text);
    };
    endpoint.on_close = [weak](ConnectionId id) {
      if (auto s = weak.lock()) s->on_close(id);
    };
    server.websocket("/ws", std::move(endpoint));
  }
  // Started last, when the server pointer is already in place.
  state_->media = std::thread([s = state_.get()] { s->run_media(); });
}

// The join must finish before state_ is released; the thread notices stop after its current pass
// and sleep.
FakeSfu::~FakeSfu() {
  state_->stop = true;
  state_->media.join();
}

// Returns false for messages that are not voice requests, leaving them to the caller. True means
// the request was taken, even if it was failed or ignored.
bool FakeSfu::handle_text(ConnectionId connection, std::string_view peer_id, const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("action") || !message["action"].is_string() ||
      !State::is_voice_action(message["action"].get<std::string>()))
    return false;
  state_->handle(connection, peer_id, message);
  return true;
}

void FakeSfu::handle_close(ConnectionId connection) { state_->on_close(connection); }

// Sends no new_producer event: members who join later find the speaker in their joined_voice list,
// others need the returned id.
std::string FakeSfu::add_speaker(std::string peer_id, std::string channel_id,
                                 std::vector<std::string> opus_frames) {
  std::lock_guard lock(state_->mutex);
  State::Producer p;
  p.id = state_->next_id("p");
  p.peer_id = std::move(peer_id);
  p.channel_id = std::move(channel_id);
  state_->producers[p.id] = p;
  state_->speakers.push_back(State::Speaker{.producer_id = p.id, .frames = std::move(opus_frames)});
  return p.id;
}

void FakeSfu::fail_next(std::string action, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->failures[std::move(action)] = std::move(message);
}

// A skip of 0 fails the very next request for the action.
void FakeSfu::fail_after(std::string action, std::size_t skip, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->later_failures[std::move(action)] = {skip, std::move(message)};
}

// `joined` is a position in join order counted from 0, or kAnyone for whichever connection asks
// next.
void FakeSfu::ignore_next(std::string action, std::size_t joined) {
  std::lock_guard lock(state_->mutex);
  state_->ignored.emplace_back(std::move(action), joined);
}

// Goes to the members of all channels, but not to connections that have joined none.
void FakeSfu::push(const json& message) {
  std::lock_guard lock(state_->mutex);
  for (const auto& [connection, peer] : state_->peers) state_->server->send_text(connection, message.dump());
}

// Stores the values for transports yet to come and applies them to those that exist.
void FakeSfu::impair(double loss, double reorder) {
  std::lock_guard lock(state_->mutex);
  state_->loss = loss;
  state_->reorder = reorder;
  for (auto& [id, t] : state_->transports) t.endpoint->impair(loss, reorder, 99);
}

// The flag is atomic, so no lock is taken and a pass already running still finishes. While paused,
// speakers stand still and datagrams wait in the sockets unless a close_producer pumps them.
void FakeSfu::pause_media(bool paused) { state_->paused = paused; }

// Affects later get_rtp_capabilities answers; produce and consume don't check it.
void FakeSfu::offer_codecs(bool opus, bool h264) {
  std::lock_guard lock(state_->mutex);
  state_->offer_opus = opus;
  state_->offer_h264 = h264;
}

std::vector<nlohmann::json> FakeSfu::requests(std::string_view action) const {
  std::lock_guard lock(state_->mutex);
  std::vector<json> out;
  for (const auto& r : state_->requests)
    if (r.value("action", "") == action) out.push_back(r);
  return out;
}

std::vector<std::string> FakeSfu::producer_ids(std::string_view kind) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::pair<int, std::string>> numbered;  // ids are "p" and a rising number
  // Speakers are left out by their empty transport id. Sorting by the number gives creation order,
  // p2 before p10.
  for (const auto& [id, p] : state_->producers)
    if (p.kind == kind && !p.transport_id.empty()) numbered.emplace_back(std::stoi(id.substr(1)), id);
  std::ranges::sort(numbered);
  std::vector<std::string> out;
  for (auto& [n, id] : numbered) out.push_back(std::move(id));
  return out;
}

FakeSfu::Counters FakeSfu::counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->counts;
}

// Includes speaker frames, which the audio and video figures in counters() leave out.
std::uint64_t FakeSfu::forwarded() const {
  std::lock_guard lock(state_->mutex);
  return state_->forwarded;
}

std::size_t FakeSfu::connected_transports() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  // Adds a bool as 0 or 1. A transport that connected and later failed counts here and in
  // failed_transports.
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
