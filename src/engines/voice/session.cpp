// The voice session: join handshake, transports, the media loop and the
// thread it runs on.
//
// The media loop is one task. Small forwarding tasks on the same thread move
// what arrives on the queues, the stop signal, the lost-device notifiers and
// the two sockets into the loop's item list and wake it; the loop itself
// waits only for that wake-up or its next deadline (send tick, statistics
// tick, the transports' timers, reopen times, the consume time limit), so
// nothing that arrives is lost to a wait that gave up. Capture wakes the loop
// through its packet signal; a packet leaves as soon as it is taken, at most
// one per send spacing, so the send pace follows capture's own 20 ms instead
// of a free-running tick that would hold each packet for up to a period.

#include "voice/session.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <deque>
#include <map>
#include <random>
#include <thread>

#include "json/read.hpp"
#include "media/audio_log.hpp"
#include "media/mic_capture.hpp"
#include "media/peers.hpp"
#include "media/playback.hpp"
#include "media/trace.hpp"
#include "models/voice_signal.hpp"
#include "rt/asio.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "rtc/rtc.hpp"
#include "voice/log.hpp"
#include "voice/send_failures.hpp"
#include "voice/stats.hpp"
#include "voice/voice_signalling.hpp"
#include "voice/voice_transport.hpp"

namespace kestrune::voice {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using udp = boost::asio::ip::udp;
const base::log::Logger& log = logger;

// Bounds the loop's wait while a transport asks for no timer, and is also the pause before a
// socket whose wait failed is tried again.
constexpr auto kTransportIdle = 25ms;
constexpr auto kSendPeriod = 20ms;  // the speaking tick
// The least gap between two packets sent: capture's 20 ms less its jitter,
// so a packet that capture hands over a little early still leaves at once,
// and a backlog after a stall drains instead of standing.
constexpr auto kSendSpacing = 15ms;
constexpr auto kStatsPeriod = 1s;
// At 20 ms a packet, ten packets are 200 ms of speech. Past that the loop drops the oldest, so a
// long stall costs old audio instead of adding delay.
constexpr std::size_t kOutgoingCap = 10;

// One consumed voice. The mid is a name made here ("rx0", "rx1" and so on) by which media,
// statistics and jitter buffers are matched; the ssrc is kept to take the receive stream out of
// the transport again.
struct PeerStream {
  std::string producer_id;
  std::string mid;
  std::uint32_t ssrc = 0;
};

// One of the two UDP paths to the server, filled in by connect(). The local address comes from the
// bound socket and the rtc is built with that address, so the three are set in that order.
struct Transport {
  std::string name;  // "send" or "recv"
  std::unique_ptr<udp::socket> socket{};
  rtc::Address local{};
  std::unique_ptr<rtc::Rtc> rtc{};
  // Copied from the rtc at the end of drain(). Empty means that it asked for no timer.
  std::optional<rt::Instant> timeout{};
  std::string id{};
};

namespace item {
// Both sockets feed the same item list, so the flag picks the transport whose rtc gets the bytes.
struct Datagram {
  bool send_side = false;
  rtc::Address from;
  std::vector<std::uint8_t> bytes;
};
struct Signal {
  Json value;
};
// Queued behind the last Signal, so messages received before the inbox closed are handled first.
struct SignalClosed {};
struct Settings {
  models::AudioSettings settings;
};
struct Stop {};
struct Lost {
  bool input = false;
};
}  // namespace item
using Item =
    std::variant<item::Datagram, item::Signal, item::SignalClosed, item::Settings, item::Stop, item::Lost>;

// Wakes the loop from the forwarding tasks (all on the session's thread).
struct Wake {
  std::optional<rt::OneshotSender<>> tx;
  // Fires at most once per arm(), because the sender is dropped after use. Further calls before
  // the next arm() do nothing, and lose nothing: what was pushed stays in the item list for the
  // next turn.
  void notify() {
    if (tx) {
      tx->send();
      tx.reset();
    }
  }
  rt::OneshotReceiver<> arm() {
    auto [t, r] = rt::oneshot<>();
    tx.emplace(std::move(t));
    return std::move(r);
  }
};

// Port 0 lets the kernel pick a free port, which local_of() reads back. read_socket() depends on
// non-blocking mode: it calls recvfrom until that fails, and a blocking socket would hold up the
// thread that runs the whole session.
Result<std::unique_ptr<udp::socket>> bind_any() {
  auto socket = std::make_unique<udp::socket>(rt::Runtime::current().io_context());
  boost::system::error_code ec;
  socket->open(udp::v4(), ec);
  if (!ec) socket->bind(udp::endpoint(boost::asio::ip::address_v4::any(), 0), ec);
  if (!ec) socket->non_blocking(true, ec);
  if (ec) return fail(ec.message());
  return socket;
}

Result<rtc::Address> local_of(udp::socket& socket) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(socket.native_handle(), reinterpret_cast<sockaddr*>(&storage), &size) != 0)
    return fail(Error::system(errno));
  auto address = rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&storage));
  if (!address) return fail("unreadable local address");
  return *address;
}

std::uint32_t random_ssrc() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(rng);
}

bool is_soundboard(const std::string& user_id) {
  return user_id.size() >= 11 && user_id.starts_with("soundboard:");
}

// State of one call. Its tasks share a single thread, so plain members need no lock; values shared
// with other threads go through atomics or a mutex. It keeps a reference to its inputs, which must
// outlive it. run() performs the join as a sequence of requests and replies, then stays in
// media_loop() until the call ends.
class Session {
 public:
  explicit Session(SessionInputs& in) : in_(in) {}
  rt::Task<Result<void>> run();

