// The paced send loop of a running share and the drain of its connection.
//
// Small forwarding tasks on the send thread move what arrives (encoded
// frames, Opus packets, datagrams, the stop signal) into the loop's item list
// in arrival order and wake it; the loop waits only for that wake-up or its
// next deadline (the connection's timer, the 1 ms pacing tick while packets
// wait, the 20 ms audio tick), so every source is served in its turn and
// nothing that arrives is lost to a wait that gave up.

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <variant>

#include "rt/asio.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rtc/h264.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/send_log.hpp"
#include "screenshare/send_pacer.hpp"
#include "screenshare/send_session.hpp"
#include "screenshare/viewer_transport.hpp"

namespace kestrune::screenshare::send {

namespace {

using namespace std::chrono_literals;
namespace krtc = kestrune::rtc;

// How long to wait for the connection when it names no deadline of its own.
constexpr auto kIdleStackTimer = 50ms;
// At one packet per 20 ms tick, ten packets are about 200 ms of sound, which bounds how far audio
// can lag.
constexpr std::size_t kAudioBacklog = 10;
constexpr std::size_t kReceiveBuffer = 2000;

namespace item {
struct Stop {};
struct Datagram {
  krtc::Address from;
  std::vector<std::uint8_t> bytes;
};
struct Frame {
  EncodedFrame frame;
};
struct FramesClosed {};
struct Audio {
  OpusPacket packet;
};
struct AudioClosed {};
}  // namespace item
using Item =
    std::variant<item::Stop, item::Datagram, item::Frame, item::FramesClosed, item::Audio, item::AudioClosed>;

// The loop's inbox: forwarders push and wake, the loop takes.
struct Items {
  // The forwarders and the loop share one thread, so the list needs no lock.
  std::deque<Item> list;
  std::optional<rt::OneshotSender<>> wake;
  void push(Item it) {
    list.push_back(std::move(it));
    // A oneshot fires once, so the first push after arm wakes the loop and later ones only append.
    if (wake) {
      wake->send();
      wake.reset();
    }
  }
  // Call this with the list empty and without suspending since that was checked: an item pushed
  // before arming wakes nobody and would sit until the next deadline.
  rt::OneshotReceiver<> arm() {
    auto [tx, rx] = rt::oneshot<>();
    wake.emplace(std::move(tx));
    return std::move(rx);
  }
};

rt::Task<void> read_socket(rtc::UdpSocket& socket, Items& items) {
  std::vector<std::uint8_t> buffer(kReceiveBuffer);  // a longer datagram is truncated
  for (;;) {
    auto ec = co_await socket.async_wait(rtc::UdpSocket::wait_read, rt::use_task);
    if (ec) {
      co_await rt::sleep(20ms);  // a receive error is dropped; try again later
      continue;
    }
    // One readiness may stand for several datagrams, so all that wait are read. Each is copied
    // because the buffer is reused for the next.
    while (auto datagram = viewer::receive_now(socket, buffer))
      items.push(item::Datagram{datagram->from, {datagram->bytes.begin(), datagram->bytes.end()}});
  }
}

rt::Task<void> forward_frames(rt::Receiver<EncodedFrame>& frames, Items& items) {
  while (auto f = co_await frames.recv()) items.push(item::Frame{std::move(*f)});
  // Pushed behind the last frame, so the loop handles every frame still in the list before it sees
  // the end.
  items.push(item::FramesClosed{});
}

rt::Task<void> forward_audio(rt::Receiver<OpusPacket>& audio, Items& items) {
  while (auto p = co_await audio.recv()) items.push(item::Audio{std::move(*p)});
  items.push(item::AudioClosed{});
}

rt::Task<void> forward_stop(rt::OneshotReceiver<>& cancel, Items& items) {
  (void)co_await cancel.recv();
  // Whatever recv returned counts as a stop. It takes its place behind items that arrived earlier.
  items.push(item::Stop{});
}

// One datagram out; a full send buffer is waited for once.
rt::Task<std::optional<std::string>> send_datagram(rtc::UdpSocket& socket, const krtc::Transmit& t) {
  sockaddr_storage storage{};
  const auto length = t.destination.to_sockaddr(&storage);
  for (int attempt = 0;; ++attempt) {
    if (::sendto(socket.native_handle(), t.bytes.data(), t.bytes.size(), 0,
                 reinterpret_cast<sockaddr*>(&storage), length) >= 0)
      co_return std::nullopt;
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    // A first EAGAIN waits until the socket is writable and tries again; a second one is returned
    // as the error, so one datagram can't hold the loop in endless retries.
    if ((error != EAGAIN && error != EWOULDBLOCK) || attempt > 0) co_return std::string(std::strerror(error));
    (void)co_await socket.async_wait(rtc::UdpSocket::wait_write, rt::use_task);
  }
}

}  // namespace

// Sends everything the connection has ready, then handles one event and starts over, since
// handling may go along with new output. Only when both are exhausted does it return the
// connection's next deadline. A failed send is logged and the rest still go out.
rt::Task<std::optional<rt::Instant>> drain_send_outputs_logged(krtc::Rtc& connection, rtc::UdpSocket& socket,
                                                               const KeyframeFlag& keyframe) {
  for (;;) {
    while (auto t = connection.poll_transmit())
      if (auto error = co_await send_datagram(socket, *t))
        logger().warn("screenshare send: udp send_to failed ({} bytes): {}", t->bytes.size(), *error);
    auto event = connection.poll_event();
    if (!event) co_return connection.poll_timeout();
    if (std::holds_alternative<krtc::rtc_event::Connected>(*event)) {
      logger().info("screenshare: send transport connected (ICE + DTLS up)");
    } else if (auto* ice = std::get_if<krtc::rtc_event::IceStateChanged>(&*event)) {
      logger().info("screenshare: send ICE state changed to {}", krtc::name(ice->state));
    } else if (auto* request = std::get_if<krtc::rtc_event::KeyframeRequest>(&*event)) {
      logger().info("screenshare: send received keyframe request ({})", request->full ? "FIR" : "PLI");
      keyframe->store(true);
    } else if (auto* failed = std::get_if<krtc::rtc_event::Failed>(&*event)) {
      logger().warn("screenshare: send transport error: {}", failed->reason);
      while (auto t = connection.poll_transmit()) (void)co_await send_datagram(socket, *t);
      // No deadline is given after a transport failure. send_loop then falls back to its idle
      // timer and keeps running.
      co_return std::nullopt;
    }
  }
}

// Each pass serves the connection timer, one pacing tick, one audio tick and then all items, and
// sleeps until the earliest deadline or a new item. Video goes from the items into the pacer and
// leaves only on pacing ticks; audio waits in its own backlog. A stop ends the loop with success
// and the end of the frames with an error, while the end of the audio only stops the sound.
rt::Task<Result<void>> send_loop(SendLoopArgs args) {
  const auto clock = rt::clock();
  const rt::Instant begun = clock->now();
  Pacer pacer(args.bitrate_kbps, args.profile, begun);
  std::uint64_t video_sequence = 1, audio_sequence = 1;
  std::deque<OpusPacket> audio_backlog;
  rt::Instant pace_due = begun, audio_due = begun;

  Items items;
  // Declared after items, so it is destroyed first: its tasks hold references to that list.
  rt::Scope forwarders;
  forwarders.spawn(forward_stop(args.cancel, items));
  forwarders.spawn(read_socket(args.socket, items));
  forwarders.spawn(forward_frames(args.frames, items));
  if (args.audio) forwarders.spawn(forward_audio(*args.audio, items));

  auto drain = [&]() -> rt::Task<rt::Instant> {
    auto next = co_await drain_send_outputs_logged(args.connection, args.socket, args.keyframe);
    const auto now = clock->now();
    // A deadline already past becomes now, which makes the next pass run the timer without
    // sleeping.
    co_return next ? std::max(*next, now) : now + kIdleStackTimer;
  };
  auto send_video = [&](PacedPacket&& packet) {
    // The 64-bit counter is cut to the 16 bits RTP carries, so 65535 is followed by 0.
    const auto sequence = static_cast<std::uint16_t>(video_sequence++);
    if (args.connection.has_send_stream(args.video_mid))
      (void)args.connection.send_rtp(args.video_mid, args.video_pt, sequence, packet.rtp_timestamp,
                                     std::chrono::system_clock::now(), packet.payload, packet.marker);
  };

  // Sends what the connection has ready before any input and gives the loop its first timer.
  rt::Instant stack_due = co_await drain();
  for (;;) {
    auto now = clock->now();
    if (now >= stack_due) {
      // A timeout can produce output and a new deadline, so a drain has to follow it.
      args.connection.handle_timeout(now);
      stack_due = co_await drain();
    }
    now = clock->now();
    if (!pacer.empty() && now >= pace_due) {
      pacer.tick(now, send_video);
      pace_due = next_tick(pace_due, now, kPacingPeriod);
      (void)co_await drain();
      pacer.report(clock->now());
    }
    now = clock->now();
    if (now >= audio_due) {
      // Moved on even when no packet waits, so the deadline never stays in the past and turns the
      // wait below into a busy loop.
      audio_due = next_tick(audio_due, now, kAudioPeriod);
      if (!audio_backlog.empty()) {
        OpusPacket packet = std::move(audio_backlog.front());
        // Taken off before args.audio_pt is checked, so without one the packet is discarded and
        // the backlog doesn't fill up.
        audio_backlog.pop_front();
        if (args.audio_pt) {
          const auto sequence = static_cast<std::uint16_t>(audio_sequence++);
          if (args.connection.has_send_stream(args.audio_mid))
            (void)args.connection.send_rtp(args.audio_mid, *args.audio_pt, sequence,
                                           audio_rtp_time(args.start, now), std::chrono::system_clock::now(),
                                           packet, false);
          stack_due = co_await drain();
        }
      }
    }
    while (!items.list.empty()) {
      Item it = std::move(items.list.front());
      items.list.pop_front();
      if (std::holds_alternative<item::Stop>(it)) co_return Result<void>();
      if (std::holds_alternative<item::FramesClosed>(it)) co_return fail("the capture ended");
      if (auto* d = std::get_if<item::Datagram>(&it)) {
        (void)args.connection.handle_input(clock->now(), d->from, args.local, d->bytes);
        // Input may call for an answer or change the timer, so the drain runs after every
        // datagram.
        stack_due = co_await drain();
      } else if (auto* f = std::get_if<item::Frame>(&it)) {
        auto payloads = kestrune::rtc::packetize_h264(f->frame.data, kMaxPayload);
        const auto intake =
            pacer.queue_access_unit(std::move(payloads), video_rtp_time(args.start, f->frame.timestamp),
                                    f->frame.keyframe, f->frame.data.size());
        // A flush threw away packets that later predicted frames build on, so the receiver needs a
        // new keyframe to recover.
        if (intake == Pacer::Intake::flushed) args.keyframe->store(true);
      } else if (auto* a = std::get_if<item::Audio>(&it)) {
        // The oldest packets go first when the backlog is over its limit: with ten waiting, an
        // eleventh pushes out the first.
        audio_backlog.push_back(std::move(a->packet));
        while (audio_backlog.size() > kAudioBacklog) audio_backlog.pop_front();
      } else if (std::holds_alternative<item::AudioClosed>(it)) {
        logger().info("screenshare: app-audio capture ended, continuing video-only");
      }
    }
    rt::Instant until = std::min(stack_due, audio_due);
    // The pacing deadline counts only while packets wait; otherwise it would wake the loop every
    // millisecond for nothing.
    if (!pacer.empty()) until = std::min(until, pace_due);
    if (until > clock->now()) {
      auto woken = items.arm();
      (void)co_await rt::select(woken.recv(), rt::sleep_until(until));
      // If the sleep ended the wait, the sender is still armed; it is cleared so that a later push
      // doesn't signal a wait that is over.
      items.wake.reset();
    }
  }
}

}  // namespace kestrune::screenshare::send
