/*
 * Plays a producer's audio: it negotiates a receiving transport over the voice websocket, then
 * decodes the Opus packets that arrive and pushes them to an output. spawn_listener starts
 * run_listener on a session thread; that awaits listen_session, which sends its requests in a
 * fixed order and hands the finished transport to play_consumer and its loop. One ListenArgs
 * serves the whole chain, and its stop receiver is passed to the waits for replies as well as to
 * the loop. Whatever the result, run_listener reports the end through args.ended.
 */
#include "screenshare/listen.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/session_thread.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/share_audio_out.hpp"
#include "screenshare/share_rtc.hpp"
#include "screenshare/viewer_audio.hpp"
#include "screenshare/viewer_signalling.hpp"
#include "screenshare/viewer_transport.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::listen {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const base::log::Logger logger("screenshare::listen");

// The same mid declares the media, registers the expected stream and filters packets in the loop,
// so the three uses must agree.
constexpr std::string_view kAudioMid = "la0";
constexpr auto kLongestWait = 50ms;  // the transport's timers run at least 20 times a second

rt::SessionThreads& session_threads() {
  static auto* threads = new rt::SessionThreads;  // outlives every session, never destroyed at exit
  return *threads;
}

// Held for the whole loop, because an Opus decoder carries state from one packet to the next.
struct Playing {
  viewer::OpusStereoDecoder decoder;
  share_audio_out::ShareAudioOut output;
};

// A packet that does not decode is logged and dropped, and the session goes on with the next one.
void decode_and_play(Playing& playing, std::span<const std::uint8_t> packet, std::vector<float>& buffer) {
  auto frames = playing.decoder.decode(packet, buffer);
  if (!frames) {
    logger.warn("listen: decode: {}", frames.error().message());
    return;
  }
  // The decoder counts frames per channel while the buffer holds interleaved stereo: 960 frames
  // are 1920 floats. Only that part is pushed, as the rest may be left over from an earlier
  // packet.
  playing.output.push(std::span<const float>(buffer).first(*frames * 2));
}

// Until the stop signal (success) or a transport error.
rt::Task<Result<void>> listen_loop(const kestrune::rtc::Address& local, kestrune::rtc::Rtc& transport,
                                   viewer::UdpSocket& socket, Playing& playing, rt::OneshotReceiver<>& stop) {
  std::vector<std::uint8_t> receive(2000);
  std::vector<float> decoded(viewer::kDecodeBufferSamples);
  bool socket_usable = true;
  for (;;) {
    // Sends what the last turn's input or timers queued before the loop goes to sleep again.
    viewer::flush_transmits(transport, socket);
    while (auto event = transport.poll_event()) {
      if (auto* ice = std::get_if<kestrune::rtc::rtc_event::IceStateChanged>(&*event)) {
        logger.info("listen: ICE state changed to {}", kestrune::rtc::name(ice->state));
      } else if (auto* media = std::get_if<kestrune::rtc::rtc_event::Media>(&*event)) {
        if (media->mid == kAudioMid) decode_and_play(playing, media->payload, decoded);
      } else if (auto* failed = std::get_if<kestrune::rtc::rtc_event::Failed>(&*event)) {
        co_return fail(fmt::format("transport error: {}", failed->reason));
      }
      viewer::flush_transmits(transport, socket);
    }
    const auto now = rt::clock()->now();
    // A deadline 12 ms ahead gives a 12 ms wait, one already past gives 0, and a later one or none
    // gives the full 50.
    auto wait = kLongestWait;
    if (auto at = transport.poll_timeout())
      wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*at - now), 0ms, kLongestWait);

    if (socket_usable) {
      // The index follows the argument order: 0 is the stop, 1 the timer, 2 the socket. The timer
      // case has no branch and falls through to handle_timeout.
      auto woke = co_await rt::select(stop.recv(), rt::sleep(wait), viewer::readable(socket));
      if (woke.index() == 0) co_return Result<void>();
      if (woke.index() == 2) {
        // A failed wait leaves the socket out of this turn only.
        if (!std::get<2>(woke)) {
          // The next turn then waits on the stop and the timer alone; trying again at once could
          // spin on a socket whose wait keeps failing.
          socket_usable = false;
          continue;
        }
        // Takes in every datagram already waiting, then returns to the top so that the resulting
        // events and replies are handled before the next wait.
        while (auto d = viewer::receive_now(socket, receive))
          (void)transport.handle_input(std::chrono::steady_clock::now(), d->from, local, d->bytes);
        continue;
      }
    } else {
      socket_usable = true;
      auto woke = co_await rt::select(stop.recv(), rt::sleep(wait));
      if (woke.index() == 0) co_return Result<void>();
    }
    transport.handle_timeout(std::chrono::steady_clock::now());
  }
}

void send_close_consumer(const ListenArgs& args, const std::string& consumer_id) {
  voice::send_ws(args.ws, {{"action", "close_consumer"}, {"consumer_id", consumer_id}});
}