 private:
  // ---- signalling ----
  void send(Json request) {
    // Requests sent through here get the session id added. consume_request() takes another way and
    // is handed the id by its callers.
    request["session_id"] = in_.session_id;
    send_ws(in_.outgoing, std::move(request));
  }
  // Rewrites a timeout's message to name the awaited reply but keeps the timed_out kind, which
  // run() tests in order to skip one slow producer. Other errors pass through unchanged.
  template <class T>
  rt::Task<Result<T>> limited(std::string what, rt::Task<Result<T>> wait) {
    auto r = co_await rt::timeout(in_.wait_limit, std::move(wait));
    if (!r && r.error().is(ErrorKind::timed_out)) {
      log.error("voice: timed out waiting for {}", what);
      co_return fail(Error::timed_out(fmt::format("timed out waiting for {}", what)));
    }
    co_return r;
  }
  // The join's waits share backlog_; what they leave in it is replayed by media_loop() before
  // newer items.
  rt::Task<Result<models::VoiceMsg>> next_msg(std::string what) {
    return limited<models::VoiceMsg>(std::move(what), next_voice_msg(in_.inbox, in_.stop, backlog_));
  }
  rt::Task<Result<void>> connect(Transport& t, bool send_side);
  rt::Task<Result<void>> setup_media();
  void report_listed(const std::vector<models::RemoteProducer>& producers);
  // Finishes a consume once its "consumed" reply is in: registration and peer entry.
  void register_consumed(const std::string& producer_id, const std::string& peer_id, const Json& params,
                         bool at_join);

  // ---- media loop ----
  rt::Task<Result<void>> media_loop();
  void drain(Transport& t);
  void received_audio(rtc::rtc_event::Media& media);
  void speaking_pass();
  void speaking_tick();
  void send_next(rt::Instant now);
  media::CaptureLinks capture_links() const {
    return media::CaptureLinks{in_.processing, in_.input_volume, in_.input_level,
                               processor_,     packet_ready_,    in_.audio_system.models};
  }
  void write_packet(std::uint32_t rtp_time, const std::vector<std::uint8_t>& packet);
  void own_speaking(bool value);
  void handle_signal(const Json& value);
  void remove_peer_stream(const std::string& peer_id);
  void start_next_consume();
  void device_change(const models::AudioSettings& next);
  void reopen(bool input, rt::Instant now);
  void emit(VoiceSessionEvent event) { in_.events.send(std::move(event)); }
  rt::Task<void> read_socket(udp::socket& socket, bool send_side);
  // The item is stored before the wake-up, so the loop finds it when it resumes. Callers must be
  // on the session's thread, as the list has no lock.
  void push(Item item) {
    items_.push_back(std::move(item));
    wake_.notify();
  }
  // A linear search, since peers_ is keyed by user id while the rtc reports by mid. The pointer
  // holds until that peer's entry is erased.
  PeerStream* stream_by_mid(const std::string& mid) {
    for (auto& [peer, s] : peers_)
      if (s.mid == mid) return &s;
    return nullptr;
  }
  const std::string* peer_by_mid(const std::string& mid) {
    for (auto& [peer, s] : peers_)
      if (s.mid == mid) return &peer;
    return nullptr;
  }

  SessionInputs& in_;
  Backlog backlog_;
  Transport send_{"send"}, recv_{"recv"};
  std::uint32_t ssrc_ = 0;
  // Taken from the server's capabilities before either transport is built, then used for sending
  // as well as for the jitter buffers.
  std::uint64_t payload_type_ = 0;
  Json recv_caps_;
  std::vector<models::RemoteProducer> listed_;
  std::shared_ptr<media::AudioProcessor> processor_;
  // Made with the session, before a capture exists. Captures opened later are handed the same
  // signal, so the loop's watcher stays valid across a device change.
  std::shared_ptr<media::PacketSignal> packet_ready_ = std::make_shared<media::PacketSignal>();
  std::optional<media::Capture> capture_;
  std::optional<media::Playback> playback_;
  models::AudioSettings current_;
  std::map<std::string, PeerStream> peers_;  // user id -> stream
  // A mid without an entry counts as silent, so a peer who has not spoken yet causes no event.
  std::map<std::string, bool> speaking_;     // mid -> last reported
  std::uint32_t consumer_counter_ = 0;

  // Loop state.
  std::deque<Item> items_;
  Wake wake_;
  std::deque<std::vector<std::uint8_t>> outgoing_;
  // 16 bits wide, as in the RTP header: after 65535 it wraps to 0.
  std::uint16_t sequence_ = 1;
  std::uint32_t last_rtp_ = 0;
  rt::Instant start_{};
  std::uint64_t sent_ = 0, received_ = 0;
  SendFailures send_failures_;
  bool mic_active_ = false, own_speaking_ = false;
  // The last edge count seen from the present capture. It goes back to 0 when a new capture takes
  // over, since the count is read from that capture's own output.
  std::uint32_t speaking_edges_seen_ = 0;
  // When to try opening a lost device again; empty while no attempt is planned.
  std::optional<rt::Instant> capture_reopen_, playback_reopen_;
  StatsAcc stats_;
  bool inbox_open_ = true;
  // Consumes started during the call: one outstanding at a time, so that an
  // "error" reply can only belong to it.
  std::deque<std::pair<std::string, std::string>> consume_queue_;  // (producer, peer)
  // The consume waiting for its answer. The deadline is stored because handle_signal() cannot wait
  // itself; the loop checks it on each turn.
  struct Outstanding {
    std::string producer_id, peer_id;
    rt::Instant deadline;
  };
  std::optional<Outstanding> outstanding_;
};

