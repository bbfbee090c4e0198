// Voice figures:
// - mouth to ear: a click captured by one session reaches the other's
//   speakers through the loopback forwarding unit (fake real-time devices),
//   with the time each stage of the path first carries it (media/trace.hpp):
//   capture callback, encoded, taken by the session, sent, received, pulled
//   from the receive buffer by the mixer, and when its output buffer plays;
// - the CPU cost of one call: the capture chain with its processing, Opus
//   encoding, the jitter buffer, decoding and mixing, as a share of one core;
// - the delay the jitter buffer adds at 5 % loss with 20 ms of jitter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

#include "media/jitter.hpp"
#include "media/mic_capture.hpp"
#include "media/mic_test.hpp"
#include "media/peers.hpp"
#include "media/playback.hpp"
#include "media/trace.hpp"
#include "net/websocket.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "session/ws_socket.hpp"
#include "support/fake_audio.hpp"
#include "support/fake_sfu.hpp"
#include "voice/session.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// CPU time of the whole process, summed over its threads. Work handed to helper threads is counted
// and time spent sleeping is not.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// ---- CPU cost of one call ----

void BM_CallCpu(benchmark::State& state) {
  auto mirror = std::make_shared<media::ProcessingMirror>();  // default processing: AEC, NS, AGC, gate
  auto processor = media::AudioProcessor::create(mirror->values);
  // The capture side leaves its encoded packets here, and the loop below takes them out and feeds
  // them to the mixer.
  auto output = std::make_shared<media::CaptureOutput>();
  auto capture =
      media::CaptureState::create({1, 48000},
                                  media::CaptureLinks{mirror, std::make_shared<rt::AtomicF32>(1.0f),
                                                      std::make_shared<rt::AtomicF32>(0.0f), processor},
                                  output);
  auto peers = media::make_peer_map();
  (void)media::add_peer(peers, "rx0", 111);
  // The mixer gets the same processor as the capture chain, since echo cancellation needs to know
  // what is played as well as what is recorded.
  media::Mixer mixer({2, 48000}, peers, std::make_shared<rt::AtomicF32>(1.0f), processor);
  // Both buffers hold 10 ms at 48 kHz: 480 mono samples in, and 480 stereo frames, or 960 samples,
  // out.
  std::vector<float> in(480), out(960);
  // The frame and sequence counters live outside the benchmark loop, so the tone and the packet
  // stream continue unbroken from one iteration to the next.
  std::uint64_t frame = 0;
  std::uint16_t seq = 0;
  const int seconds = 10;
  double audio = 0, cpu = 0;
  for (auto _ : state) {
    const double start = cpu_seconds();
    // One pass is 10 ms of audio, so 1,000 passes make 10 s. Nothing here waits for real time; the
    // audio is processed as fast as the CPU allows.
    for (int i = 0; i < seconds * 100; ++i) {
      for (auto& v : in)
        v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 300 * static_cast<double>(frame++) / 48000));
      const auto now = media::AudioClock::now();
      (*capture)->on_buffer(in, {now, now});
      // Our own packets stand in for the other member's.
      while (auto p = output->packets.pop()) {
        // The timestamp steps by 960 samples per packet, 20 ms at 48 kHz, so packet 3 carries
        // 2,880. The peer name and the 111 have to match those given to add_peer.
        media::insert_packet(peers, "rx0", seq, static_cast<std::uint32_t>(seq) * 960, 1, 111, *p);
        ++seq;
      }
      // Runs after the queue is emptied, so that packets produced in this pass are already with
      // the peer when the mixer pulls. The output is stamped as playing 10 ms later.
      mixer.on_buffer(out, {now, now + 10ms});
    }
    cpu += cpu_seconds() - start;
    audio += seconds;
  }
  // CPU seconds over seconds of audio: 0.3 s of CPU for 10 s of audio is 3 %.
  state.counters["core_share_pct"] = 100.0 * cpu / audio;
}
BENCHMARK(BM_CallCpu)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- jitter buffer delay ----

struct Marking final : media::AudioDecoder {
  unsigned sample_rate() const override { return 48000; }
  unsigned channels() const override { return 1; }
  // Instead of decoding, fills a 20 ms frame with the packet's index plus one, so that the output
  // shows which packet is playing. The added one keeps packet 0 apart from silence; a payload
  // shorter than 4 bytes gives 0.
  Result<std::size_t> decode(std::span<const std::uint8_t> payload, std::span<float> out) override {
    float mark = 0;
    if (payload.size() >= 4) {
      std::uint32_t index = 0;
      std::memcpy(&index, payload.data(), 4);
      mark = static_cast<float>(index + 1);
    }
    std::fill_n(out.begin(), media::kFrame20, mark);
    return media::kFrame20;
  }
};

