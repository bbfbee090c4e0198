/*
 * Drives one WebRTC receive session from a single coroutine. Each turn waits for a stop, the
 * timer, a datagram or a queued input, hands it to the transport or the event sink, then drains
 * the transport: outgoing datagrams are sent, and media goes either to the Opus decoder or through
 * the depacketizer to the decode queue. That drain also returns how long the next turn may sleep,
 * so it must follow every wake. The depacketizer, the unwrapped media time and the loss counts
 * carry over from packet to packet.
 */
#include "screenshare/viewer_loop.hpp"

#include <algorithm>
#include <vector>

#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rtc/h264.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/viewer_log.hpp"

namespace kestrune::screenshare::viewer {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace ev = kestrune::rtc::rtc_event;

constexpr auto kLossWindow = 2s;
// The sleep after a transport failure, and also when the transport names no deadline of its own.
constexpr auto kAfterTransportError = 50ms;

double seconds_since(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration<double>(now - start).count();
}

// What wakes the loop besides the signals, the timer and the socket.
namespace input {
struct KeyframeRequest {};
struct DoubleClick {};
struct Press {};
struct Overlay {
  video::overlay::OverlayAction action;
};
}  // namespace input
using Input = std::variant<input::KeyframeRequest, input::DoubleClick, input::Press, input::Overlay>;

// Feeds one queue into the loop's inputs until it closes; a closed queue is
// then simply not heard from again.
template <class T, class Make>
rt::Task<void> forward(rt::Receiver<T>& from, rt::Sender<Input> to, Make make) {
  while (auto value = co_await from.recv()) to.send(make(std::move(*value)));
}

// RTP times of one stream as a 64-bit count: wraps of the 32-bit field are
// carried on, so the playout clock never sees time jump back by 13 hours.
class TimestampUnwrapper {
 public:
  std::uint64_t extend(std::uint32_t rtp_time) {
    if (!last_) {
      last_ = rtp_time;
      // Starting at 2^32 leaves room below, so a picture slightly older than the first one does
      // not take the count under zero.
      extended_ = std::uint64_t{1} << 32 | rtp_time;
      return extended_;
    }
    // The signed 32-bit difference gives the shorter way round. From 0xFFFFFFF0 to 0x00000010 it
    // is +32, so the count moves on across the wrap; a timestamp 3,000 ticks earlier gives -3,000
    // and moves it back.
    const auto delta = static_cast<std::int32_t>(rtp_time - *last_);
    extended_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(extended_) + delta);
    last_ = rtp_time;
    return extended_;
  }

 private:
  std::optional<std::uint32_t> last_;
  std::uint64_t extended_ = 0;
};

// The state of one running viewer. `in` refers to the parameter of viewer_loop, which stays alive
// in that coroutine's frame while run() is awaited.
struct Loop {
  LoopInputs& in;
  RtpLossStats loss;
  kestrune::rtc::H264Depacketizer depacketizer;
  TimestampUnwrapper media_clock;
  std::vector<float> decoded = std::vector<float>(kDecodeBufferSamples);

  void request_keyframe() {
    log().debug("screenshare: viewer requesting keyframe (PLI)");
    (void)in.transport.request_keyframe(in.video_ssrc, /*full=*/false);
  }

  // Decodes into one buffer reused for every packet. The decoder answers in samples per channel,
  // so a 20 ms packet gives 960 and 1,920 floats are pushed. A packet that fails to decode is
  // logged and pushes nothing.
  void play_audio(std::span<const std::uint8_t> packet) {
    std::fill(decoded.begin(), decoded.end(), 0.0f);
    auto frames = in.audio->decoder.decode(packet, decoded);
    if (!frames) {
      log().warn("screenshare: share-audio decode: {}", frames.error().message());
      return;
    }
    in.audio->output.push(std::span<const float>(decoded).first(*frames * in.audio->channels));
  }