// Expects the create request to be sent already, and the ssrc and payload type to be set, because
// build_rtc takes both. It returns once the server has confirmed the transport's parameters. ICE
// and DTLS come up later, when media_loop() starts reading the sockets, and show as a Connected
// event in drain().
rt::Task<Result<void>> Session::connect(Transport& t, bool send_side) {
  KESTRUNE_CO_TRY(auto reply, co_await next_msg("transport_created"));
  KESTRUNE_CO_TRY(auto info, extract_transport(std::move(reply)));
  t.id = info.id;
  KESTRUNE_CO_TRY(t.socket, bind_any());
  KESTRUNE_CO_TRY(t.local, local_of(*t.socket));
  KESTRUNE_CO_TRY(t.rtc, build_rtc(t.local, info, send_side ? "a0" : "a1", send_side, ssrc_,
                                   static_cast<std::uint8_t>(payload_type_)));
  send({{"action", "connect_transport"},
        {"transport_id", t.id},
        {"dtls_parameters", fingerprint_json(t.rtc->local_fingerprint())}});
  co_return co_await limited<void>("transport_connected",
                                   await_transport_connected(in_.inbox, in_.stop, backlog_, t.id));
}

// The order of the tests matters: video is settled first, whatever its source, so the share flag
// decides only among the rest. A plain microphone producer matches no branch and gets no event
// here; run() consumes it instead.
void Session::report_listed(const std::vector<models::RemoteProducer>& producers) {
  for (const auto& p : producers) {
    const bool share = p.source && *p.source == "screenshare";
    if (p.kind == "video") {
      emit(voice_event::VideoStream{p.peer_id, p.producer_id, p.title, p.source_name, p.now_playing});
    } else if (share && p.audio_only) {
      emit(voice_event::ListenParty{p.peer_id, p.producer_id, p.title, p.source_name, p.now_playing});
    } else if (share) {
      emit(voice_event::ShareAudio{p.peer_id, p.producer_id});
    }
  }
}

rt::Task<Result<void>> Session::setup_media() {
  media::ProcessingSettings settings;
  {
    // The values are copied under the lock so that creating the processor does not hold it.
    std::lock_guard lock(in_.processing->mutex);
    settings = in_.processing->values;
  }
  // Must come before the streams: capture_links() hands this processor to capture, and playback is
  // started with the same one.
  processor_ = media::AudioProcessor::create(settings);
  KESTRUNE_CO_TRY(capture_,
                  media::start_capture(*in_.audio_system.host, in_.audio.input_device, capture_links()));
  // The empty argument stands where later rebuilds pass playback_->peers; at this point there are
  // no peers to carry over.
  KESTRUNE_CO_TRY(playback_, media::start_playback(*in_.audio_system.host, in_.audio, std::nullopt,
                                                   in_.output_volume, processor_));
  current_ = in_.audio;
  recv_caps_ = consumer_capabilities(payload_type_);
  co_return Result<void>();
}

// The receive stream comes first, then the jitter buffer, and the peers_ entry last, so a peer
// found in peers_ has both. The counter moves on even when a step fails: a failed "rx2" is
// followed by "rx3", not by a second "rx2".
void Session::register_consumed(const std::string& producer_id, const std::string& peer_id,
                                const Json& params, bool at_join) {
  const std::string mid = "rx" + std::to_string(consumer_counter_++);
  auto ssrc = register_consumer(*recv_.rtc, mid, params);
  if (!ssrc) {
    log.warn("voice: consumed {} but rtp_parameters had no ssrc", producer_id);
    return;
  }
  if (auto r = media::add_peer(playback_->peers, mid, static_cast<std::uint8_t>(payload_type_)); !r) {
    log.warn("voice: couldn't create the jitter buffer for producer {}: {}", producer_id,
             r.error().message());
    return;
  }
  peers_[peer_id] = PeerStream{producer_id, mid, *ssrc};
  if (at_join)
    log.info("voice: consuming {} from peer {}", producer_id, peer_id);
  else
    log.info("voice: now consuming {} from peer {}", producer_id, peer_id);
}

