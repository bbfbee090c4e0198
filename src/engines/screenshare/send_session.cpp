// The send session: the signalling with the forwarding unit, the media path,
// the workers, the send loop, then the producers closed and `Ended`.

#include <openssl/rand.h>

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/portal.hpp"
#include "models/voice_signal.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/owned_thread.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/send_log.hpp"
#include "screenshare/send_session.hpp"
#include "screenshare/share_rtc.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::send {

namespace {

using nlohmann::json;
namespace krtc = kestrune::rtc;

std::uint32_t random_ssrc() {
  std::uint32_t ssrc = 0;
  while (ssrc == 0) RAND_bytes(reinterpret_cast<unsigned char*>(&ssrc), sizeof ssrc);
  return ssrc;
}

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// One session's conversation with the forwarding unit.
class Signalling {
 public:
  Signalling(SendInputs& in, std::chrono::milliseconds limit) : in_(in), limit_(limit) {}

  void send(json request) {
    request["session_id"] = in_.session_id;
    voice::send_ws(in_.ws, std::move(request));
  }
  // The next reply; a reply that does not come within the limit is an error.
  rt::Task<Result<models::VoiceMsg>> next(std::string what) {
    return limited<models::VoiceMsg>(std::move(what), voice::next_voice_msg(in_.inbox, in_.cancel, backlog_));
  }
  rt::Task<Result<void>> connected(std::string transport_id) {
    return limited<void>(
        "transport_connected",
        voice::await_transport_connected(in_.inbox, in_.cancel, backlog_, std::move(transport_id)));
  }

 private:
  template <class T>
  rt::Task<Result<T>> limited(std::string what, rt::Task<Result<T>> wait) {
    auto r = co_await rt::timeout(limit_, std::move(wait));
    if (!r && r.error().is(ErrorKind::timed_out)) {
      logger().error("screenshare send: timed out waiting for {}", what);
      co_return fail(Error::timed_out(fmt::format("timed out waiting for {}", what)));
    }
    co_return r;
  }

  SendInputs& in_;
  std::chrono::milliseconds limit_;
  voice::Backlog backlog_;
};

template <class T>
Result<T> expect(const char* name, models::VoiceMsg reply) {
  if (auto* v = std::get_if<T>(&reply)) return std::move(*v);
  return std::unexpected(voice::unexpected(name, reply));
}

// Producers the unit made for this session, closed on the way out however
// the session ends: after a later setup step fails too, so none is left
// standing on the server.
struct Producers {
  const SendInputs& in;
  std::optional<std::string> video;
  std::optional<std::string> audio;
  ~Producers() {
    for (const auto* id : {&video, &audio})
      if (*id)
        voice::send_ws(in.ws,
                       {{"action", "close_producer"}, {"channel_id", in.channel_id}, {"producer_id", **id}});
  }
};

// Why the encode worker gave up, kept for the session: the end of its
// frames stops the send loop, but only the worker knows the reason.
struct WorkerFailure {
  std::mutex mutex;
  std::optional<Error> error;
  void set(Error e) {
    std::lock_guard lock(mutex);
    error = std::move(e);
  }
  std::optional<Error> take() {
    std::lock_guard lock(mutex);
    return std::exchange(error, std::nullopt);
  }
};

// The encoder's stop for the system's share dialog, pulled when the session
// ends: a share given up while the dialog is open leaves no encoder waiting on it.
struct DialogStop {
  std::shared_ptr<desktop::portal::Stop> stop = std::make_shared<desktop::portal::Stop>();
  DialogStop() = default;
  DialogStop(const DialogStop&) = delete;
  DialogStop& operator=(const DialogStop&) = delete;
  ~DialogStop() { stop->pull(); }
};

}  // namespace