  // Counts the picture for the loss statistics and queues it for the decode thread. Its time is in
  // ticks of the 90 kHz RTP video clock: 3,000 ticks are 33.3 ms.
  void forward_picture(kestrune::rtc::H264AccessUnit unit) {
    account_loss(loss, unit.first_sequence, unit.last_sequence, Clock::now());
    ReceivedAccessUnit received{
        .data = std::make_shared<const std::vector<std::uint8_t>>(std::move(unit.data)),
        .contiguous = unit.contiguous,
        .media_time = {media_clock.extend(unit.rtp_time), 90'000},
        .forwarded_at = Clock::now(),
        .keyframe = unit.idr,
    };
    // After an overflow, decoding can only resume at a keyframe, so one is requested at once
    // rather than waiting for the sender's next.
    if (in.units.send(std::move(received)) == AccessUnitQueue::Pushed::overflowed) {
      log().warn("screenshare: viewer decoder is {} pictures behind, skipping to the next keyframe",
                 kMaxQueuedUnits);
      request_keyframe();
    }
  }

  // Sorts media by its mid; what matches neither audio nor video is dropped. One video packet can
  // complete no picture, one or several.
  void route(ev::Media& media) {
    if (in.audio != nullptr && media.mid == in.audio->mid) {
      play_audio(media.payload);
    } else if (media.mid == in.video_mid) {
      for (auto& unit : depacketizer.push(media.sequence, media.timestamp, media.marker, media.payload))
        forward_picture(std::move(unit));
    }
  }

  // Everything the transport wants done; the time until it needs attention.
  Clock::duration drain_and_forward() {
    for (;;) {
      // Flushing before every poll also sends what the previous event caused, such as the keyframe
      // request after a queue overflow.
      flush_transmits(in.transport, in.socket);
      auto event = in.transport.poll_event();
      if (!event) break;
      if (std::holds_alternative<ev::Connected>(*event)) {
        log().info("screenshare: viewer transport connected (ICE + DTLS up)");
      } else if (auto* ice = std::get_if<ev::IceStateChanged>(&*event)) {
        log().info("screenshare: viewer ICE state changed to {}", kestrune::rtc::name(ice->state));
      } else if (auto* media = std::get_if<ev::Media>(&*event)) {
        route(*media);
      } else if (auto* failed = std::get_if<ev::Failed>(&*event)) {
        // A failure does not end the viewer: what is still to be sent goes out, and the loop polls
        // again after the pause or an earlier wake.
        log().warn("screenshare: viewer transport error: {}", failed->reason);
        flush_transmits(in.transport, in.socket);
        return kAfterTransportError;
      }
    }
    auto at = in.transport.poll_timeout();
    if (!at) return kAfterTransportError;
    const auto now = Clock::now();
    // A deadline already past becomes zero, so the next sleep ends at once and handle_timeout
    // runs.
    return *at > now ? *at - now : Clock::duration::zero();
  }

  void handle(const Input& input) {
    if (std::holds_alternative<input::KeyframeRequest>(input)) {
      request_keyframe();
    } else if (std::holds_alternative<input::DoubleClick>(input)) {
      if (in.events) in.events(viewer_event::DoubleClick{});
    } else if (std::holds_alternative<input::Press>(input)) {
      if (in.events) in.events(viewer_event::Press{});
    } else if (auto* o = std::get_if<input::Overlay>(&input)) {
      if (in.events) in.events(viewer_event::Overlay{o->action});
    }
  }

  rt::Task<void> run() {
    std::vector<std::uint8_t> buffer(2000);
    loss.window_start = Clock::now();
    // Four queues are merged into one so that the loop waits on a single receiver. `inputs_tx`
    // stays in this frame, so the merged queue remains open even when every feed has ended.
    auto [inputs_tx, inputs_rx] = rt::unbounded<Input>();
    std::vector<rt::JoinHandle<void>> feeds;
    feeds.push_back(rt::spawn(forward(in.keyframe_requests, inputs_tx,
                                      [](std::monostate) -> Input { return input::KeyframeRequest{}; })));
    feeds.push_back(rt::spawn(
        forward(in.double_clicks, inputs_tx, [](std::monostate) -> Input { return input::DoubleClick{}; })));
    feeds.push_back(
        rt::spawn(forward(in.presses, inputs_tx, [](std::monostate) -> Input { return input::Press{}; })));
    feeds.push_back(
        rt::spawn(forward(in.overlay_actions, inputs_tx,
                          [](video::overlay::OverlayAction a) -> Input { return input::Overlay{a}; })));

    // Drained once before the first wait, to send what the transport already has ready and to
    // learn the first sleep.
    auto sleep_for = drain_and_forward();
    bool socket_usable = true;
    for (;;) {
      // Reads the flag and sets it back to true in one step, so a socket that reported failure
      // sits out exactly one turn. That turn waits on the timer, inputs and stop signals instead
      // of waking on the socket again immediately.
      const bool listen_socket = std::exchange(socket_usable, true);
      if (listen_socket) {
        auto woke = co_await rt::select(in.stop.recv(), in.window_closed.recv(), rt::sleep(sleep_for),
                                        readable(in.socket), inputs_rx.recv());
        // The index follows the argument order of select, so adding or moving an argument shifts
        // these cases.
        switch (woke.index()) {
          case 0:
          case 1:
            co_return;  // the feeds end with their handles
          case 2:
            in.transport.handle_timeout(Clock::now());
            break;
          case 3:
            if (!std::get<3>(woke)) {
              socket_usable = false;  // left out of the next turn only
              break;
            }
            // Takes all datagrams already waiting in one wake, before the transport is drained
            // once for the lot.
            while (auto d = receive_now(in.socket, buffer))
              (void)in.transport.handle_input(Clock::now(), d->from, in.local, d->bytes);
            break;
          case 4:
            if (auto& value = std::get<4>(woke)) handle(*value);
            break;
        }
      } else {
        auto woke = co_await rt::select(in.stop.recv(), in.window_closed.recv(), rt::sleep(sleep_for),
                                        inputs_rx.recv());
        if (woke.index() <= 1) co_return;
        if (woke.index() == 2) in.transport.handle_timeout(Clock::now());
        // Inputs are index 3 here, not 4, because the socket is absent from this select.
        if (woke.index() == 3)
          if (auto& value = std::get<3>(woke)) handle(*value);
      }
      sleep_for = drain_and_forward();
    }
  }
};

}  // namespace