// Runs on simulated time: the arrivals are drawn up beforehand, and the buffer is then given
// instants computed from t0, so a minute of audio does not take a minute.
void BM_JitterDelay(benchmark::State& state) {
  const double loss = 0.05, jitter_ms = 20;
  std::vector<double> delays;
  for (auto _ : state) {
    auto jb = media::JitterBuffer::create(media::JitterConfig{});
    (*jb)->register_decoder(111, std::make_unique<Marking>());
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    // `at` is the arrival in milliseconds from the start of the stream, and `index` is the
    // packet's place in it.
    struct Arrival {
      double at;
      std::uint32_t index;
    };
    const std::uint32_t packets = 3000;  // 60 s
    std::vector<Arrival> arrivals;
    // The first draw decides whether the packet is lost and the second, made only for survivors,
    // its delay. Packet 10 is sent at 200 ms and arrives between 200 and 220 ms.
    for (std::uint32_t i = 0; i < packets; ++i)
      if (unit(rng) >= loss) arrivals.push_back({i * 20.0 + unit(rng) * jitter_ms, i});
    // The insertion loop stops at the first arrival still in the future, so it relies on this
    // order. It would matter more with jitter_ms above the 20 ms spacing, where packets can
    // overtake each other.
    std::ranges::sort(arrivals, {}, &Arrival::at);
    const auto t0 = media::AudioClock::now();
    std::size_t next = 0;
    std::array<float, media::kFrame10> frame{};
    float last_mark = 0;
    // Two 10 ms pulls cover one packet. The 100 further pulls give the buffer another second to
    // play out what it still holds.
    for (std::uint32_t p = 0; p < packets * 2 + 100; ++p) {
      const double now = p * 10.0;
      // Everything that has arrived by `now` goes in before the pull for that instant, and `next`
      // remembers where to go on in the next step.
      for (; next < arrivals.size() && arrivals[next].at <= now; ++next) {
        std::uint8_t payload[4];
        std::memcpy(payload, &arrivals[next].index, 4);
        (void)(*jb)->insert(media::JitterPacket{
            // The index serves as the sequence number, which 3,000 packets cannot overflow, and as
            // the timestamp in steps of 960 samples. The arrival instant is the simulated one.
            static_cast<std::uint16_t>(arrivals[next].index), arrivals[next].index * 960, 1, 111, payload,
            t0 + std::chrono::microseconds(static_cast<long>(arrivals[next].at * 1000)), 20});
      }
      (void)(*jb)->pull(frame, t0 + std::chrono::microseconds(static_cast<long>(now * 1000)));
      // The first time a packet's samples play, compared with when it was sent.
      if (frame[0] > 0 && frame[0] != last_mark) {
        // A packet spans more than one pull, so remembering its mark makes it count only when it
        // first appears.
        last_mark = frame[0];
        // Undoes the added one: mark 11 is packet 10, sent at 200 ms, and if it first plays at 260
        // ms the delay is 60 ms. The results move in steps of 10 ms, the length of a pull.
        const double sent = (frame[0] - 1) * 20.0;
        delays.push_back(now - sent);
      }
    }
  }
  std::ranges::sort(delays);
  double sum = 0;
  for (double d : delays) sum += d;
  state.counters["mean_delay_ms"] = delays.empty() ? 0 : sum / static_cast<double>(delays.size());
  state.counters["p95_delay_ms"] = delays.empty() ? 0 : delays[delays.size() * 95 / 100];
}
BENCHMARK(BM_JitterDelay)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- mouth to ear over the loopback forwarding unit ----

rt::Task<void> read_frames(std::shared_ptr<session::Socket> socket, rt::Sender<Json> inbox) {
  // Passes on text frames until the socket yields nothing more, and ignores other kinds. With
  // exceptions turned off, malformed text reaches the inbox as a discarded JSON value instead of
  // throwing. The socket and the sender are taken by value, so the coroutine keeps them alive
  // after start() has returned.
  while (auto frame = co_await socket->next())
    if (frame->kind == session::Frame::Kind::Text) inbox.send(Json::parse(frame->data, nullptr, false));
}
rt::Task<void> write_frames(std::shared_ptr<session::Socket> socket, rt::Receiver<std::string> out) {
  while (auto text = co_await out.recv()) co_await socket->send_text(std::move(*text));
}

