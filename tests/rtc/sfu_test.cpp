// Two clients join a voice channel through the fake forwarding unit: the
// signalling helpers over "/ws", our transports built from its replies, and
// Opus from libopus (an encoder and decoder we did not write) carried both
// ways, also under loss and reordering.

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <numbers>

#include "net/websocket.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rtc/rtc.hpp"
#include "session/ws_socket.hpp"
#include "support/fake_sfu.hpp"
#include "support/rtc_endpoint.hpp"
#include "voice/voice_signalling.hpp"
#include "voice/voice_transport.hpp"

namespace kestrune::rtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace kestrune::voice;

// One client: its websocket, inbox, stop signal and two transports.
struct Client {
  std::string session_id;
  rt::Sender<json> inbox_tx;
  SignalInbox inbox;
  rt::OneshotSender<> stop_tx;
  StopSignal stop;
  // Messages that arrive while a wait is looking for something else are kept here;
  // consume_announced() goes through them later.
  Backlog backlog;
  // Empty until open() has a socket, so open() must come before the first send().
  std::optional<OutgoingQueue> out;
  std::vector<rt::JoinHandle<void>> tasks;
  testing::RtcEndpoint send_ep, recv_ep;
  std::string send_id, recv_id;
  // join() sets this and payload_type before the first connect(), which builds the transport from
  // both.
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  json capabilities;
  std::string producer_id;
  std::map<std::uint32_t, std::string> consumed;  // ssrc -> producer
  bool announce_wrong_fingerprint = false;

  Client(std::string id, std::pair<rt::Sender<json>, SignalInbox> in,
         std::pair<rt::OneshotSender<>, StopSignal> st)
      : session_id(std::move(id)),
        inbox_tx(std::move(in.first)),
        inbox(std::move(in.second)),
        stop_tx(std::move(st.first)),
        stop(std::move(st.second)) {}
  static std::unique_ptr<Client> make(std::string session_id) {
    return std::make_unique<Client>(std::move(session_id), rt::unbounded<json>(), rt::oneshot<>());
  }
  // Adds the session id to each request, so callers leave it out.
  void send(json request) {
    request["session_id"] = session_id;
    send_ws(out, std::move(request));
  }
};

rt::Task<void> read_frames(std::shared_ptr<session::Socket> socket, rt::Sender<json> inbox) {
  // Ends when the socket yields no more frames. With exceptions turned off, text that is not JSON
  // becomes a discarded value and is still passed to the inbox.
  while (auto frame = co_await socket->next())
    if (frame->kind == session::Frame::Kind::Text) inbox.send(json::parse(frame->data, nullptr, false));
}

rt::Task<void> write_frames(std::shared_ptr<session::Socket> socket, rt::Receiver<std::string> out) {
  while (auto text = co_await out.recv()) co_await socket->send_text(std::move(*text));
}

rt::Task<Result<void>> open(Client& c, std::string url) {
  auto request = net::make_ws_request(std::move(url));
  if (!request) co_return std::unexpected(request.error());
  auto socket = co_await session::open(std::move(*request), net::WsConnector{});
  if (!socket) co_return fail(socket.error().text);
  // The reader and writer tasks share the socket, and whichever finishes last releases it.
  auto shared = std::make_shared<session::Socket>(std::move(*socket));
  auto [tx, rx] = rt::unbounded<std::string>();
  c.out.emplace(std::move(tx));
  c.tasks.push_back(rt::spawn(read_frames(shared, c.inbox_tx)));
  c.tasks.push_back(rt::spawn(write_frames(shared, std::move(rx))));
  co_return Result<void>();
}