void account_loss(RtpLossStats& stats, std::uint64_t first, std::uint64_t last, Clock::time_point now) {
  // After packet 100, a picture of 103 to 105 adds 2 lost, 1 gap and 3 received. A picture
  // starting at or before the last packet counts as a gap but adds no loss, as the subtraction
  // would wrap. The first picture has nothing to compare with.
  if (stats.last_seq && first != *stats.last_seq + 1) {
    if (first > *stats.last_seq + 1) stats.lost += first - (*stats.last_seq + 1);
    ++stats.gaps;
  }
  // A reversed range counts as one packet, since the unsigned difference would wrap to a huge
  // number.
  stats.received += last < first ? 1 : last - first + 1;
  stats.last_seq = last;
  // Checked only when a picture arrives, so a window can run past 2 s and a stalled stream logs
  // nothing.
  if (now - stats.window_start < kLossWindow) return;
  const double window = seconds_since(stats.window_start, now);
  // Loss is a share of the packets expected, not of those received: 2 lost and 198 received make
  // 1.00%.
  const std::uint64_t total = stats.received + stats.lost;
  if (stats.lost > 0)
    log().warn(
        "screenshare viewer: {:.2f}% RTP loss over the last {:.1f}s ({} of {} packets, {} gaps) — H.264 "
        "cannot "
        "conceal this, expect stalled/blocky video until the next keyframe",
        static_cast<double>(stats.lost) * 100 / static_cast<double>(std::max<std::uint64_t>(total, 1)),
        window, stats.lost, total, stats.gaps);
  else
    log().info("screenshare viewer: no RTP loss over the last {:.1f}s ({} packets)", window, stats.received);
  stats.lost = stats.gaps = stats.received = 0;
  stats.window_start = now;
}

rt::Task<void> viewer_loop(LoopInputs in) {
  Loop loop{in, {}, {}, {}};
  co_await loop.run();
}

}  // namespace kestrune::screenshare::viewer