// Later steps use earlier answers: the payload type goes into both transports and our producer's
// parameters, and the transport ids go into the produce and consume requests. A failed step ends
// the session before Joined is emitted, except that a producer which times out or yields no
// consumer is passed over.
rt::Task<Result<void>> Session::run() {
  // The join answer lists who already sends, consumed once our own side is up.
  send({{"action", "join_voice"}, {"channel_id", in_.channel_id}, {"resume", in_.resume}});
  KESTRUNE_CO_TRY(auto joined, co_await next_msg("joined_voice"));
  auto* list = std::get_if<models::voice_msg::JoinedVoice>(&joined);
  if (list == nullptr) co_return std::unexpected(voice::unexpected("joined_voice", joined));
  listed_ = list->producers;
  report_listed(listed_);
  // Our packets carry the payload type the server gave Opus.
  send({{"action", "get_rtp_capabilities"}, {"channel_id", in_.channel_id}, {"kind", "audio"}});
  KESTRUNE_CO_TRY(auto caps, co_await next_msg("rtp_capabilities"));
  auto* rtp = std::get_if<models::voice_msg::RtpCapabilities>(&caps);
  if (rtp == nullptr) co_return std::unexpected(voice::unexpected("rtp_capabilities", caps));
  auto pt = find_payload_type(rtp->capabilities, "audio/opus");
  if (!pt) co_return fail("no Opus codec in server capabilities");
  payload_type_ = *pt;
  send({{"action", "create_send_transport"}, {"channel_id", in_.channel_id}, {"kind", "audio"}});
  // Chosen before connect(), which builds the rtc with it. The produce request names the same
  // value, and the two must agree for the server to match our packets to this producer.
  ssrc_ = random_ssrc();
  KESTRUNE_CO_TRY_VOID(co_await connect(send_, true));
  // Our microphone as a producer on the send transport.
  send({{"action", "produce"},
        {"transport_id", send_.id},
        {"kind", "audio"},
        {"rtp_parameters", produce_params(payload_type_, ssrc_)}});
  KESTRUNE_CO_TRY(auto produced, co_await next_msg("produced"));
  if (!std::holds_alternative<models::voice_msg::Produced>(produced))
    co_return std::unexpected(voice::unexpected("produced", produced));
  send({{"action", "create_recv_transport"}, {"channel_id", in_.channel_id}, {"kind", "audio"}});
  KESTRUNE_CO_TRY_VOID(co_await connect(recv_, false));
  // The devices open last: a join the server refuses never holds the microphone.
  KESTRUNE_CO_TRY_VOID(co_await setup_media());
  // The members already there, one consume at a time: the server answers them in order.
  for (const auto& p : listed_) {
    if (p.kind != "audio" || (p.source && *p.source == "screenshare")) continue;
    // Our own voice is not played back to us, and a user listed with several voice producers keeps
    // the first one that was registered.
    if (p.peer_id == in_.user_id || peers_.contains(p.peer_id)) continue;
    consume_request(in_.outgoing, in_.session_id, recv_.id, p.producer_id, recv_caps_);
    auto params = co_await limited<std::optional<Json>>(
        "consumed", await_consumed(in_.inbox, in_.stop, backlog_, p.producer_id));
    if (!params) {
      if (params.error().is(ErrorKind::timed_out)) continue;  // that producer is skipped
      co_return std::unexpected(params.error());
    }
    // An empty value is an answer without a consumer: this producer is passed over and the join
    // goes on.
    if (!*params) continue;
    register_consumed(p.producer_id, p.peer_id, **params, true);
  }
  listed_.clear();
  emit(voice_event::Joined{});
  co_return co_await media_loop();
}

// ---- media loop ----

rt::Task<void> Session::read_socket(udp::socket& socket, bool send_side) {
  // One buffer serves all datagrams. recvfrom cuts off what goes beyond its 2000 bytes, which is
  // more than a standard 1500-byte Ethernet payload.
  std::vector<std::uint8_t> buffer(2000);
  for (;;) {
    auto ec = co_await socket.async_wait(udp::socket::wait_read, rt::use_task);
    if (ec) {
      // Without the pause, a wait that keeps failing at once would spin and starve the other tasks
      // of this thread.
      co_await rt::sleep(kTransportIdle);
      continue;
    }
    // One readiness can stand for several datagrams, so reading goes on until recvfrom fails,
    // normally because nothing is left. An empty datagram or an unreadable source is skipped
    // without ending the loop.
    for (;;) {
      sockaddr_storage from{};
      // Set anew for each call, because recvfrom overwrites it with the length of the address it
      // stored.
      socklen_t size = sizeof from;
      const auto n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) break;
      auto source = rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
      if (!source || n == 0) continue;
      push(item::Datagram{
          send_side, *source,
          std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n))});
    }
  }
}

// The rtc does no I/O itself: what it wants sent waits inside it until polled here, so the loop
// calls this after feeding it input or a packet. Packets go out first, then events are handled,
// and the next timer is read last, when the polling is done.
void Session::drain(Transport& t) {
  const bool send_side = &t == &send_;
  while (auto out = t.rtc->poll_transmit()) {
    sockaddr_storage storage{};
    const auto length = out->destination.to_sockaddr(&storage);
    ::sendto(t.socket->native_handle(), out->bytes.data(), out->bytes.size(), 0,
             reinterpret_cast<sockaddr*>(&storage), length);  // a failed send is not retried
  }
  while (auto event = t.rtc->poll_event()) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, rtc::rtc_event::IceStateChanged>) {
            log.info("voice: {} ICE state changed to {}", t.name, static_cast<int>(e.state));
          } else if constexpr (std::is_same_v<E, rtc::rtc_event::Connected>) {
            log.info("voice: {} transport connected (ICE + DTLS up)", t.name);
          } else if constexpr (std::is_same_v<E, rtc::rtc_event::EgressStats>) {
            if (send_side) stats_.record_send(e);
          } else if constexpr (std::is_same_v<E, rtc::rtc_event::IngressStats>) {
            // Reports for a mid no longer in peers_ are left out, so a late one cannot add to the
            // statistics that remove_peer_stream() has cleared.
            if (!send_side && stream_by_mid(e.mid) != nullptr) stats_.record_recv(e);
          } else if constexpr (std::is_same_v<E, rtc::rtc_event::Media>) {
            if (!send_side) received_audio(e);
          } else if constexpr (std::is_same_v<E, rtc::rtc_event::Failed>) {
            log.warn("voice: {} transport error: {}", t.name, e.reason);
            t.timeout.reset();
          }
        },
        *event);
  }
  t.timeout = t.rtc->poll_timeout();
}