// After "consumed": the stream, the decoder and the output, then the loop.
rt::Task<Result<void>> play_consumer(ListenArgs& args, const kestrune::rtc::Address& local,
                                     kestrune::rtc::Rtc& transport, viewer::UdpSocket& socket,
                                     const Json& rtp_parameters) {
  // The SSRC tells the transport which RTP stream to expect, so without one there is nothing to
  // play.
  auto ssrc = viewer::consumed_ssrc(rtp_parameters);
  if (!ssrc) co_return fail("consumed rtp_parameters had no ssrc");
  transport.declare_media(std::string(kAudioMid), kestrune::rtc::MediaKind::audio);
  (void)transport.expect_receive_stream(kAudioMid, *ssrc, /*nack=*/false);
  auto decoder = viewer::OpusStereoDecoder::create();
  if (!decoder) co_return fail(fmt::format("opus decoder: {}", decoder.error().message()));
  auto output = share_audio_out::ShareAudioOut::create(args.audio, args.volume);
  if (!output) co_return std::unexpected(output.error());
  // Lives in this coroutine's frame, and the loop borrows it by reference; awaiting the loop here,
  // not returning its task, keeps it alive until playback ends.
  Playing playing{std::move(*decoder), std::move(*output)};
  logger.info("listen: tuned in to {}", args.producer_id);
  co_return co_await listen_loop(local, transport, socket, playing, args.stop);
}

}  // namespace

// Success means only that the thread started. Errors of the session itself are logged by
// run_listener and do not come back here.
Result<void> spawn_listener(ListenArgs args) {
  try {
    session_threads().start("listen-party", run_listener(std::move(args)));
  } catch (const std::system_error&) {
    return fail("failed to spawn listen-party thread");
  }
  return {};
}

void join() { session_threads().join_all(); }

// Takes args by value so that this frame owns them while listen_session and the coroutines below
// it hold references.
rt::Task<void> run_listener(ListenArgs args) {
  auto result = co_await listen_session(args);
  // A stop is the normal end and is not logged, also when the inbox it
  // unregisters closed first.
  if (!result && result.error().message().find("cancelled") == std::string::npos &&
      !args.stop.is_terminated())
    logger.error("listen session: {}", result.error().message());
  (void)args.ended.send(std::monostate{});
}

rt::Task<Result<void>> listen_session(ListenArgs& args) {
  // One backlog goes to each wait on the inbox, so it has to outlive the whole negotiation.
  voice::Backlog backlog;
  const auto next_reply = [&](std::string what) {
    return viewer::within_limit<models::VoiceMsg>(std::move(what),
                                                  voice::next_voice_msg(args.inbox, args.stop, backlog));
  };
  // The fields shared by the first two requests; each starts from a copy and adds its own action.
  const Json ask = {{"session_id", args.session_id}, {"channel_id", args.channel_id}, {"kind", "video"}};

  Json request = ask;
  request["action"] = "get_rtp_capabilities";
  voice::send_ws(args.ws, request);
  KESTRUNE_CO_TRY(auto caps, co_await next_reply("rtp_capabilities"));
  auto* capabilities = std::get_if<models::voice_msg::RtpCapabilities>(&caps);
  if (capabilities == nullptr) co_return std::unexpected(voice::unexpected("rtp_capabilities", caps));
  const auto opus_pt = voice::find_payload_type(capabilities->capabilities, "audio/opus");
  if (!opus_pt) co_return fail("no Opus codec in server capabilities");
  // Only audio is played, yet the H.264 payload type is required too, because build_video_rtc
  // takes both.
  const auto h264_pt = voice::find_payload_type(capabilities->capabilities, "video/h264");
  if (!h264_pt) co_return fail("no H.264 codec in server capabilities");

  request = ask;
  request["action"] = "create_recv_transport";
  voice::send_ws(args.ws, request);
  KESTRUNE_CO_TRY(auto created, co_await next_reply("transport_created"));
  KESTRUNE_CO_TRY(auto info, voice::extract_transport(std::move(created)));

  // The socket is bound first because the transport is built around its local address.
  KESTRUNE_CO_TRY(auto socket, rtc::bind_video_udp_socket());
  KESTRUNE_CO_TRY(auto local, rtc::local_address(*socket));
  auto built = rtc::build_video_rtc(local, info, "v1", std::nullopt, static_cast<std::uint8_t>(*h264_pt),
                                    std::nullopt, static_cast<std::uint8_t>(*opus_pt));
  KESTRUNE_CO_TRY(auto transport, std::move(built));

  // The server answers the connect at once; ICE and DTLS then run in the loop.
  voice::send_ws(args.ws, {{"action", "connect_transport"},
                           {"session_id", args.session_id},
                           {"transport_id", info.id},
                           {"dtls_parameters", voice::fingerprint_json(transport->local_fingerprint())}});
  // Nothing is consumed yet, so a refusal or a timeout can return without closing anything on the
  // server.
  KESTRUNE_CO_TRY_VOID(co_await viewer::within_limit<void>(
      "transport_connected", viewer::await_connected_or_refused(backlog, args.inbox, args.stop, info.id)));

  voice::consume_request(args.ws, args.session_id, info.id, args.producer_id,
                         rtc::share_audio_consumer_capabilities(static_cast<std::uint8_t>(*opus_pt)));
  auto consume_wait = viewer::within_limit<std::optional<viewer::Consumed>>(
      "consumed", viewer::await_consumed(backlog, args.inbox, args.stop, args.producer_id));
  KESTRUNE_CO_TRY(auto consumed, co_await std::move(consume_wait));
  // An empty result carries no consumer id, so there is none to close.
  if (!consumed) co_return fail("consume failed");

  // From here on the server holds a consumer for us: it is closed whatever follows.
  auto result = co_await play_consumer(args, local, *transport, *socket, consumed->rtp_parameters);
  // Reached after a stop, a transport error and the early failures in play_consumer, such as a
  // missing SSRC; the result is passed on unchanged.
  send_close_consumer(args, consumed->id);
  co_return result;
}

}  // namespace kestrune::screenshare::listen
