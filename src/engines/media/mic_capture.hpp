#pragma once
// Microphone capture: the device callback mixes to mono, applies the input
// volume, resamples to 48 kHz, cuts 20 ms chunks, runs the processing chain
// (echo canceller, suppressor, gain control, gate), measures the level and
// the speaking indicator, encodes with Opus and hands the packet over.
//
// The hand-off to the caller is a fixed ring of ten packets (the oldest is
// overwritten), so the audio thread neither allocates nor waits for the
// caller; the speaking indicator is an atomic the caller polls.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "media/deep_filter.hpp"
#include "media/device.hpp"
#include "media/links.hpp"
#include "media/opus.hpp"
#include "media/processor.hpp"
#include "media/resampler.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/task.hpp"

namespace kestrune::media {

// Encoded packets from capture to its caller: at most ten, oldest dropped.
class PacketRing {
 public:
  static constexpr std::size_t kSlots = 10;
  static constexpr std::size_t kMaxPacket = 1276;
  void push(std::span<const std::uint8_t> packet);
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> pop();
  [[nodiscard]] std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::size_t len = 0;
    std::array<std::uint8_t, kMaxPacket> bytes{};
  };
  std::mutex mutex_;
  std::array<Slot, kSlots> slots_;
  std::size_t head_ = 0, count_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
};

// Wakes capture's caller when a packet is queued: an eventfd that the audio
// thread writes (no allocation, no lock) and the caller's event loop reads.
class PacketSignal {
 public:
  PacketSignal();
  ~PacketSignal();
  PacketSignal(const PacketSignal&) = delete;
  PacketSignal& operator=(const PacketSignal&) = delete;
  void notify();                                // any thread
  void clear();                                 // by the waiter, before it takes the packets
  [[nodiscard]] int fd() const { return fd_; }  // below 0 when no eventfd could be made

 private:
  int fd_ = -1;
};

struct CaptureOutput {
  PacketRing packets;
  std::atomic<bool> speaking{false};
  std::atomic<std::uint32_t> speaking_edges{0};  // grows with every change of `speaking`
};

struct CaptureLinks {
  std::shared_ptr<ProcessingMirror> processing;
  std::shared_ptr<rt::AtomicF32> input_volume;
  std::shared_ptr<rt::AtomicF32> input_level;  // dB
  std::shared_ptr<AudioProcessor> processor;
  std::shared_ptr<PacketSignal> packet_ready = nullptr;  // notified after every queued packet, when set
  ModelSource models;                                    // of the neural suppressor
};

// All state of the capture callback; usable without a device in tests.
class CaptureState {
 public:
  static Result<std::unique_ptr<CaptureState>> create(StreamConfig config, CaptureLinks links,
                                                      std::shared_ptr<CaptureOutput> output);
  void on_buffer(std::span<const float> interleaved, const StreamTimes& times);

  [[nodiscard]] const Gate& gate() const { return gate_; }
  [[nodiscard]] const DeepFilter& deep_filter() const { return deep_filter_; }
  [[nodiscard]] bool post_gain() const { return post_gain_ != nullptr; }
  [[nodiscard]] std::size_t fifo_size() const { return fifo_len_; }
  [[nodiscard]] bool latency_warned() const { return missing_latency_chunks_ >= 100; }

 private:
  CaptureState(StreamConfig config, CaptureLinks links, std::shared_ptr<CaptureOutput> output,
               OpusEncoderHandle encoder);
  void process_chunk(std::span<float> chunk, int delay_ms);

  unsigned channels_;
  unsigned device_rate_;
  LinearResampler resampler_;
  std::vector<float> mono_;
  std::vector<float> resampled_;
  std::vector<float> fifo_;
  std::size_t fifo_len_ = 0;
  CaptureLinks links_;
  std::shared_ptr<CaptureOutput> output_;
  OpusEncoderHandle encoder_;
  std::array<std::uint8_t, 4000> packet_{};
  std::uint32_t missing_latency_chunks_ = 0;
  std::uint32_t stats_counter_ = 0;
  std::uint32_t quiet_chunks_ = 16;
  bool speaking_ = false;
  Gate gate_;
  VadProbe vad_;
  std::array<float, kFrame10> vad_in_{}, neural_out_{};
  DeepFilter deep_filter_;
  std::unique_ptr<PostGain> post_gain_;
};

struct Capture {
  std::shared_ptr<CaptureOutput> output;
  std::unique_ptr<Stream> stream;  // dropping it stops capture
};

// Opens the named input device of `host` (the default one when the name is
// absent or unknown).
[[nodiscard]] Result<Capture> start_capture(Host& host, const std::optional<std::string>& input_device,
                                            CaptureLinks links);

// One wake-up kept when nobody waits; `wait` takes it or waits for the next.
class WakeNotifier {
 public:
  void notify();
  [[nodiscard]] rt::Task<void> wait();
  [[nodiscard]] bool take_pending();

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::vector<rt::OneshotSender<>> waiters_;
};

// The process-wide lost-device notifiers: input and output.
[[nodiscard]] WakeNotifier& stream_lost(bool input);

// The error callback of every audio stream.
void stream_error(const StreamError& error, bool is_input);

}  // namespace kestrune::media