void Session::received_audio(rtc::rtc_event::Media& media) {
  media::trace::mark(media::trace::Stage::received, static_cast<float>(media.payload.size()));
  if (++received_ == 1)
    log.info("voice: first remote audio frame received (mid {})", media.mid);
  else if (received_ % 250 == 0)
    log.debug("voice: {} remote audio frames received so far", received_);
  // The frame is already counted above, so the totals include frames dropped while deafened.
  // Without a flag the session counts as not deafened.
  if (in_.deafened && in_.deafened->load()) return;
  const std::string* peer = peer_by_mid(media.mid);
  if (peer == nullptr) {
    log.warn("voice: got media for unregistered mid {}", media.mid);
    return;
  }
  const PeerStream& stream = peers_.at(*peer);
  // Worked out for each packet, so a changed volume takes effect with that peer's next one. Full
  // gain is the fallback when there is no volume, table or entry for the peer.
  float gain = 1.0f;
  if (is_soundboard(*peer)) {
    gain = in_.soundboard_volume ? in_.soundboard_volume->load() : 1.0f;
  } else if (in_.gains) {
    gain = in_.gains->gain(*peer).value_or(1.0f);
  }
  {
    // The buffers are shared under this mutex, so it is held just for the lookup and the write.
    std::lock_guard lock(playback_->peers->mutex);
    auto found = playback_->peers->peers.find(media.mid);
    if (found != playback_->peers->peers.end()) found->second.gain = gain;
  }
  media::insert_packet(playback_->peers, media.mid, media.sequence, media.timestamp, stream.ssrc,
                       static_cast<std::uint8_t>(payload_type_), media.payload);
}

// Changes are gathered under the lock and emitted after it, so sending events never holds up
// others that need the buffers. For a new mid, silence gives no event, the first speech gives one,
// continued speech none, and the return to silence one more. A mid whose peer is gone is not
// reported.
void Session::speaking_pass() {
  std::vector<std::pair<std::string, bool>> changed;
  {
    std::lock_guard lock(playback_->peers->mutex);
    for (auto& [mid, buf] : playback_->peers->peers) {
      auto found = speaking_.find(mid);
      if ((found == speaking_.end() && buf.speaking) ||
          (found != speaking_.end() && found->second != buf.speaking)) {
        speaking_[mid] = buf.speaking;
        changed.emplace_back(mid, buf.speaking);
      }
    }
  }
  for (auto& [mid, flag] : changed)
    if (const std::string* peer = peer_by_mid(mid)) emit(voice_event::Speaking{flag, *peer});
}

// Reached both from capture's edges and from the periodic tick; the remembered value turns
// repeated calls into one event per change.
void Session::own_speaking(bool value) {
  if (value == own_speaking_) return;
  own_speaking_ = value;
  emit(voice_event::Speaking{value, in_.user_id});
}

// Mute and push-to-talk can change without an edge from capture, so the answer is worked out again
// on each tick. If the user mutes while speaking, false is reported at the next tick although
// mic_active_ stays true, and unmuting in mid-sentence reports true again.
void Session::speaking_tick() {
  const bool muted = in_.muted && in_.muted->load();
  const bool ptt_enabled = in_.ptt && in_.ptt->ptt_mode.load();
  const bool ptt_open = in_.ptt && in_.ptt->open.load();
  own_speaking(mic_active_ && !muted && (!ptt_enabled || ptt_open));
}

void Session::send_next(rt::Instant now) {
  const bool muted = in_.muted && in_.muted->load();
  const bool ptt_enabled = in_.ptt && in_.ptt->ptt_mode.load();
  const bool ptt_open = in_.ptt && in_.ptt->open.load();
  if (outgoing_.empty()) return;
  // The packet leaves the queue before the mute test, so speech captured while muted is discarded
  // and does not burst out on unmuting.
  auto packet = std::move(outgoing_.front());
  outgoing_.pop_front();
  if (muted || (ptt_enabled && !ptt_open)) return;
  if (!send_.rtc->has_send_stream("a0")) {
    log.warn("voice: got mic audio but send transport has no stream for mid {}", "a0");
    return;
  }
  // The timestamp follows the clock since the loop began, at 48,000 units a second: 1.5 s gives
  // 72000. A muted stretch therefore shows as a jump in time while the sequence numbers run on
  // without a gap.
  const double rtp = std::chrono::duration<double>(now - start_).count() * 48000.0;
  write_packet(static_cast<std::uint32_t>(std::clamp(rtp, 0.0, 4294967295.0)), packet);
  // After a stall of several packets, send one more now, a frame later on the
  // RTP clock, so that the backlog is gone in a few periods.
  if (outgoing_.size() >= 2) {
    // 960 units are 20 ms at 48 kHz. With four packets waiting, the first send leaves three and
    // this one two; with two waiting, one is left and this step is skipped.
    auto next = std::move(outgoing_.front());
    outgoing_.pop_front();
    write_packet(last_rtp_ + 960, next);
  }
}

// Both outcomes use up a sequence number, but sent_ counts only the packets that the rtc accepted.
void Session::write_packet(std::uint32_t rtp_time, const std::vector<std::uint8_t>& packet) {
  last_rtp_ = rtp_time;
  media::trace::mark(media::trace::Stage::sent, static_cast<float>(packet.size()));
  auto written = send_.rtc->send_rtp("a0", static_cast<std::uint8_t>(payload_type_), sequence_, rtp_time,
                                     std::chrono::system_clock::now(), packet);
  if (!written) {
    (void)send_failures_.note(written.error());
    ++sequence_;  // the receiver counts it as lost
    return;
  }
  if (sent_++ == 0)
    log.info("voice: mic capture active, first RTP audio frame handed to send transport");
  else if (sent_ % 250 == 0)
    log.debug("voice: {} mic frames sent so far", sent_);
  ++sequence_;
}