rt::Task<Result<void>> send_session(SendInputs& in, const SendWorkers& workers) {
  const ScreenShareConfig& config = in.config;
  Signalling signalling(in, workers.reply_limit);
  Producers producers{in, std::nullopt, std::nullopt};

  // The forwarding unit names the payload types our packets must carry.
  signalling.send({{"action", "get_rtp_capabilities"}, {"channel_id", in.channel_id}, {"kind", "video"}});
  KESTRUNE_CO_TRY(auto reply, co_await signalling.next("rtp_capabilities"));
  KESTRUNE_CO_TRY(auto capabilities,
                  expect<models::voice_msg::RtpCapabilities>("rtp_capabilities", std::move(reply)));
  const auto h264 = voice::find_payload_type(capabilities.capabilities, "video/h264");
  if (!h264 || *h264 > 127) co_return fail("no H.264 codec in server capabilities");
  const auto h264_pt = static_cast<std::uint8_t>(*h264);
  std::optional<std::uint8_t> opus_pt;
  if (config.audio) {
    const auto opus = voice::find_payload_type(capabilities.capabilities, "audio/opus");
    if (!opus || *opus > 127) co_return fail("no Opus codec in server capabilities");
    opus_pt = static_cast<std::uint8_t>(*opus);
  }

  // One transport carries the picture and the app audio.
  signalling.send({{"action", "create_send_transport"}, {"channel_id", in.channel_id}, {"kind", "video"}});
  KESTRUNE_CO_TRY(auto created, co_await signalling.next("transport_created"));
  KESTRUNE_CO_TRY(auto transport, voice::extract_transport(std::move(created)));
  KESTRUNE_CO_TRY(auto socket, rtc::bind_video_udp_socket());
  KESTRUNE_CO_TRY(auto local, rtc::local_address(*socket));
  const std::string video_mid = "v0", audio_mid = "sa0";
  const std::uint32_t video_ssrc = random_ssrc();
  std::uint32_t audio_ssrc = random_ssrc();
  while (audio_ssrc == video_ssrc) audio_ssrc = random_ssrc();
  const bool audio_only = config.is_listen_party();
  KESTRUNE_CO_TRY(auto connection,
                  rtc::build_video_rtc(local, transport, video_mid,
                                       audio_only ? std::nullopt : std::optional<std::uint32_t>(video_ssrc),
                                       h264_pt, std::nullopt, opus_pt));
  if (opus_pt) {
    connection->declare_media(audio_mid, krtc::MediaKind::audio);
    KESTRUNE_CO_TRY_VOID(connection->declare_send_stream(audio_mid, audio_ssrc));
  }

  // Nothing is produced before DTLS is up: the unit would drop it.
  signalling.send({{"action", "connect_transport"},
                   {"transport_id", transport.id},
                   {"dtls_parameters", voice::fingerprint_json(connection->local_fingerprint())}});
  KESTRUNE_CO_TRY_VOID(co_await signalling.connected(transport.id));

  // A listen party sends no picture, only its audio producer.
  if (!audio_only) {
    signalling.send({{"action", "produce"},
                     {"transport_id", transport.id},
                     {"kind", "video"},
                     {"source", "screenshare"},
                     {"rtp_parameters", rtc::video_produce_params(h264_pt, video_ssrc)},
                     {"title", text_or_null(config.title)},
                     {"source_name", text_or_null(config.source_name)}});
    KESTRUNE_CO_TRY(auto produced, co_await signalling.next("produced"));
    KESTRUNE_CO_TRY(auto video, expect<models::voice_msg::Produced>("produced", std::move(produced)));
    producers.video = std::move(video.id);
  }
  if (opus_pt) {
    signalling.send({{"action", "produce"},
                     {"transport_id", transport.id},
                     {"kind", "audio"},
                     {"source", "screenshare"},
                     {"rtp_parameters", rtc::share_audio_produce_params(*opus_pt, audio_ssrc)},
                     {"audio_only", audio_only},
                     {"title", audio_only ? text_or_null(config.title) : json(nullptr)},
                     {"source_name", audio_only ? text_or_null(config.source_name) : json(nullptr)}});
    KESTRUNE_CO_TRY(auto produced, co_await signalling.next("produced (share audio)"));
    KESTRUNE_CO_TRY(auto audio,
                    expect<models::voice_msg::Produced>("produced (share audio)", std::move(produced)));
    producers.audio = std::move(audio.id);
  }

  std::optional<rt::Sender<std::monostate>> now_playing_stop;
  if (producers.audio && audio_only) {
    auto [stop_tx, stop_rx] = rt::unbounded<std::monostate>();
    now_playing_stop.emplace(std::move(stop_tx));
    if (workers.now_playing)
      workers.now_playing(in.ws, *producers.audio, config.source_name, std::move(stop_rx));
    logger().info("screenshare: send transport up, listen party (app audio only)");
  } else {
    logger().info("screenshare: send transport up, producing H.264 (pt {}){}", h264_pt,
                  opus_pt ? " + app audio (Opus)" : "");
  }

  // Capture and coding run on threads of their own so that the paced send
  // loop below never waits for a frame being made.
  auto [frames_tx, frames_rx] = rt::unbounded<EncodedFrame>();
  std::optional<rt::Sender<EncodedFrame>> frames_sender(std::move(frames_tx));
  auto keyframe = std::make_shared<std::atomic<bool>>(false);
  SnapshotSink snapshots{producers.video.value_or(""), in.ws};
  const rt::Instant start = rt::clock()->now();
  const DialogStop dialog_stop;
  const auto worker_failure = std::make_shared<WorkerFailure>();
  if (!audio_only) {
    // The workers end with the session: their queues close when it goes.
    // Quit's stop, like the session's end, ends a wait on the share dialog.
    // The frames stay open here until a failure is noted: their close ends
    // the send loop, and the session's `Ended` must carry the reason.
    if (!rt::spawn_owned(
            "screenshare-encode",
            [encode = workers.encode, config, snapshots = std::move(snapshots),
             frames = std::optional(std::move(*frames_sender)), keyframe, events = in.events,
             dialog = dialog_stop.stop, worker_failure]() mutable {
              auto r = encode(std::move(config), std::move(snapshots), rt::Sender<EncodedFrame>(*frames),
                              std::move(keyframe), std::move(events), *dialog);
              if (!r && (dialog->pulled() || r.error().is(ErrorKind::cancelled))) {
                logger().info("screenshare encode: ended by a stop: {}", r.error().message());
                worker_failure->set(Error::cancelled(r.error().message()));
              } else if (!r) {
                logger().error("screenshare encode: {}", r.error().message());
                worker_failure->set(r.error());
              }
              frames.reset();
            },
            [dialog = dialog_stop.stop] { dialog->pull(); }))
      co_return fail("failed to spawn screenshare-encode thread");
    frames_sender.reset();
  }
  std::optional<rt::Receiver<OpusPacket>> audio_rx;
  if (opus_pt) {
    auto [opus_tx, opus_receiver] = rt::unbounded<OpusPacket>();
    audio_rx.emplace(std::move(opus_receiver));
    // A listen party's audio thread holds the frame queue's only sender, so
    // that the paced sender ends with it; its failure is the share's, noted
    // before that sender goes.
    std::optional<rt::Sender<EncodedFrame>> held;
    if (audio_only) held = std::move(frames_sender);
    frames_sender.reset();
    if (!rt::spawn_owned("screenshare-audio-encode",
                         [audio_encode = workers.audio_encode, target = *config.audio,
                          opus = std::move(opus_tx), held = std::move(held), worker_failure]() mutable {
                           auto r = audio_encode(std::move(target), std::move(opus));
                           if (!r && held) worker_failure->set(r.error());
                           held.reset();
                         }))
      co_return fail("failed to spawn screenshare-audio-encode thread");
  }

  // Until the stop signal or the end of the frames.
  auto result = co_await send_loop(SendLoopArgs{.start = start,
                                                .local = local,
                                                .connection = *connection,
                                                .socket = *socket,
                                                .frames = frames_rx,
                                                .audio = audio_rx,
                                                .keyframe = keyframe,
                                                .cancel = in.cancel,
                                                .video_mid = video_mid,
                                                .audio_mid = audio_mid,
                                                .video_pt = h264_pt,
                                                .audio_pt = opus_pt,
                                                .bitrate_kbps = config.settings.bitrate_kbps,
                                                .profile = config.settings.profile});
  // An encoder that failed ended its frames, and so the loop: its reason is
  // the share's (a capture that could not start, the user's cancel).
  if (auto why = worker_failure->take()) co_return fail(std::move(*why));
  // `producers` closes what was made as it goes; the rest is released with the frame.
  co_return result;
}

rt::Task<void> run_send(SendInputs& inputs, const SendWorkers& workers) {
  auto result = co_await send_session(inputs, workers);
  if (!result) {
    if (result.error().is(ErrorKind::cancelled)) {
      logger().info("screenshare send session cancelled");
    } else {
      logger().error("screenshare send session: {}", result.error().message());
      (void)inputs.events.send(send_event::Ended{result.error().message()});
      co_return;
    }
  }
  (void)inputs.events.send(send_event::Ended{});
}

}  // namespace kestrune::screenshare::send
