/*
 * Each device buffer goes through on_buffer, which makes it 48 kHz mono, gathers it in a FIFO and
 * hands every whole 20 ms to process_chunk. There the chunk is cleaned, measured, gated and
 * encoded in place, and the packet goes into the ring that the owner of the CaptureOutput empties.
 * The stream's callback holds the CaptureState; the outside sees only the shared output, the links
 * and the optional eventfd. Stream errors take a separate path: stream_error sorts them and, when
 * the stream is lost, wakes one waiter of the WakeNotifier for that direction.
 */
#include "media/mic_capture.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "media/audio_log.hpp"
#include "media/log.hpp"
#include "media/trace.hpp"

namespace kestrune::media {

namespace {

constexpr std::size_t kReserve = 96000;  // two seconds at 48 kHz: larger device buffers than any in use

// An optional statistic as text in a buffer of the caller's, or "-".
using Text = std::array<char, 24>;
// The view returned for a value points into `buf`, so each value in one log line needs a buffer of
// its own that outlives the call. format_to_n reports the length the whole text would have had,
// hence the min with the buffer size.
template <class T>
std::string_view or_dash(Text& buf, const std::optional<T>& v, fmt::format_string<T&> format) {
  if (!v) return "-";
  // The format string is checked for T&, so a non-const copy is passed instead of the const value.
  T value = *v;
  const auto r = fmt::format_to_n(buf.data(), buf.size(), format, value);
  return {buf.data(), std::min(r.size, buf.size())};
}

// Casting a double outside the range of int is undefined, so NaN becomes 0 and both ends are
// clamped before the cast. Halves round away from zero: 2.5 gives 3.
int saturating_round(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

// A packet larger than a slot is ignored and does not count as dropped. When the ring is full the
// oldest packet gives way: with head_ 3 and count_ 10, head_ becomes 4, count_ 9, and the new
// packet lands in slot (4 + 9) % 10 = 3, the one just freed.
void PacketRing::push(std::span<const std::uint8_t> packet) {
  if (packet.size() > kMaxPacket) return;
  std::lock_guard lock(mutex_);
  if (count_ == kSlots) {
    head_ = (head_ + 1) % kSlots;
    --count_;
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  auto& slot = slots_[(head_ + count_) % kSlots];
  // Bytes of an earlier, longer packet may remain behind `len`; pop copies only `len` bytes.
  slot.len = packet.size();
  std::memcpy(slot.bytes.data(), packet.data(), packet.size());
  ++count_;
}

std::optional<std::vector<std::uint8_t>> PacketRing::pop() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const auto& slot = slots_[head_];
  std::vector<std::uint8_t> out(slot.bytes.begin(),
                                slot.bytes.begin() + static_cast<std::ptrdiff_t>(slot.len));
  head_ = (head_ + 1) % kSlots;
  --count_;
  return out;
}

// Non-blocking, so that neither the audio thread in notify nor the reader in clear can hang on it.
PacketSignal::PacketSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PacketSignal::~PacketSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void PacketSignal::notify() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);  // a full counter is already a wake-up
}

void PacketSignal::clear() {
  if (fd_ < 0) return;
  // One read returns the whole count and sets it to zero, so several notifies merge into one
  // wake-up and the reader has to empty the ring, not take a single packet. Clearing first means
  // that a packet pushed while the ring is being emptied raises the signal again.
  std::uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

Result<std::unique_ptr<CaptureState>> CaptureState::create(StreamConfig config, CaptureLinks links,
                                                           std::shared_ptr<CaptureOutput> output) {
  // Both values are divisors in on_buffer, and a channel count of zero would also keep its mixing
  // loop from advancing.
  if (config.channels == 0 || config.rate == 0) return fail("the input device reports no channels");
  auto encoder = KESTRUNE_TRY(OpusEncoderHandle::create(true));
  return std::unique_ptr<CaptureState>(
      new CaptureState(config, std::move(links), std::move(output), std::move(encoder)));
}

// The resampler step is input samples per output sample: 44100 / 48000 = 0.91875. deep_filter_ is
// built from links_, because the parameter has been moved from by then; links_ must therefore stay
// declared before it.
CaptureState::CaptureState(StreamConfig config, CaptureLinks links, std::shared_ptr<CaptureOutput> output,
                           OpusEncoderHandle encoder)
    : channels_(config.channels),
      device_rate_(config.rate),
      resampler_(static_cast<double>(config.rate) / kRate),
      links_(std::move(links)),
      output_(std::move(output)),
      encoder_(std::move(encoder)),
      deep_filter_(links_.models) {
  // Space is taken here so that the callback need not allocate for it. fifo_ is assigned, not
  // reserved, because its size serves as the fixed capacity and fifo_len_ tells how much is
  // filled.
  mono_.reserve(kReserve);
  resampled_.reserve(kReserve * 2);
  fifo_.assign(kReserve * 2 + kFrame20, 0.0f);
}

void CaptureState::on_buffer(std::span<const float> buffer, const StreamTimes& times) {
  // How long ago the first frame of this buffer was captured: the echo
  // canceller adds it to the delay it is told.
  const std::size_t frames = buffer.size() / channels_;
  auto delay = times.callback > times.io ? times.callback - times.io : AudioClock::duration::zero();
  // 480 frames at 48 kHz span 479 intervals, about 9.98 ms, so a gap of 15 ms leaves 5.02 ms. The
  // samples of this buffer are counted in buffered_ms below, so their length comes off here. The
  // test for zero frames keeps the unsigned `frames - 1` from wrapping.
  const auto span = std::chrono::nanoseconds(
      static_cast<std::int64_t>((frames > 0 ? frames - 1 : 0) * 1'000'000'000ULL / device_rate_));
  delay = delay > span ? delay - span : AudioClock::duration::zero();
  const float capture_delay_ms = std::chrono::duration<float, std::milli>(delay).count();
  if (trace::enabled()) {
    float peak = 0;
    for (float v : buffer) peak = std::max(peak, std::abs(v));
    trace::mark(trace::Stage::device_in, times.callback, peak);
  }

  // Mono with the input volume; a short last group is divided by the full count too.
  const float volume = links_.input_volume ? links_.input_volume->load() : 1.0f;
  mono_.clear();
  for (std::size_t i = 0; i < buffer.size(); i += channels_) {
    float sum = 0;
    for (std::size_t c = 0; c < channels_ && i + c < buffer.size(); ++c) sum += buffer[i + c];
    // Samples beyond the reserved capacity are left out, since growing the vector would allocate
    // on the audio thread.
    if (mono_.size() < mono_.capacity()) mono_.push_back(sum / static_cast<float>(channels_) * volume);
  }
  // The encoder and the processor take 48 kHz, whatever the device runs at.
  resampled_.clear();
  resampler_.process(mono_, resampled_);
  std::size_t taken = 0;
  // Each pass fills the free room of the FIFO and then drains all whole chunks, leaving less than
  // one chunk. So there is room again on the next pass, `n` is above zero and the loop ends.
  while (taken < resampled_.size()) {
    const std::size_t n = std::min(resampled_.size() - taken, fifo_.size() - fifo_len_);
    std::copy_n(resampled_.begin() + static_cast<std::ptrdiff_t>(taken), n,
                fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_len_));
    fifo_len_ += n;
    taken += n;
    // Opus frames are 20 ms: a chunk is processed once it is whole.
    std::size_t start = 0;
    while (fifo_len_ - start >= kFrame20) {
      // Counts the chunk itself and everything queued behind it, at 48 samples per millisecond:
      // with 1920 samples waiting, the first chunk gets 40 ms and the second 20 ms.
      const double buffered_ms = static_cast<double>(fifo_len_ - start) / 48.0;
      double playback_ms = 0;
      if (links_.processor->latency_known.load(std::memory_order_acquire)) {
        playback_ms = links_.processor->playback_latency_us.load(std::memory_order_relaxed) / 1000.0;
      } else if (missing_latency_chunks_ < 100 && ++missing_latency_chunks_ == 100) {
        // 100 chunks of 20 ms make the two seconds in the text. The counter stops at 100 and is
        // not reset, so one CaptureState warns at most once; until a latency is known, playback
        // counts as 0 ms.
        defer_log(base::log::Level::warn,
                  "audio: output stream has reported no latency after {}s — AEC will rely entirely on its "
                  "own delay "
                  "estimator",
                  2);
      }
      const int delay_ms = saturating_round(buffered_ms + capture_delay_ms + playback_ms);
      process_chunk(std::span<float>(fifo_.data() + start, kFrame20), delay_ms);
      start += kFrame20;
    }
    if (start > 0) {
      // The rest moves to the front. std::copy allows this overlap because the destination starts
      // before the source.
      std::copy(fifo_.begin() + static_cast<std::ptrdiff_t>(start),
                fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_len_), fifo_.begin());
      fifo_len_ -= start;
    }
  }
}

// `chunk` is a view into fifo_ that the stages rewrite in place, so their order matters: the level
// is taken after suppression but before the gate, and the encoder gets the gated samples.
void CaptureState::process_chunk(std::span<float> chunk, int delay_ms) {
  // The chain: settings, mode, engine, two 10 ms frames.
  ProcessingSettings s;
  {
    // One copy per chunk keeps the settings consistent throughout it; a change from the UI takes
    // effect with the next chunk.
    std::lock_guard lock(links_.processing->mutex);
    s = links_.processing->values;
  }
  const bool want_neural = s.noise_suppression && s.ns_engine == models::NsEngine::deep_filter;
  // sync is called only when the neural engine is wanted. While it returns false, the chunk takes
  // the classic branch.
  const bool neural = want_neural && deep_filter_.sync(s.dfn_model);
  if (neural) {
    deep_filter_.set_limit(s.dfn_atten_limit_db);
    links_.processor->begin_capture_frame(neural_form(s), delay_ms);
    // The gain stage exists only while the neural path runs with gain control on. Leaving that
    // state destroys it, so it later starts afresh.
    if (s.agc_enabled && !post_gain_) post_gain_ = std::make_unique<PostGain>();
    if (!s.agc_enabled) post_gain_.reset();
  } else {
    links_.processor->begin_capture_frame(classic_form(s), delay_ms);
    post_gain_.reset();
  }
  // 500 chunks are 10 seconds of audio. The counter restarts even when the echo canceller is off
  // and nothing is logged.
  if (++stats_counter_ >= 500) {
    stats_counter_ = 0;
    if (links_.processor->last().echo_cancellation) {
      const auto e = links_.processor->echo_stats();
      Text delay, erl, erle;
      defer_log(base::log::Level::info, "aec: measured_delay={}ms estimated_delay={} erl={} erle={}",
                delay_ms, or_dash(delay, e.delay_ms, "{}ms"), or_dash(erl, e.erl_db, "{:.1f}dB"),
                or_dash(erle, e.erle_db, "{:.1f}dB"));
    }
  }
  const bool probe = s.vad_gate && s.vad_mode == models::VadMode::automatic;
  double probability_sum = 0;
  int probability_count = 0;
  for (std::size_t at = 0; at < kFrame20; at += kFrame10) {
    auto frame = chunk.subspan(at, kFrame10);
    if (probe) {
      // The probe must read the frame before process_capture rewrites it. Samples are scaled to
      // the 16-bit range: 0.5 becomes 16384.
      for (std::size_t i = 0; i < kFrame10; ++i) vad_in_[i] = frame[i] * 32768.0f;
      probability_sum += vad_.probability(vad_in_);
      ++probability_count;
    }
    links_.processor->process_capture(frame);  // a refused frame passes unprocessed
    if (neural) {
      // If the filter returns false, the frame keeps what the processor left in it, and the gain
      // stage still runs.
      if (deep_filter_.process(frame, neural_out_))
        std::copy(neural_out_.begin(), neural_out_.end(), frame.begin());
      if (post_gain_) post_gain_->process(frame);
    }
  }
  // Level and speaking indicator, before the gate.
  double sum = 0;
  for (float v : chunk) sum += static_cast<double>(v) * v;
  const double rms = std::sqrt(sum / static_cast<double>(kFrame20));
  // The floor keeps log10 away from zero, so silence reads -120 dB; an rms of 0.1 reads -20 dB.
  const float level_db = static_cast<float>(20.0 * std::log10(std::max(rms, 0.000001)));
  if (links_.input_level) links_.input_level->store(level_db);
  bool speaking = false;
  if (rms >= 0.02) {
    quiet_chunks_ = 0;
    speaking = true;
  } else {
    // The indicator stays on through 15 quiet chunks (300 ms) and goes off at the 16th, which
    // bridges short pauses. The counter stops at its maximum because wrapping to 0 would read as
    // speech.
    if (quiet_chunks_ != UINT32_MAX) ++quiet_chunks_;
    speaking = quiet_chunks_ < 16;
  }
  if (speaking != speaking_) {
    speaking_ = speaking;
    // The flag is stored before the release increment, so a reader that loads the edge count with
    // acquire also sees the flag that belongs to it.
    output_->speaking.store(speaking, std::memory_order_relaxed);
    output_->speaking_edges.fetch_add(1, std::memory_order_release);
  }
  if (s.vad_gate) {
    // Automatic mode takes the mean of both 10 ms probabilities: 0.5 and 0.8 give 0.65, which
    // opens the gate. Otherwise the level measured above decides.
    const bool open = s.vad_mode == models::VadMode::automatic
                          ? probability_count > 0 && probability_sum / probability_count >= 0.6
                          : level_db >= s.vad_threshold_db;
    gate_.apply(open, chunk);
  }
  const int n = encoder_.encode(chunk, packet_);
  // An Opus packet of one or two bytes need not be sent, and a negative result is no packet at
  // all. The push comes before the notify so that the woken reader finds the packet.
  if (n >= 3) {
    output_->packets.push(std::span<const std::uint8_t>(packet_.data(), static_cast<std::size_t>(n)));
    if (links_.packet_ready) links_.packet_ready->notify();
  }
  trace::mark(trace::Stage::encoded, static_cast<float>(rms));
}

namespace {

Result<Capture> open_capture(Host& host, const std::optional<std::string>& input_device, CaptureLinks links) {
  auto device = select_input_device(host, input_device);
  if (!device) return fail("no input device");
  const auto config = KESTRUNE_TRY(device->default_input_config());
  auto output = std::make_shared<CaptureOutput>();
  std::shared_ptr<CaptureState> shared = KESTRUNE_TRY(CaptureState::create(config, std::move(links), output));
  // The data callback shares ownership of the state, so it lives as long as the stream keeps that
  // callback, even though Capture holds no pointer to it.
  auto stream = KESTRUNE_TRY(device->open_input(
      config, [shared](std::span<const float> data, const StreamTimes& t) { shared->on_buffer(data, t); },
      [](const StreamError& e) { stream_error(e, true); }));
  return Capture{std::move(output), std::move(stream)};
}

}  // namespace

Result<Capture> start_capture(Host& host, const std::optional<std::string>& input_device,
                              CaptureLinks links) {
  auto capture = open_capture(host, input_device, std::move(links));
  if (!capture) return fail(device_unavailable(true, capture.error()));
  return capture;
}

// Senders are swapped out under the lock and used without it. With A gone and B and C waiting, A
// is discarded, B is woken and C goes back on the list. If nobody could be woken, pending_ keeps a
// single wake-up, however many notifies follow.
void WakeNotifier::notify() {
  std::vector<rt::OneshotSender<>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  // Wake the first waiter still there; the others wait again.
  bool woke = false;
  std::vector<rt::OneshotSender<>> rest;
  for (auto& w : waiters) {
    if (!woke && w.send())
      woke = true;
    else if (!w.is_closed())
      rest.push_back(std::move(w));
  }
  std::lock_guard lock(mutex_);
  if (!woke) pending_ = true;
  for (auto& w : rest) waiters_.push_back(std::move(w));
}

bool WakeNotifier::take_pending() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

// The check of pending_ and the registration share one lock, so a notify cannot fall between them
// and be missed. The lock is released before the task suspends.
rt::Task<void> WakeNotifier::wait() {
  std::optional<rt::OneshotReceiver<>> rx;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(pending_, false)) co_return;
    auto [tx, r] = rt::oneshot<>();
    waiters_.push_back(std::move(tx));
    rx.emplace(std::move(r));
  }
  co_await rx->recv();
}

WakeNotifier& stream_lost(bool input) {
  static WakeNotifier in, out;
  return input ? in : out;
}

// Only errors that mean the stream is lost wake a waiter. An xrun or an error of kind `other` is
// just logged.
void stream_error(const StreamError& error, bool is_input) {
  const char* direction = is_input ? "input" : "output";
  switch (error.kind) {
    case StreamErrorKind::device_not_available:
    case StreamErrorKind::host_unavailable:
    case StreamErrorKind::config_invalid:
      defer_log(base::log::Level::warn, "audio: {} stream lost: {}", direction, error.text);
      stream_lost(is_input).notify();
      break;
    case StreamErrorKind::xrun:
      defer_log(base::log::Level::debug, "audio: {} stream {}", direction, error.text);
      break;
    case StreamErrorKind::other:
      defer_log(base::log::Level::error, "audio: {} stream error: {}", direction, error.text);
      break;
  }
}

}  // namespace kestrune::media