// Clears the peer from everything kept by mid or ssrc. The peers_ entry must go last, because the
// lines before it still read through `found`. An unknown peer is ignored, so one who never sent
// audio can be passed in.
void Session::remove_peer_stream(const std::string& peer_id) {
  auto found = peers_.find(peer_id);
  if (found == peers_.end()) return;
  speaking_.erase(found->second.mid);
  stats_.ingress.erase(found->second.mid);
  media::remove_peer(playback_->peers, found->second.mid);
  recv_.rtc->remove_receive_stream(found->second.ssrc);
  peers_.erase(found);
}

// Entries that need no request are dropped and the loop goes on; the first request sent sets
// outstanding_ and ends it. If a peer has producer A and B is queued, A's stream is removed and B
// requested. If A itself is queued again, nothing happens.
void Session::start_next_consume() {
  while (!outstanding_ && !consume_queue_.empty()) {
    auto [producer, peer] = std::move(consume_queue_.front());
    consume_queue_.pop_front();
    if (peer == in_.user_id) continue;
    auto existing = peers_.find(peer);
    if (existing != peers_.end()) {
      if (existing->second.producer_id == producer) continue;
      log.info("voice: peer {} replaced producer {} with {}", peer, existing->second.producer_id, producer);
      remove_peer_stream(peer);
    }
    consume_request(in_.outgoing, in_.session_id, recv_.id, producer, recv_caps_);
    outstanding_ = Outstanding{producer, peer, rt::clock()->now() + in_.wait_limit};
  }
}

// Events and replies arrive through the same inbox, so the value is tried as an event first and as
// a reply second. One that is neither is dropped.
void Session::handle_signal(const Json& value) {
  if (auto event = kestrune::json::from_value<models::VoiceEvent>(value)) {
    if (auto* np = std::get_if<models::voice_event::NewProducer>(&*event)) {
      log.info("voice: new_producer from peer {} (channel {}, kind {})", np->peer_id, np->channel_id,
               np->kind);
      // Screen-share sound, video and producers of other channels get no more than the log line
      // above.
      if (np->kind == "audio" && !(np->source && *np->source == "screenshare") &&
          np->channel_id == in_.channel_id) {
        consume_queue_.emplace_back(np->producer_id, np->peer_id);
        start_next_consume();
      }
    } else if (auto* left = std::get_if<models::voice_event::PeerLeft>(&*event)) {
      if (left->channel_id == in_.channel_id) {
        remove_peer_stream(left->peer_id);
        // Removing the peer also erased its speaking state, so speaking_pass() can no longer
        // report the end of its speech; it is reported here instead.
        emit(voice_event::Speaking{false, left->peer_id});
      }
    }
    return;
  }
  auto msg = kestrune::json::from_value<models::VoiceMsg>(value);
  if (!msg) return;
  if (auto* consumed = std::get_if<models::voice_msg::Consumed>(&*msg)) {
    // A reply for another producer, such as one that comes after its time limit ran out, is
    // ignored.
    if (outstanding_ && consumed->producer_id == outstanding_->producer_id) {
      auto done = std::move(*outstanding_);
      // Cleared before the next call, because start_next_consume() does nothing while a consume is
      // outstanding. The details were moved to `done` for the registration.
      outstanding_.reset();
      register_consumed(done.producer_id, done.peer_id, consumed->rtp_parameters, false);
      start_next_consume();
    }
    return;
  }
  if (auto* error = std::get_if<models::voice_msg::Error>(&*msg)) {
    if (outstanding_) {
      // The only request waiting for an answer is this consume.
      log.warn("voice: no consumer for producer {}: server error: {}", outstanding_->producer_id,
               error->message);
      outstanding_.reset();
      start_next_consume();
    } else {
      log.warn("voice: server error: {}", error->message);
    }
  }
}

// A new stream is opened before the old one is given up, so when opening fails the old one stays
// in place. Playback is rebuilt around the present peers, which keeps their jitter buffers and
// registrations through the change.
void Session::device_change(const models::AudioSettings& next) {
  const bool input_changed = next.input_device != current_.input_device;
  const bool output_changed = next.output_device != current_.output_device;
  if (input_changed) {
    auto capture = media::start_capture(*in_.audio_system.host, next.input_device, capture_links());
    if (capture) {
      capture_.emplace(std::move(*capture));
      speaking_edges_seen_ = 0;
      log.info("voice: rebuilt capture stream for input device change");
    } else {
      log.warn("voice: failed to rebuild capture stream after input device change: {}",
               capture.error().message());
    }
  }
  if (output_changed) {
    auto playback =
        media::start_playback(*in_.audio_system.host, next, playback_->peers, in_.output_volume, processor_);
    if (playback) {
      playback_->stream.reset();
      playback_.emplace(std::move(*playback));
      log.info("voice: rebuilt playback stream for output device change");
    } else {
      log.warn("voice: failed to rebuild playback stream after output device change: {}",
               playback.error().message());
    }
  }
  // The echo path runs through both devices, so a change to either one starts it afresh.
  if (input_changed || output_changed) processor_->reset_echo_path();
  current_ = next;
}