// Expects the create request to have been sent already, as the first message it takes is the reply
// describing the transport. The id is stored in the caller's field before the handshake data goes
// out, so it stays set even if a later step fails.
rt::Task<Result<void>> connect(Client& c, testing::RtcEndpoint& ep, bool send, std::string& id) {
  auto reply = co_await next_voice_msg(c.inbox, c.stop, c.backlog);
  if (!reply) co_return std::unexpected(reply.error());
  auto transport = extract_transport(std::move(*reply));
  if (!transport) co_return std::unexpected(transport.error());
  id = transport->id;
  auto built = build_rtc(ep.address(), *transport, send ? "a0" : "a1", send, c.ssrc, c.payload_type);
  if (!built) co_return std::unexpected(built.error());
  ep.set_rtc(std::move(*built));
  // The fingerprint belongs to the Rtc just installed, so it can't be announced any earlier.
  Fingerprint announced = ep.rtc().local_fingerprint();
  // Flipping all bits of one byte makes the digest differ whatever its value. Only the announced
  // copy changes; the endpoint keeps its real certificate.
  if (c.announce_wrong_fingerprint) announced.digest[0] ^= 0xFF;
  c.send({{"action", "connect_transport"},
          {"transport_id", id},
          {"dtls_parameters", fingerprint_json(announced)}});
  co_return co_await await_transport_connected(c.inbox, c.stop, c.backlog, id);
}

rt::Task<Result<void>> consume(Client& c, std::string producer) {
  consume_request(c.out, c.session_id, c.recv_id, producer, consumer_capabilities(c.payload_type));
  auto params = co_await await_consumed(c.inbox, c.stop, c.backlog, producer);
  // There are two ways to have no parameters: the wait itself failed, or it ended with an empty
  // optional because there is no consumer.
  if (!params) co_return std::unexpected(params.error());
  if (!*params) co_return fail("no consumer");
  // The mid is numbered by the consumers registered so far: the first is "rx0", which
  // expect_tone() checks, and the next would be "rx1".
  auto ssrc = register_consumer(c.recv_ep.rtc(), "rx" + std::to_string(c.consumed.size()), **params);
  if (!ssrc) co_return fail("no ssrc");
  c.consumed[*ssrc] = producer;
  co_return Result<void>();
}

// The join sequence of a voice session, up to the initial consumes.
rt::Task<Result<void>> join(Client& c, std::string url) {
  if (auto r = co_await open(c, std::move(url)); !r) co_return r;
  c.send({{"action", "join_voice"}, {"channel_id", "c1"}, {"resume", false}});
  auto joined = co_await next_voice_msg(c.inbox, c.stop, c.backlog);
  if (!joined) co_return std::unexpected(joined.error());
  auto* producers = std::get_if<models::voice_msg::JoinedVoice>(&*joined);
  if (producers == nullptr) co_return std::unexpected(unexpected("joined_voice", *joined));
  // Producers already in the channel are only consumed at the end, when a receive transport exists
  // to carry them.
  auto listed = producers->producers;

  c.send({{"action", "get_rtp_capabilities"}, {"channel_id", "c1"}, {"kind", "audio"}});
  auto caps = co_await next_voice_msg(c.inbox, c.stop, c.backlog);
  if (!caps) co_return std::unexpected(caps.error());
  auto* rtp_caps = std::get_if<models::voice_msg::RtpCapabilities>(&*caps);
  if (rtp_caps == nullptr) co_return std::unexpected(unexpected("rtp_capabilities", *caps));
  // The payload type is the server's choice, and it is used both for producing and for the
  // capabilities sent when consuming.
  auto pt = find_payload_type(rtp_caps->capabilities, "audio/opus");
  if (!pt) co_return fail("no Opus codec in server capabilities");
  c.payload_type = static_cast<std::uint8_t>(*pt);

  c.send({{"action", "create_send_transport"}, {"channel_id", "c1"}, {"kind", "audio"}});
  // The last character keeps the two clients apart: "session-a" gives 0x1000 + 9 * 7 + 97 = 4256
  // and "session-b" 4257.
  c.ssrc = 0x1000 + static_cast<std::uint32_t>(c.session_id.size() * 7 + c.session_id.back());
  if (auto r = co_await connect(c, c.send_ep, true, c.send_id); !r) co_return r;
  c.send({{"action", "produce"},
          {"transport_id", c.send_id},
          {"kind", "audio"},
          {"rtp_parameters", produce_params(*pt, c.ssrc)}});
  auto produced = co_await next_voice_msg(c.inbox, c.stop, c.backlog);
  if (!produced) co_return std::unexpected(produced.error());
  auto* p = std::get_if<models::voice_msg::Produced>(&*produced);
  if (p == nullptr) co_return std::unexpected(unexpected("produced", *produced));
  // Kept so that a test can close this producer later.
  c.producer_id = p->id;

  c.send({{"action", "create_recv_transport"}, {"channel_id", "c1"}, {"kind", "audio"}});
  if (auto r = co_await connect(c, c.recv_ep, false, c.recv_id); !r) co_return r;
  for (const auto& producer : listed)
    if (auto r = co_await consume(c, producer.producer_id); !r) co_return r;
  co_return Result<void>();
}

