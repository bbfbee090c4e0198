/*
 * Runs one viewing session from the first signalling request to the closing event. run_viewer
 * wraps viewer_session, which negotiates the transport, consumes video and perhaps audio, and then
 * hands everything to watch for the window, the decode thread and the receive loop. Received
 * access units go from the loop to the decode thread through one queue, and keyframe requests come
 * back through another. One backlog is passed through all signalling waits, and the stop receiver
 * is watched in each phase. Most objects live in the coroutine frame of viewer_session and are
 * lent to the steps by reference.
 */
#include "screenshare/viewer.hpp"

#include <chrono>
#include <random>
#include <system_error>

#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/owned_thread.hpp"
#include "rt/session_thread.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/share_rtc.hpp"
#include "screenshare/viewer_decode.hpp"
#include "screenshare/viewer_log.hpp"
#include "screenshare/viewer_loop.hpp"
#include "screenshare/viewer_signalling.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::viewer {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace nw = video::native_window;

// The media ids under which the transport knows the two streams. The video's is used when opening
// the transport, when declaring the stream and in the loop, and must be the same in all three.
constexpr std::string_view kVideoMid = "v1";
constexpr std::string_view kAudioMid = "ra0";
// Bounds the wait for a window that neither makes its device nor drops the callback.
constexpr auto kDeviceWait = 30s;

// Offers H.264 and its retransmission format, whose payload type is the next number up: with
// h264_pt 102, RTX is offered as 103 and "apt" 102 ties it to the video. The plus one has to agree
// with what the transport was opened with.
Json video_consumer_capabilities(std::uint64_t h264_pt) {
  return {
      {"codecs",
       Json::array({
           {{"kind", "video"},
            {"mimeType", "video/H264"},
            {"preferredPayloadType", h264_pt},
            {"clockRate", 90000},
            {"parameters",
             {{"level-asymmetry-allowed", 1}, {"packetization-mode", 1}, {"profile-level-id", "42e01f"}}},
            {"rtcpFeedback", Json::array({{{"type", "nack"}}, {{"type", "nack"}, {"parameter", "pli"}}})}},
           {{"kind", "video"},
            {"mimeType", "video/rtx"},
            {"preferredPayloadType", h264_pt + 1},
            {"clockRate", 90000},
            {"parameters", {{"apt", h264_pt}}},
            {"rtcpFeedback", Json::array()}},
       })},
      {"headerExtensions", Json::array()},
  };
}

// What the hand-over gives the session: the window's device and its queue lock.
struct HandedOver {
  nw::SharedGpu gpu;
};

// RTP identifies participants by SSRC, so a random one makes a clash with another participant
// unlikely.
std::uint32_t random_ssrc() {
  std::random_device device;
  return static_cast<std::uint32_t>(device());
}

// Share audio (only with a producer and an Opus payload type); every
// problem leaves the session with video only.
rt::Task<Result<std::optional<ViewerAudio>>> consume_share_audio(ViewerArgs& args, voice::Backlog& backlog,
                                                                 const std::string& transport_id,
                                                                 std::uint8_t opus_pt,
                                                                 kestrune::rtc::Rtc& rtc,
                                                                 HeldConsumers& consumers) {
  // Dereferenced unchecked: the caller has made sure that a producer id is present.
  const std::string& producer = *args.audio_producer_id;
  voice::consume_request(args.ws, args.session_id, transport_id, producer,
                         rtc::share_audio_consumer_capabilities(opus_pt));
  auto consume_wait = within_limit<std::optional<Consumed>>(
      "consumed", await_consumed(backlog, args.inbox, args.stop, producer));
  // An error from the wait itself, such as a stop, goes up to the caller; only an empty answer
  // falls back to video alone.
  KESTRUNE_CO_TRY(auto consumed, co_await std::move(consume_wait));
  if (!consumed) {
    log().warn("screenshare: share-audio consume failed, continuing video-only");
    co_return std::optional<ViewerAudio>();
  }
  auto ssrc = consumed_ssrc(consumed->rtp_parameters);
  if (!ssrc) {
    log().warn("screenshare: share-audio consume had no ssrc");
    co_return std::optional<ViewerAudio>();
  }
  // The section must exist before a stream is expected on it. No NACK, in line with the Opus
  // feedback in share_config.
  rtc.declare_media(std::string(kAudioMid), kestrune::rtc::MediaKind::audio);
  (void)rtc.expect_receive_stream(kAudioMid, *ssrc, /*nack=*/false);
  // Held before the decoder and the output are tried, so the server's consumer is still closed at
  // the end if either fails and the video goes on alone.
  consumers.hold(consumed->id);
  auto decoder = OpusStereoDecoder::create();
  // The output stream is already running when this returns, and stays silent until enough audio
  // has been pushed. If the decoder failed, leaving this function stops it again.
  auto output = share_audio_out::ShareAudioOut::create(*args.audio_host, args.audio, args.volume);
  if (!decoder) {
    log().warn("screenshare: share-audio decoder init failed: {}", decoder.error().message());
    co_return std::optional<ViewerAudio>();
  }
  if (!output) {
    log().warn("screenshare: share-audio output failed: {}", output.error().message());
    co_return std::optional<ViewerAudio>();
  }
  log().info("screenshare: viewer also consuming share audio {}", producer);
  co_return std::optional<ViewerAudio>(ViewerAudio{std::move(*output), std::move(*decoder),
                                                   OpusStereoDecoder::channels(), std::string(kAudioMid)});
}