// Failure leaves capture_ and playback_ filled, since the loop reads capture_->output and
// playback_->peers on every turn, lost device or not. The next attempt is then due two seconds
// later; success clears the time so that a later loss can set it again.
void Session::reopen(bool input, rt::Instant now) {
  if (input) {
    auto capture = media::start_capture(*in_.audio_system.host, current_.input_device, capture_links());
    if (!capture) {
      log.warn("voice: couldn't reopen the lost capture stream: {}", capture.error().message());
      capture_reopen_ = now + 2s;
      return;
    }
    capture_.reset();
    capture_.emplace(std::move(*capture));
    speaking_edges_seen_ = 0;
    capture_reopen_.reset();
    processor_->reset_echo_path();
    log.info("voice: reopened the capture stream after it was lost");
  } else {
    // Unlike capture, the lost output stream is closed before the new one is opened. Only the
    // stream goes: the peers stay and are passed on to the new playback.
    playback_->stream.reset();
    auto playback = media::start_playback(*in_.audio_system.host, current_, playback_->peers,
                                          in_.output_volume, processor_);
    if (!playback) {
      log.warn("voice: couldn't reopen the lost playback stream: {}", playback.error().message());
      playback_reopen_ = now + 2s;
      return;
    }
    playback_.emplace(std::move(*playback));
    playback_reopen_.reset();
    processor_->reset_echo_path();
    log.info("voice: reopened the playback stream after it was lost");
  }
}

rt::Task<Result<void>> Session::media_loop() {
  // The tasks below hold a plain pointer to the session or a reference to its sockets, so they
  // must not outlive it.
  rt::Scope forwarders;
  forwarders.spawn(read_socket(*send_.socket, true));
  forwarders.spawn(read_socket(*recv_.socket, false));
  // The session is passed as a parameter, not captured: a coroutine's parameters are copied into
  // its frame, while a capture would live in the temporary lambda, which is gone after this
  // statement.
  forwarders.spawn([](Session* s) -> rt::Task<void> {
    co_await s->in_.stop.recv();
    s->push(item::Stop{});
  }(this));
  forwarders.spawn([](Session* s) -> rt::Task<void> {
    while (auto v = co_await s->in_.inbox.recv()) s->push(item::Signal{std::move(*v)});
    s->push(item::SignalClosed{});
  }(this));
  forwarders.spawn([](Session* s) -> rt::Task<void> {
    while (auto v = co_await s->in_.settings.recv()) s->push(item::Settings{std::move(*v)});
  }(this));
  if (packet_ready_->fd() >= 0)
    forwarders.spawn([](Session* s) -> rt::Task<void> {
      // Without it, capture's ring is still looked at every turn, the ticks included.
      const int fd = ::dup(s->packet_ready_->fd());
      if (fd < 0) co_return;
      boost::asio::posix::stream_descriptor ready(rt::Runtime::current().io_context(), fd);
      for (;;) {
        auto ec = co_await ready.async_wait(boost::asio::posix::stream_descriptor::wait_read, rt::use_task);
        if (ec) co_return;
        // Cleared before the wake-up: a packet signalled earlier is picked up in the coming turn,
        // and one signalled later makes the fd readable again. The other way round, a signal could
        // be wiped without a turn following it.
        s->packet_ready_->clear();
        s->wake_.notify();
      }
    }(this));
  for (bool input : {true, false})
    forwarders.spawn([](Session* s, bool input) -> rt::Task<void> {
      for (;;) {
        co_await media::stream_lost(input).wait();
        s->push(item::Lost{input});
      }
    }(this, input));
  // What arrived during the join comes first, in order.
  for (auto& value : backlog_) items_.push_back(item::Signal{std::move(value)});
  backlog_.clear();

  // What was captured while the join went on is stale: sent now it would sit
  // in front of every later packet, one per tick, as a standing delay.
  while (capture_->output->packets.pop()) {
  }
  // Zero of the RTP clock, taken after the join so that its length does not show in the
  // timestamps.
  start_ = rt::clock()->now();
  rt::Instant next_tick = start_, next_send = start_, next_stats = start_;
  for (;;) {
    drain(send_);
    drain(recv_);
    speaking_pass();
    const auto now = rt::clock()->now();
    // Deadlines first: ticks, timers, reopens, the consume's time limit.
    if (now >= next_stats) {
      media::flush_audio_log();  // what the audio threads logged meanwhile
      emit(voice_event::Stats{stats_.tick(now)});
      // Missed periods are not made up one by one. If the tick due at 1 s runs at 3.5 s, the next
      // is due at 3.5 s instead of 2 s, and the schedule goes on from there.
      next_stats = std::max(next_stats + kStatsPeriod, now);
    }
    // What the rtc produces here needs a drain() to leave. If none follows in this turn, the
    // stored timeout still lies in the past, so the wait below is skipped and the next turn drains
    // at once.
    if (send_.timeout && *send_.timeout <= now) send_.rtc->handle_timeout(now);
    if (recv_.timeout && *recv_.timeout <= now) recv_.rtc->handle_timeout(now);
    if (capture_reopen_ && *capture_reopen_ <= now) reopen(true, now);
    if (playback_reopen_ && *playback_reopen_ <= now) reopen(false, now);
    if (outstanding_ && outstanding_->deadline <= now) {
      log.error("voice: timed out waiting for consumed ({})", outstanding_->producer_id);
      outstanding_.reset();
      start_next_consume();
    }
    // Capture's packets and speaking edges.
    while (auto packet = capture_->output->packets.pop()) {
      media::trace::mark(media::trace::Stage::taken, static_cast<float>(packet->size()));
      outgoing_.push_back(std::move(*packet));
      while (outgoing_.size() > kOutgoingCap) outgoing_.pop_front();
    }
    // The acquire load keeps the relaxed read of `speaking` from moving ahead of it. Counting
    // edges also reveals flips between two turns: a count going from 4 to 6 means that the flag is
    // back where it was, and own_speaking() then emits nothing.
    if (const auto edges = capture_->output->speaking_edges.load(std::memory_order_acquire);
        edges != speaking_edges_seen_) {
      speaking_edges_seen_ = edges;
      mic_active_ = capture_->output->speaking.load(std::memory_order_relaxed);
      const bool muted = in_.muted && in_.muted->load();
      const bool ptt_enabled = in_.ptt && in_.ptt->ptt_mode.load();
      const bool value = mic_active_ && !muted && (!ptt_enabled || (in_.ptt && in_.ptt->open.load()));
      log.debug("voice: local Speaking event for {} -> {} (mic_active={}, muted={})", in_.user_id, value,
                mic_active_, muted);
      own_speaking(value);
    }
    if (now >= next_tick) {
      speaking_tick();
      next_tick = std::max(next_tick + kSendPeriod, now);
    }
    if (!outgoing_.empty() && now >= next_send) {
      send_next(now);
      // Counted from this send and not from the old deadline, so a late send is not followed by a
      // hurried one.
      next_send = now + kSendSpacing;
      drain(send_);  // the packet leaves now, not at the next turn
    }
    // Everything that arrived.
    while (!items_.empty()) {
      Item it = std::move(items_.front());
      items_.pop_front();
      if (std::holds_alternative<item::Stop>(it)) {
        // Stopping in the middle of a consume is returned as a cancellation. run_voice() logs it
        // as such, and Ended still carries no error text, as after an ordinary stop.
        if (outstanding_) co_return fail(Error::cancelled("voice session cancelled"));
        co_return Result<void>();
      }
      if (auto* d = std::get_if<item::Datagram>(&it)) {
        Transport& t = d->send_side ? send_ : recv_;
        (void)t.rtc->handle_input(std::chrono::steady_clock::now(), d->from, t.local, d->bytes);
      } else if (auto* sig = std::get_if<item::Signal>(&it)) {
        handle_signal(sig->value);
      } else if (std::holds_alternative<item::SignalClosed>(it)) {
        inbox_open_ = false;
        // No answer can arrive any more, so the waiting consume and those queued behind it are
        // dropped. The loop itself goes on with the peers it has until it is stopped.
        if (outstanding_) {
          log.warn("voice: no consumer for producer {}: sig channel closed", outstanding_->producer_id);
          outstanding_.reset();
          consume_queue_.clear();
        }
      } else if (auto* st = std::get_if<item::Settings>(&it)) {
        device_change(st->settings);
      } else if (auto* lost = std::get_if<item::Lost>(&it)) {
        auto& at = lost->input ? capture_reopen_ : playback_reopen_;
        // A short pause before the first attempt. Further loss reports do not move a time already
        // set, so repeated ones cannot keep postponing the reopening.
        if (!at) at = now + 300ms;
      }
      // Done after each item, so the answer to one datagram leaves before the next is handled, and
      // its events see the state of that moment.
      drain(send_);
      drain(recv_);
    }
    // Wait for the next deadline or the next arrival.
    rt::Instant until = std::min(next_tick, next_stats);
    // The send time counts only while a packet waits. With an empty queue it may lie in the past,
    // and including it would keep the loop from ever sleeping.
    if (!outgoing_.empty()) until = std::min(until, next_send);
    const auto timer_of = [&](const Transport& t) { return t.timeout ? *t.timeout : now + kTransportIdle; };
    until = std::min({until, timer_of(send_), timer_of(recv_)});
    if (capture_reopen_) until = std::min(until, *capture_reopen_);
    if (playback_reopen_) until = std::min(until, *playback_reopen_);
    if (outstanding_) until = std::min(until, outstanding_->deadline);
    // A deadline already reached skips the wait and starts the next turn directly.
    if (until > rt::clock()->now()) {
      // Nothing suspends between the check for an empty list and this arm(), and the forwarding
      // tasks run on the same thread, so no item can slip in unnoticed.
      auto woken = wake_.arm();
      (void)co_await rt::select(woken.recv(), rt::sleep_until(until));
      // After a wait ended by the timer the sender is still armed; dropping it makes notify() do
      // nothing until the next arm(). Items pushed meanwhile are found by the coming turn.
      wake_.tx.reset();
    }
  }
}

}  // namespace