// Consumes the producers that "new_producer" announced meanwhile (they wait in the backlog).
rt::Task<Result<void>> consume_announced(Client& c) {
  Backlog pending;
  // consume() can add to the backlog while it waits, which would disturb a loop over it. After the
  // swap the loop owns its messages and new arrivals stay for the next call; events other than
  // "new_producer" are dropped.
  std::swap(pending, c.backlog);
  for (const auto& value : pending) {
    auto event = kestrune::json::from_value<models::VoiceEvent>(value);
    if (!event) continue;
    if (auto* np = std::get_if<models::voice_event::NewProducer>(&*event))
      if (auto r = co_await consume(c, np->producer_id); !r) co_return r;
  }
  co_return Result<void>();
}

// Encoder and decoder carry state from frame to frame, so a stream needs its own Tone and its
// frames in order.
struct Tone {
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;
  Tone() {
    int error = 0;
    encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
    decoder = opus_decoder_create(48000, 2, &error);
  }
  ~Tone() {
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
  }
  // 20 ms of a sine at `hz`, encoded.
  std::vector<std::uint8_t> frame(int index, double hz) {
    // 960 samples per channel are 20 ms at 48 kHz, stored as interleaved stereo.
    std::vector<opus_int16> pcm(960 * 2);
    for (int i = 0; i < 960; ++i) {
      // Time counts on from earlier frames, so the sine has no jump at a frame border: frame 1
      // starts at sample 960, or 20 ms.
      double t = (index * 960 + i) / 48000.0;
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<opus_int16>(8000 * std::sin(2 * std::numbers::pi * hz * t));
    }
    std::vector<std::uint8_t> out(1500);
    int n = opus_encode(encoder, pcm.data(), 960, out.data(), static_cast<opus_int32>(out.size()));
    // A negative result is an encoder error and gives an empty packet.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  // Decodes and returns the dominant frequency by zero crossings.
  double frequency(const std::vector<std::uint8_t>& packet) {
    std::vector<opus_int16> pcm(960 * 2);
    int n = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 960, 0);
    // -1 lies outside the tolerance for either tone, so a packet that fails to decode counts as a
    // miss.
    if (n <= 0) return -1;
    int crossings = 0;
    // Compares neighbouring samples of the left channel, at the even indices.
    for (int i = 1; i < n; ++i) crossings += (pcm[2 * i - 2] < 0) != (pcm[2 * i] < 0);
    // A cycle crosses zero twice. In 20 ms a 440 Hz tone crosses 17 or 18 times, which reads as
    // 425 or 450 Hz, so the result moves in steps of 25 Hz.
    return crossings / 2.0 / (n / 48000.0);
  }
};

