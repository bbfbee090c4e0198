/*
 * Plays the audio of one remote producer until told to stop. A coroutine on its own thread opens a
 * receive transport over the signalling channel, waits until it is connected, asks the server to
 * consume the producer, and then loops: send pending packets, handle transport events, sleep until
 * the socket, a timer or the stop signal wakes it. Audio packets go through the decoder straight
 * to the output on that same thread. The steps must run in this order, since each uses what the
 * one before returned.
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

// Ties three places together: the declared media, the expected stream and the filter on incoming
// media events must all use the same id.
constexpr std::string_view kAudioMid = "la0";
constexpr auto kLongestWait = 50ms;  // the transport's timers run at least 20 times a second

struct Playing {
  viewer::OpusStereoDecoder decoder;
  share_audio_out::ShareAudioOut output;
};

// A packet that fails to decode is logged and dropped, and playback goes on with the next one. The
// buffer belongs to the caller and is reused from packet to packet.
void decode_and_play(Playing& playing, std::span<const std::uint8_t> packet, std::vector<float>& buffer) {
  auto frames = playing.decoder.decode(packet, buffer);
  if (!frames) {
    logger.warn("listen: decode: {}", frames.error().message());
    return;
  }
  // The decoder counts frames, and a stereo frame is two floats: 960 frames means the first 1920
  // values. The rest of the buffer is left over from earlier packets and must not be played.
  playing.output.push(std::span<const float>(buffer).first(*frames * 2));
}

// Until the stop signal (success) or a transport error.
rt::Task<Result<void>> listen_loop(const kestrune::rtc::Address& local, kestrune::rtc::Rtc& transport,
                                   viewer::UdpSocket& socket, Playing& playing, rt::OneshotReceiver<>& stop) {
  std::vector<std::uint8_t> receive(2000);
  std::vector<float> decoded(viewer::kDecodeBufferSamples);
  bool socket_usable = true;
  for (;;) {
    // Sends what the previous turn's input or timer produced before the loop sleeps again.
    viewer::flush_transmits(transport, socket);
    while (auto event = transport.poll_event()) {
      if (auto* ice = std::get_if<kestrune::rtc::rtc_event::IceStateChanged>(&*event)) {
        logger.info("listen: ICE state changed to {}", kestrune::rtc::name(ice->state));
      } else if (auto* media = std::get_if<kestrune::rtc::rtc_event::Media>(&*event)) {
        // Media under another id is ignored, as the transport also carries a video section that is
        // not played here.
        if (media->mid == kAudioMid) decode_and_play(playing, media->payload, decoded);
      } else if (auto* failed = std::get_if<kestrune::rtc::rtc_event::Failed>(&*event)) {
        co_return fail(fmt::format("transport error: {}", failed->reason));
      }
      viewer::flush_transmits(transport, socket);
    }
    const auto now = rt::clock()->now();
    // The wait is the time to the transport's next timer, held between 0 and 50 ms: due in 12 ms
    // waits 12, overdue by 3 ms waits 0, due in 200 ms waits 50.
    auto wait = kLongestWait;
    if (auto at = transport.poll_timeout())
      wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*at - now), 0ms, kLongestWait);

    if (socket_usable) {
      // The index follows the argument order: 0 is stop, 1 the timer, 2 the socket.
      auto woke = co_await rt::select(stop.recv(), rt::sleep(wait), viewer::readable(socket));
      if (woke.index() == 0) co_return Result<void>();
      if (woke.index() == 2) {
        // A failed wait leaves the socket out of this turn only.
        if (!std::get<2>(woke)) {
          // The next turn waits on stop and the timer alone. Retrying at once would spin if the
          // wait kept failing.
          socket_usable = false;
          continue;
        }
        // Reads until the socket has nothing more, so one wake-up handles a whole burst. The
        // events this raises are taken up at the top of the loop.
        while (auto d = viewer::receive_now(socket, receive))
          (void)transport.handle_input(std::chrono::steady_clock::now(), d->from, local, d->bytes);
        continue;
      }
    } else {
      socket_usable = true;
      auto woke = co_await rt::select(stop.recv(), rt::sleep(wait));
      if (woke.index() == 0) co_return Result<void>();
    }
    // Reached only when the sleep ended the wait. Because of the 50 ms cap, this may come before
    // the transport's own timer is due.
    transport.handle_timeout(std::chrono::steady_clock::now());
  }
}

// After "consumed": the stream, the decoder and the output, then the loop.
rt::Task<Result<void>> play_consumer(ListenArgs& args, const kestrune::rtc::Address& local,
                                     kestrune::rtc::Rtc& transport, viewer::UdpSocket& socket,
                                     const Json& rtp_parameters) {
  // The packets are recognised by this number, so without it there is nothing to play.
  auto ssrc = viewer::consumed_ssrc(rtp_parameters);
  if (!ssrc) co_return fail("consumed rtp_parameters had no ssrc");
  transport.declare_media(std::string(kAudioMid), kestrune::rtc::MediaKind::audio);
  (void)transport.expect_receive_stream(kAudioMid, *ssrc, /*nack=*/false);
  auto decoder = viewer::OpusStereoDecoder::create();
  if (!decoder) co_return fail(fmt::format("opus decoder: {}", decoder.error().message()));
  auto output = share_audio_out::ShareAudioOut::create(*args.audio_host, args.audio, args.volume);
  // Passed on unwrapped, so the error keeps its kind, which run_listener() looks at.
  if (!output) co_return std::unexpected(output.error());
  Playing playing{std::move(*decoder), std::move(*output)};
  logger.info("listen: tuned in to {}", args.producer_id);
  // Awaited here and not handed back as a task, because the loop holds references to `playing` in
  // this frame.
  co_return co_await listen_loop(local, transport, socket, playing, args.stop);
}

}  // namespace