// The session refers to `inputs`, so the caller must keep them alive until this task is done.
rt::Task<Result<void>> voice_session(SessionInputs& inputs) {
  Session session(inputs);
  co_return co_await session.run();
}

// Takes the inputs by value: they then live in this coroutine's frame for the whole session and
// are still there for the final event. Ended is sent after success, cancellation and failure
// alike, with an error text only for a failure.
rt::Task<void> run_voice(SessionInputs inputs) {
  const std::string channel_id = inputs.channel_id;
  auto result = co_await voice_session(inputs);
  // The loop flushes about once a second; this writes what the audio threads logged after its last
  // flush.
  media::flush_audio_log();
  std::optional<std::string> error;
  if (!result) {
    const auto& text = result.error().message();
    if (result.error().is(ErrorKind::cancelled)) {
      log.info("voice session cancelled");
    } else {
      log.error("voice session: {}", text);
      error = text;
    }
  }
  inputs.events.send(voice_event::Ended{channel_id, std::move(error)});
}

// A thread that cannot be started is logged here and the std::system_error goes no further, so the
// caller gets neither an exception nor a result.
void spawn_voice_session(rt::SessionThreads& threads, SessionInputs inputs) {
  try {
    threads.start("voice-session", run_voice(std::move(inputs)));
  } catch (const std::system_error& e) {
    log.error("voice: failed to start session runtime: {}", e.what());
  }
}

}  // namespace kestrune::voice