class SfuCall : public ::testing::Test {
 protected:
  // A joins an empty channel and gets no producers listed, while B finds A's in its list. Only A
  // therefore needs the push to learn of the other.
  void join_both() {
    a = Client::make("session-a");
    b = Client::make("session-b");
    std::string url = "ws://" + server.address() + "/ws";
    auto ra = rt::block_on_ui(join(*a, url));
    ASSERT_TRUE(ra) << ra.error().message();
    auto rb = rt::block_on_ui(join(*b, url));
    ASSERT_TRUE(rb) << rb.error().message();
    // A learns of B's producer by the pushed "new_producer".
    auto announced = rt::block_on_ui(consume_announced_after_push(*a));
    ASSERT_TRUE(announced) << announced.error().message();
    ASSERT_EQ(a->consumed.size(), 1u);
    ASSERT_EQ(b->consumed.size(), 1u);
  }
  // Waits for the "new_producer" push, then consumes it.
  static rt::Task<Result<void>> consume_announced_after_push(Client& c) {
    // The push may already have come in during join(), in which case the backlog is not empty and
    // there is no wait.
    while (c.backlog.empty()) {
      auto first = co_await rt::select(c.inbox.recv(), rt::sleep(5s));
      // Index 1 is the timer, so five seconds passed without a message.
      if (first.index() == 1) co_return fail("no new_producer pushed");
      auto& v = std::get<0>(first);
      if (!v) co_return fail("inbox closed");
      c.backlog.push_back(std::move(*v));
    }
    co_return co_await consume_announced(c);
  }
  std::vector<testing::RtcEndpoint*> endpoints() {
    return {&a->send_ep, &a->recv_ep, &b->send_ep, &b->recv_ep};
  }
  bool all_connected() {
    for (auto* e : endpoints())
      if (!e->rtc().connected()) return false;
    return true;
  }
  template <class E>
  static std::vector<E> of(const testing::RtcEndpoint& e) {
    std::vector<E> out;
    for (const auto& ev : e.events)
      if (auto* x = std::get_if<E>(&ev)) out.push_back(*x);
    return out;
  }
  // A sends a 440 Hz tone, B a 1000 Hz one; each decodes the other's.
  void talk(int frames) {
    Tone tone_a, tone_b;
    for (int i = 0; i < frames; ++i) {
      auto now = std::chrono::system_clock::now();
      auto seq = static_cast<std::uint16_t>(i + 1);
      ASSERT_TRUE(a->send_ep.rtc().send_rtp("a0", a->payload_type, seq, i * 960u, now, tone_a.frame(i, 440)));
      ASSERT_TRUE(
          b->send_ep.rtc().send_rtp("a0", b->payload_type, seq, i * 960u, now, tone_b.frame(i, 1000)));
      // The predicate never holds, so this pumps for the full 2 ms. Frames go out about ten times
      // faster than they would play.
      testing::pump_until(
          endpoints(), [] { return false; }, 2ms);
    }
    // A longer run at the end lets late packets and the periodic statistics arrive before the
    // tests look at the events.
    testing::pump_until(
        endpoints(), [] { return false; }, 2500ms);
  }
  void expect_tone(const testing::RtcEndpoint& ep, double hz, std::size_t at_least) {
    Tone decoder;
    auto media = of<rtc_event::Media>(ep);
    EXPECT_GE(media.size(), at_least);
    int good = 0;
    for (const auto& m : media) {
      EXPECT_EQ(m.mid, "rx0");
      // The 10 % tolerance is 44 Hz for the lower tone, wider than the 25 Hz steps of the
      // measurement.
      if (std::abs(decoder.frequency(m.payload) - hz) < hz * 0.1) ++good;
    }
    // The codec needs a few frames to settle.
    EXPECT_GT(good, static_cast<int>(media.size()) * 3 / 4) << good << " of " << media.size();
  }

  // Members are destroyed in reverse order, so the clients and the servers go before the runtime
  // their tasks were spawned on.
  rt::Runtime runtime;
  testing::FakeServer server{testing::FakeServer::Options::plain()};
  testing::FakeSfu sfu{server};
  std::unique_ptr<Client> a, b;
};

TEST_F(SfuCall, AudioFlowsBothWaysThroughTheForwardingUnit) {
  join_both();
  ASSERT_TRUE(testing::pump_until(
      endpoints(), [&] { return all_connected(); }, 10s));
  talk(100);
  expect_tone(a->recv_ep, 1000, 95);
  expect_tone(b->recv_ep, 440, 95);
  // Two streams of at least 95 packets each make 190.
  EXPECT_GE(sfu.forwarded(), 190u);
  EXPECT_EQ(sfu.failed_transports(), 0u);
  // The forwarding unit's reports reached the senders: round trip and loss are known.
  auto egress = of<rtc_event::EgressStats>(a->send_ep);
  ASSERT_FALSE(egress.empty());
  EXPECT_EQ(egress.back().packets, 100u);
  EXPECT_TRUE(egress.back().rtt);
  EXPECT_TRUE(egress.back().loss);
  auto ingress = of<rtc_event::IngressStats>(b->recv_ep);
  ASSERT_FALSE(ingress.empty());
  EXPECT_GE(ingress.back().packets, 95u);
}