// Members are destroyed in reverse order, so the session thread goes before the socket tasks, and
// the devices go last. `stop` is optional because start() fills it in later.
struct Member {
  std::shared_ptr<testing::FakeAudioDevice> mic, speakers;
  std::optional<rt::OneshotSender<>> stop;
  std::vector<rt::JoinHandle<void>> io;
  std::unique_ptr<rt::SessionThread> thread;
};

// Brings up one participant: its fake devices first, then the socket, the two tasks that move
// frames between the socket and the session's channels, and last the session thread.
void start(Member& m, const std::string& name, const std::shared_ptr<testing::FakeAudioHost>& host,
           testing::FakeServer& server, std::shared_ptr<media::ProcessingMirror> processing,
           std::function<float(std::uint64_t)> signal) {
  m.mic = host->add("Mic " + name, true, false, {1, 48000});
  m.speakers = host->add("Speakers " + name, false, true, {1, 48000});
  // The microphone starts running before the session exists, so its frame 0 comes well before the
  // first packet. That is why the measurement records when frame 0 happened.
  m.mic->run_in_real_time(std::move(signal));
  m.speakers->run_in_real_time();
  auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
  auto [stop_tx, stop_rx] = rt::oneshot<>();
  auto [events_tx, events_rx] = rt::unbounded<voice::VoiceSessionEvent>();
  // The sending end of the settings and the receiving end of the events are locals that end with
  // this function, so the session gets no settings changes and nothing reads its events.
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto [out_tx, out_rx] = rt::unbounded<std::string>();
  m.stop.emplace(std::move(stop_tx));
  auto request = net::make_ws_request("ws://" + server.address() + "/ws");
  auto socket = rt::block_on_ui(session::open(std::move(*request), net::WsConnector{}));
  auto shared = std::make_shared<session::Socket>(std::move(*socket));
  m.io.push_back(rt::spawn(read_frames(shared, std::move(inbox_tx))));
  m.io.push_back(rt::spawn(write_frames(shared, std::move(out_rx))));
  models::AudioSettings audio;
  // The device names must be the same strings that were given to host->add above.
  audio.input_device = "Mic " + name;
  audio.output_device = "Speakers " + name;
  voice::SessionInputs inputs{.outgoing = std::move(out_tx),
                              .inbox = std::move(inbox_rx),
                              .stop = std::move(stop_rx),
                              .events = std::move(events_tx),
                              .session_id = "bench-" + name,
                              .channel_id = "c1",
                              .user_id = "me-" + name,
                              .audio = audio,
                              .settings = std::move(settings_rx),
                              .muted = std::make_shared<std::atomic<bool>>(false),
                              .deafened = std::make_shared<std::atomic<bool>>(false),
                              .ptt = std::make_shared<media::PttGate>(),
                              .gains = std::make_shared<models::UserGains>(),
                              .soundboard_volume = std::make_shared<rt::AtomicF32>(0.35f),
                              .processing = processing,
                              .input_volume = std::make_shared<rt::AtomicF32>(1.0f),
                              .input_level = std::make_shared<rt::AtomicF32>(0.0f),
                              .output_volume = std::make_shared<rt::AtomicF32>(1.0f),
                              .audio_system = {.host = host}};
  m.thread = std::make_unique<rt::SessionThread>("voice-session", voice::run_voice(std::move(inputs)));
}

// Stage marks of the voice path, kept without allocating on the audio threads.
struct TraceLog {
  struct Event {
    media::trace::Stage stage;
    media::AudioInstant at;
    float value;
  };
  static constexpr std::size_t kCapacity = 1 << 20;
  // All 1,048,576 slots are allocated up front, so that recording a mark is only a counter step
  // and a store.
  std::vector<Event> events = std::vector<Event>(kCapacity);
  std::atomic<std::size_t> next{0};
};
// record_mark has no context argument and finds its log through this pointer, so it has to be set
// before the sink is installed.
TraceLog* trace_log = nullptr;
void record_mark(media::trace::Stage stage, media::AudioInstant at, float value) {
  // The atomic step gives each caller its own slot. Once the log is full, marks are dropped but
  // the counter goes on rising.
  const std::size_t i = trace_log->next.fetch_add(1, std::memory_order_relaxed);
  if (i < TraceLog::kCapacity) trace_log->events[i] = {stage, at, value};
}