// Window, device, decode thread and loop; the window and the consumers are
// closed whatever happens here.
rt::Task<Result<void>> watch(ViewerArgs& args, HeldConsumers& consumers, const kestrune::rtc::Address& local,
                             kestrune::rtc::Rtc& rtc, UdpSocket& socket, std::optional<ViewerAudio>& audio,
                             std::uint32_t video_ssrc) {
  auto instance = args.video->create_instance();
  if (!instance) co_return std::unexpected(instance.error());

  auto [device_tx, device_rx] = rt::oneshot<HandedOver>();
  // Only the callback holds the sender: a window that drops the callback unused tells the session so.
  auto hand_over_tx = std::make_shared<rt::OneshotSender<HandedOver>>(std::move(device_tx));
  // The device can only be made once the window has a surface to present to, so the window calls
  // this back with it. The same device goes to the session for decoding and to the window for
  // drawing.
  nw::gpu_source::HandOver hand_over{
      *instance,
      [video = args.video, instance = *instance,
       hand_over_tx = std::move(hand_over_tx)](VkSurfaceKHR surface) -> Result<nw::SharedGpu> {
        // On failure nothing is sent. The session learns of it when the callback is destroyed and
        // the sender with it.
        auto gpu = KESTRUNE_TRY(gpu::create_device(*video, instance, surface));
        (void)hand_over_tx->send(HandedOver{gpu});
        return gpu;
      }};
  auto [actions_tx, actions_rx] = rt::unbounded<video::overlay::OverlayAction>();
  auto opened = nw::open_window(
      "Screen Share", 1280, 720, nw::frame_source::Empty{}, std::move(hand_over), std::nullopt,
      video::overlay::OverlayConfig{args.overlay, args.volume, std::move(actions_tx)});
  // The guard below does not exist yet, so this path closes the consumers by hand.
  if (!opened) {
    consumers.close();
    co_return std::unexpected(opened.error());
  }
  // Covers each co_return from here on. Locals are destroyed in reverse order, so the queue ends
  // declared further down go first, then this guard closes the window and the consumers, while
  // `opened`, which it refers to, is still alive.
  struct CloseOnExit {
    nw::WindowHandle& window;
    HeldConsumers& consumers;
    ~CloseOnExit() {
      window.close();
      consumers.close();
    }
  } close_on_exit{opened->handle, consumers};
  if (args.events) args.events(viewer_event::WindowOpened{opened->handle});

  // The index follows the argument order: 0 is the device, 1 the stop, 2 the time limit. Without
  // the stop here, a user who gives up during a slow device start would wait out the full 30
  // seconds.
  auto device = co_await rt::select(device_rx.recv(), args.stop.recv(), rt::sleep(kDeviceWait));
  if (device.index() == 1) co_return fail(Error::cancelled("screen-share viewer cancelled"));
  if (device.index() == 2)
    co_return fail(Error::timed_out("timed out waiting for the video window's GPU device"));
  auto& handed = std::get<0>(device);
  // The receiver finished without a value: the callback went away unused or could not make the
  // device.
  if (!handed) co_return fail("could not set up a GPU device for the video window");

  // The two channels between the loop and the decode thread. The loop keeps `units_tx`; the decode
  // thread owns the receiving end and the sender for keyframe requests.
  auto [units_tx, units_rx] = access_unit_queue();
  auto [keyframe_tx, keyframe_rx] = rt::unbounded<std::monostate>();
  DecodeInputs decode{opened->handle, std::move(units_rx), handed->gpu, std::move(keyframe_tx), nullptr};
  decode.video = args.video;
  // It ends with the session: the access units' queue closes when it goes.
  if (!rt::spawn_owned("screenshare-decode",
                       [decode = std::move(decode)]() mutable { run_decode(std::move(decode)); }))
    co_return fail("failed to spawn screenshare-decode thread");

  // Returns when watching is over, for whichever reason, and that counts as success: no error
  // reaches the closing event. `audio` is null when there is no sound to play.
  co_await viewer_loop(LoopInputs{
      .local = local,
      .transport = rtc,
      .socket = socket,
      .units = units_tx,
      .audio = audio ? &*audio : nullptr,
      .keyframe_requests = keyframe_rx,
      .double_clicks = opened->double_clicks,
      .presses = opened->presses,
      .overlay_actions = actions_rx,
      .events = args.events,
      .stop = args.stop,
      .window_closed = opened->closed,
      .video_mid = std::string(kVideoMid),
      .video_ssrc = video_ssrc,
      .local_ssrc = random_ssrc(),
  });
  co_return Result<void>();
}

}  // namespace