TEST_F(SfuCall, SurvivesLossAndReordering) {
  join_both();
  // Set before the wait for a connection, so what remains of the handshakes has to get through the
  // loss as well, hence the longer limit.
  for (auto* e : endpoints()) e->impair(0.10, 0.10, 5);
  sfu.impair(0.10, 0.10);
  ASSERT_TRUE(testing::pump_until(
      endpoints(), [&] { return all_connected(); }, 20s));
  talk(200);
  // Two hops that each pass nine packets in ten would leave about 162 of 200, so 140 allows for an
  // unlucky run.
  expect_tone(a->recv_ep, 1000, 140);
  expect_tone(b->recv_ep, 440, 140);
}

TEST_F(SfuCall, MediaThatReachedTheUnitBeforeACloseStillGoesOut) {
  join_both();
  ASSERT_TRUE(testing::pump_until(
      endpoints(), [&] { return all_connected(); }, 10s));
  // The unit's media thread lags behind: A's last packets wait in its socket
  // while A's close comes in over the signalling.
  sfu.pause_media(true);
  Tone tone;
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(a->send_ep.rtc().send_rtp("a0", a->payload_type, static_cast<std::uint16_t>(i + 1), i * 960u,
                                          std::chrono::system_clock::now(), tone.frame(i, 440)));
  // Puts the ten packets on the wire before the close is requested over the websocket.
  a->send_ep.pump();
  a->send({{"action", "close_producer"}, {"channel_id", "c1"}, {"producer_id", a->producer_id}});
  // The close must have been processed before media resumes; otherwise the packets could be
  // forwarded first and the test would show nothing.
  ASSERT_TRUE(rt::run_ui_until([&] { return !sfu.counters().closed_producers.empty(); }, 5s));
  sfu.pause_media(false);
  testing::pump_until(
      endpoints(), [&] { return of<rtc_event::Media>(b->recv_ep).size() >= 10; }, 5s);
  EXPECT_EQ(of<rtc_event::Media>(b->recv_ep).size(), 10u);
}

TEST_F(SfuCall, RefusesACertificateOtherThanTheAnnouncedOne) {
  a = Client::make("session-a");
  a->announce_wrong_fingerprint = true;
  auto r = rt::block_on_ui(join(*a, "ws://" + server.address() + "/ws"));
  // Joining still succeeds, because the signalling is answered without waiting for the handshake.
  // The mismatch shows only when the endpoints are pumped.
  ASSERT_TRUE(r) << r.error().message();
  testing::pump_until(
      {&a->send_ep, &a->recv_ep}, [&] { return sfu.failed_transports() == 2; }, 5s);
  EXPECT_EQ(sfu.failed_transports(), 2u);
  EXPECT_EQ(sfu.connected_transports(), 0u);
  EXPECT_FALSE(a->send_ep.rtc().connected());
  EXPECT_FALSE(a->send_ep.rtc().send_rtp("a0", a->payload_type, 1, 0, std::chrono::system_clock::now(),
                                         std::vector<std::uint8_t>(10)));
}

TEST_F(SfuCall, ScriptedErrorsAndStrayReplies) {
  a = Client::make("session-a");
  // Scripted before the join, so it hits the produce step. By then the send transport is connected
  // over the signalling and send_id is filled in, which the second half of the test uses.
  sfu.fail_next("produce", "producer limit reached");
  std::string url = "ws://" + server.address() + "/ws";
  auto r = rt::block_on_ui(join(*a, url));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "expected produced, server error: producer limit reached");
  // A stray reply and an event while a wait runs go to the backlog; the wait goes on.
  a->backlog.clear();
  sfu.push({{"action", "transport_connected"}, {"transport_id", "someone-else"}});
  sfu.push({{"event", "peer_left"}, {"peer_id", "u9"}, {"channel_id", "c1"}});
  sfu.push({{"action", "transport_connected"}, {"transport_id", a->send_id}});
  auto waited = rt::block_on_ui(await_transport_connected(a->inbox, a->stop, a->backlog, a->send_id));
  ASSERT_TRUE(waited) << waited.error().message();
  // The other transport's reply and the "peer_left" event; the reply with the awaited id ends the
  // wait and is not stored.
  EXPECT_EQ(a->backlog.size(), 2u);
}

}  // namespace
}  // namespace kestrune::rtc