// For each stage, the median time from a burst's onset to the stage's first
// loud mark after it: samples above 0.05, packets above 20 bytes.
void stage_counters(benchmark::State& state, const TraceLog& log,
                    const std::vector<media::AudioInstant>& onsets) {
  using media::trace::Stage;
  const std::pair<Stage, const char*> stages[] = {
      {Stage::device_in, "t1_device_in_ms"},  {Stage::encoded, "t2_encoded_ms"},
      {Stage::taken, "t3_taken_ms"},          {Stage::sent, "t4_sent_ms"},
      {Stage::received, "t5_received_ms"},    {Stage::pulled, "t6_pulled_ms"},
      {Stage::device_out, "t7_device_out_ms"}};
  // The counter can exceed the number of stored events, so it is capped here.
  const std::size_t n = std::min(log.next.load(), TraceLog::kCapacity);
  for (const auto& [stage, name] : stages) {
    const bool packet = stage == Stage::taken || stage == Stage::sent || stage == Stage::received;
    std::vector<double> after;
    for (const auto onset : onsets) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto& e = log.events[i];
        // The 500 ms limit is shorter than the one second between bursts, so a burst missed by
        // this stage is not matched with a mark of the next one.
        if (e.stage != stage || e.at < onset || e.at > onset + 500ms) continue;
        if (packet ? e.value <= 20 : e.value <= 0.05f) continue;
        after.push_back(std::chrono::duration<double, std::milli>(e.at - onset).count());
        break;
      }
    }
    std::ranges::sort(after);
    // Reports -1 when no burst was seen at this stage, which cannot be mistaken for a delay of 0.
    state.counters[name] = after.empty() ? -1 : after[after.size() / 2];
  }
}