Result<void> spawn_screenshare_viewer(rt::SessionThreads& threads, ViewerArgs args) {
  // Starting a std::thread throws std::system_error when the system refuses one; it becomes an
  // ordinary error here. Other exceptions pass through.
  try {
    threads.start("screenshare-viewer", run_viewer(std::move(args)));
  } catch (const std::system_error&) {
    return fail("failed to spawn screenshare-viewer thread");
  }
  return {};
}

// Takes the arguments by value so that they live in this coroutine's frame. viewer_session holds
// only a reference to them across its suspensions, and the caller has long returned by then.
rt::Task<void> run_viewer(ViewerArgs args) {
  auto result = co_await viewer_session(args);
  // Stays empty after a stop and after a normal end, so an owner can treat a text here as a real
  // failure to show.
  std::optional<std::string> error;
  if (!result) {
    // A stop also closes the inbox; whichever the session saw first, it was stopped.
    if (result.error().is(ErrorKind::cancelled) || args.stop.is_terminated()) {
      log().info("screenshare viewer session cancelled");
    } else {
      log().error("screenshare viewer session: {}", result.error().message());
      error = result.error().message();
    }
  }
  if (args.events) args.events(viewer_event::Ended{std::move(error)});
}

rt::Task<Result<void>> viewer_session(ViewerArgs& args) {
  voice::Backlog backlog;
  // Opus is asked for only when a share-audio producer is known, and even then the transport opens
  // without it if the server does not offer it.
  auto opened = open_receive_transport({args.ws, args.inbox, args.stop, backlog}, args.session_id,
                                       args.channel_id, std::string(kVideoMid),
                                       args.audio_producer_id ? OpusNeed::IfOffered : OpusNeed::Unused,
                                       /*rtx=*/true);
  KESTRUNE_CO_TRY(auto receive, co_await std::move(opened));
  const auto& info = receive.info;
  auto& transport = receive.rtc;
  // Nothing is consumed before the server confirms the connection.
  KESTRUNE_CO_TRY_VOID(co_await within_limit<void>(
      "transport_connected", voice::await_transport_connected(args.inbox, args.stop, backlog, info.id)));

  voice::consume_request(args.ws, args.session_id, info.id, args.producer_id,
                         video_consumer_capabilities(receive.h264_pt));
  auto video_wait = within_limit<std::optional<Consumed>>(
      "consumed", await_consumed(backlog, args.inbox, args.stop, args.producer_id));
  KESTRUNE_CO_TRY(auto consumed, co_await std::move(video_wait));
  // An empty answer is a refusal. For video this ends the session, unlike for audio, since there
  // would be nothing to show.
  if (!consumed) co_return fail("the server would not send this stream");
  // From here on the server holds a consumer for us: it is closed after any
  // failure or stop as well as at the end.
  HeldConsumers consumers(args.ws);
  // Comes before the SSRC check, so that a reply without one does not leave the consumer open.
  consumers.hold(consumed->id);

  // With no SDP, the consume reply is the only place that tells which SSRC the video will arrive
  // on.
  const auto ssrc = consumed_ssrc(consumed->rtp_parameters);
  if (!ssrc) co_return fail("consumed rtp_parameters had no ssrc");
  const auto rtx_ssrc = consumed_rtx_ssrc(consumed->rtp_parameters);
  if (rtx_ssrc)
    log().info("screenshare: viewer consume got RTX ssrc {} — NACK-based loss recovery active", *rtx_ssrc);
  else
    log().warn(
        "screenshare: viewer consume had no RTX ssrc — NACK-based loss recovery unavailable, falling back to "
        "keyframe requests only");
  // Must be in place before the loop feeds packets in. `rtx_ssrc` may be empty; the stream is then
  // expected without a retransmission partner.
  transport->declare_media(std::string(kVideoMid), kestrune::rtc::MediaKind::video);
  (void)transport->expect_receive_stream(kVideoMid, *ssrc, /*nack=*/true, rtx_ssrc);

  // Declared in this frame because the loop gets a bare pointer to the contents; it outlives the
  // call to watch.
  std::optional<ViewerAudio> audio;
  // Both are needed: a producer to ask for, and a payload type from the transport to receive it
  // under.
  if (args.audio_producer_id && receive.opus_pt) {
    auto audio_wait = consume_share_audio(args, backlog, info.id, *receive.opus_pt, *transport, consumers);
    KESTRUNE_CO_TRY(audio, co_await std::move(audio_wait));
  }
  log().info("screenshare: viewer consuming producer {}", args.producer_id);

  // `receive` keeps the socket and the connection in this frame, which stays suspended until watch
  // is done, so the references passed here remain valid throughout.
  co_return co_await watch(args, consumers, receive.local, *transport, *receive.socket, audio, *ssrc);
}

}  // namespace kestrune::screenshare::viewer