Result<void> spawn_listener(rt::SessionThreads& threads, ListenArgs args) {
  try {
    // The arguments move into the coroutine. Failing to create a thread throws std::system_error,
    // which becomes an ordinary error for the caller.
    threads.start("listen-party", run_listener(std::move(args)));
  } catch (const std::system_error&) {
    return fail("failed to spawn listen-party thread");
  }
  return {};
}

// Takes the arguments by value so that they live in this coroutine's frame; the functions below
// only borrow them. `ended` is signalled after success, stop and failure alike.
rt::Task<void> run_listener(ListenArgs args) {
  auto result = co_await listen_session(args);
  // A stop is the normal end and is not logged, also when the inbox it
  // unregisters closed first.
  if (!result && !result.error().is(ErrorKind::cancelled) && !args.stop.is_terminated())
    logger.error("listen session: {}", result.error().message());
  (void)args.ended.send(std::monostate{});
}

rt::Task<Result<void>> listen_session(ListenArgs& args) {
  // Shared by the opening and both waits below, which borrow it, so it must outlive them.
  voice::Backlog backlog;
  // The builder always sets up a video section, so H.264 is asked for too.
  auto opened = viewer::open_receive_transport({args.ws, args.inbox, args.stop, backlog}, args.session_id,
                                               args.channel_id, "v1", viewer::OpusNeed::Required,
                                               /*rtx=*/false);
  KESTRUNE_CO_TRY(auto receive, co_await std::move(opened));
  KESTRUNE_CO_TRY_VOID(co_await viewer::within_limit<void>(
      "transport_connected",
      viewer::await_connected_or_refused(backlog, args.inbox, args.stop, receive.info.id)));

  // Sent only once the transport is connected. Reading the payload type without a test relies on
  // Opus having been requested as required above.
  voice::consume_request(args.ws, args.session_id, receive.info.id, args.producer_id,
                         rtc::share_audio_consumer_capabilities(*receive.opus_pt));
  auto consume_wait = viewer::within_limit<std::optional<viewer::Consumed>>(
      "consumed", viewer::await_consumed(backlog, args.inbox, args.stop, args.producer_id));
  KESTRUNE_CO_TRY(auto consumed, co_await std::move(consume_wait));
  // An empty result is the server's refusal; a time-out or a stop has already returned as an error
  // one line up.
  if (!consumed) co_return fail("the server would not send this stream");

  // From here on the server holds a consumer for us: it is closed whatever
  // follows, after the output and the decoder are gone.
  viewer::HeldConsumers consumers(args.ws);
  consumers.hold(consumed->id);
  // Awaiting here keeps the transport, the socket and the held consumer alive until playback has
  // ended.
  co_return co_await play_consumer(args, receive.local, *receive.rtc, *receive.socket,
                                   consumed->rtp_parameters);
}

}  // namespace kestrune::screenshare::listen