void BM_MouthToEar(benchmark::State& state) {
  TraceLog log;
  trace_log = &log;
  media::trace::sink = record_mark;
  rt::Runtime runtime;
  auto host = std::make_shared<testing::FakeAudioHost>();
  testing::FakeServer server(testing::FakeServer::Options::plain());
  testing::FakeSfu sfu(server);
  auto processing = std::make_shared<media::ProcessingMirror>();
  // These steps would change the level of the bursts or cut them, while the measurement finds them
  // by a fixed threshold.
  processing->values.noise_suppression = processing->values.agc_enabled = processing->values.vad_gate = false;
  // A: one 100 ms burst of 1 kHz every second, starting at frame 0 of each second.
  std::atomic<std::int64_t> origin_ns{0};
  // The common zero point: the microphone's origin, the start of the recording and the burst
  // onsets are all expressed as offsets from it.
  const auto t0 = media::AudioClock::now();
  Member a, b;
  start(a, "a", host, server, processing, [&](std::uint64_t f) {
    if (f == 0) origin_ns = (media::AudioClock::now() - t0).count();
    // The first 4,800 of every 48,000 frames are the burst.
    return (f % 48000) < 4800 ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * f / 48000)) : 0.0f;
  });
  start(b, "b", host, server, processing, [](std::uint64_t) { return 0.0f; });
  std::vector<double> latencies;
  std::vector<media::AudioInstant>
      onsets;  // the instants bursts were captured, as the measurement counts them
  for (auto _ : state) {
    // The condition is never true, so this simply keeps the UI loop running for the full 4 s.
    rt::run_ui_until([] { return false; }, 4000ms);  // join and settle
    // The recording and the trace log are emptied together, so that both cover the same 6 s.
    b.speakers->clear_recorded();
    log.next = 0;
    rt::run_ui_until([] { return false; }, 6000ms);
    const auto recorded = b.speakers->recorded();
    const double start_s = std::chrono::duration<double>(b.speakers->recording_start() - t0).count();
    const double origin_s = origin_ns.load() / 1e9;  // mic frame 0 as an instant (its buffer's capture)
    // Each burst onset in B's output, against the second it was captured in.
    bool in_burst = false;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      const bool loud = std::abs(recorded[i]) > 0.05f;
      // Counts consecutive quiet samples. A tone passes through zero all the time, so a single
      // quiet sample says nothing about its end.
      quiet = loud ? 0 : quiet + 1;
      if (loud && !in_burst) {
        in_burst = true;
        // The sample index converts straight to time because the speakers were added with one
        // channel at 48 kHz.
        const double at = start_s + static_cast<double>(i) / 48000.0;
        const double since = at - origin_s;
        // An onset heard 7.083 s after microphone frame 0 belongs to the burst of second 7, which
        // gives 83 ms. Only the fraction of a second is kept, so the method holds for delays under
        // one second.
        const double sent = std::floor(since);  // bursts start on whole seconds of mic frames
        latencies.push_back((since - sent) * 1000.0);
        // Turns the burst's whole second back into a clock instant, the form stage_counters needs
        // to compare with the marks.
        onsets.push_back(t0 + std::chrono::nanoseconds(static_cast<std::int64_t>((origin_s + sent) * 1e9)));
      }
      // A burst ends after more than 100 ms of quiet, so short gaps do not count as new onsets.
      // The real pause of about 900 ms is long enough to reset it.
      if (quiet > 4800) in_burst = false;
    }
  }
  a.stop->send();
  b.stop->send();
  a.thread.reset();
  b.thread.reset();
  // Recording is switched off after the session threads are destroyed and before the log is read.
  media::trace::sink = nullptr;
  stage_counters(state, log, onsets);
  std::ranges::sort(latencies);
  state.counters["bursts"] = static_cast<double>(latencies.size());
  state.counters["median_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.empty() ? 0 : latencies.back();
}
BENCHMARK(BM_MouthToEar)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same click through the microphone test's loop-back (no network), to
// tell the engine's share of the delay from the session's. The bursts sit on
// a quiet 200 Hz tone, so that the encoder never falls silent between them.
void BM_MicTestLoopback(benchmark::State& state) {
  rt::Runtime runtime;
  auto host = std::make_shared<testing::FakeAudioHost>();
  std::atomic<std::int64_t> origin_ns{0};
  const auto t0 = media::AudioClock::now();
  auto mic = host->add("Mic", true, false, {1, 48000});
  auto speakers = host->add("Speakers", false, true, {1, 48000});
  mic->run_in_real_time([&](std::uint64_t f) {
    if (f == 0) origin_ns = (media::AudioClock::now() - t0).count();
    // The background tone peaks at 0.01, below the 0.05 threshold of the detector, so only the
    // bursts register as loud.
    return (f % 48000) < 4800 ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * f / 48000))
                              : 0.01f * static_cast<float>(std::sin(2 * M_PI * 200.0 * f / 48000));
  });
  speakers->run_in_real_time();
  auto processing = std::make_shared<media::ProcessingMirror>();
  processing->values.noise_suppression = processing->values.agc_enabled = processing->values.vad_gate = false;
  std::vector<double> latencies;
  rt::SessionThreads mic_tests;
  for (auto _ : state) {
    // The receiving ends are moved into the test, so each iteration needs new channels.
    auto [stop_tx, stop_rx] = rt::oneshot<>();
    auto [message_tx, message_rx] = rt::oneshot<std::string>();
    auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
    (void)media::mic_test::spawn(mic_tests, models::AudioSettings{}, std::move(stop_rx),
                                 std::move(message_tx),
                                 media::mic_test::MicTestHandles{std::move(settings_rx),
                                                                 processing,
                                                                 std::make_shared<rt::AtomicF32>(1.0f),
                                                                 std::make_shared<rt::AtomicF32>(1.0f),
                                                                 std::make_shared<rt::AtomicF32>(0.0f),
                                                                 std::make_shared<media::PttGate>(),
                                                                 std::make_shared<std::atomic<bool>>(true),
                                                                 {.host = host}});
    std::this_thread::sleep_for(2s);
    speakers->clear_recorded();
    // Five seconds of recording hold about five bursts, after 2 s for the test to start up.
    std::this_thread::sleep_for(5s);
    const auto recorded = speakers->recorded();
    const double start_s = std::chrono::duration<double>(speakers->recording_start() - t0).count();
    const double origin_s = origin_ns.load() / 1e9;
    bool in_burst = false;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      const bool loud = std::abs(recorded[i]) > 0.05f;
      quiet = loud ? 0 : quiet + 1;
      if (loud && !in_burst) {
        in_burst = true;
        const double since = start_s + static_cast<double>(i) / 48000.0 - origin_s;
        // An onset 3.045 s after frame 0 gives 45 ms, again assuming a delay below one second.
        latencies.push_back((since - std::floor(since)) * 1000.0);
      }
      if (quiet > 4800) in_burst = false;
    }
    stop_tx.send();
    // Gives the stopped test a moment to wind down before another iteration or the end of the
    // benchmark.
    std::this_thread::sleep_for(200ms);
  }
  std::ranges::sort(latencies);
  state.counters["bursts"] = static_cast<double>(latencies.size());
  state.counters["median_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
}
BENCHMARK(BM_MicTestLoopback)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
