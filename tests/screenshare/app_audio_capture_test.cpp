// Application audio against a PipeWire daemon of the test's own: "pw-cat"
// playing constant-valued sound under chosen application properties, and a
// playback stream of the test process itself standing for the program's own
// voice. The listing, captures by key, by process and of everything but our
// own, streams that leave, and the ends without a daemon.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>

#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "screenshare/app_audio.hpp"
#include "screenshare/app_audio_linux.hpp"
#include "support/audio_player.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/pipewire_nodes.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace kestrune::screenshare::app_audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrune::testing::ChildProcess;
using kestrune::testing::LogCapture;
using kestrune::testing::PipeWireDaemon;
using kestrune::testing::PipeWireNode;
using kestrune::testing::TestAudioPlayer;

// A WAV file of 32-bit float stereo at 48 kHz holding one value.
void write_wav(const fs::path& file, float value, int seconds) {
  kestrune::testing::write_stereo_wav(file, seconds, [value](std::uint32_t) { return value; });
}

// What a capture sent, taken from its queue on the test's thread.
class Samples {
 public:
  explicit Samples(rt::Receiver<std::vector<float>> rx) : rx_(std::move(rx)) {}
  // Takes chunks until `done` holds over the chunks so far, or `limit` passes.
  bool until(const std::function<bool(const std::vector<std::vector<float>>&)>& done,
             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain();
      if (done(chunks_)) return true;
      if (std::chrono::steady_clock::now() >= deadline || !wait(10ms)) return done(chunks_);
    }
  }
  bool until_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (wait(10ms))
      if (std::chrono::steady_clock::now() >= deadline) return false;
    return true;
  }
  // Takes what the capture has queued by now: everything it sent before
  // whatever it logged so far.
  void drain() {
    while (auto chunk = rx_.try_recv()) keep(std::move(*chunk));
  }
  // Chunks whose every sample is `value`.
  [[nodiscard]] std::size_t count_of(float value) const {
    std::size_t n = 0;
    for (const auto& c : chunks_) n += all_are(c, value);
    return n;
  }
  [[nodiscard]] const std::vector<std::vector<float>>& chunks() const { return chunks_; }
  void clear() { chunks_.clear(); }
  static bool all_are(const std::vector<float>& chunk, float value) {
    for (float s : chunk)
      if (std::fabs(s - value) > 1e-4f) return false;
    return !chunk.empty();
  }

 private:
  // Up to `limit` for the next chunk; false once the queue is closed.
  bool wait(std::chrono::milliseconds limit) {
    auto chunk = rx_.recv_blocking_for(limit);
    if (chunk) keep(std::move(*chunk));
    return chunk || chunk.error().kind != rt::RecvError::Kind::closed;
  }
  void keep(std::vector<float> chunk) {
    EXPECT_EQ(chunk.size(), 480u);
    chunks_.push_back(std::move(chunk));
  }
  rt::Receiver<std::vector<float>> rx_;
  std::vector<std::vector<float>> chunks_;
};

class ScreenshareAppAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (daemon_.missing()) GTEST_SKIP() << *daemon_.missing() << " is not installed";
    pw_cat_ = PipeWireDaemon::find_program("pw-cat");
    if (!pw_cat_) GTEST_SKIP() << "pw-cat is not installed";
    ASSERT_TRUE(daemon_.ready()) << daemon_.report();
  }

  // "pw-cat" playing `value` as the application `app` (binary, name, media name).
  ChildProcess& play(float value, const std::string& binary, const std::string& name,
                     const std::string& media, const std::string& node_name) {
    const fs::path wav = daemon_.dir() / (node_name + ".wav");
    write_wav(wav, value, 20);
    std::string props = "{ node.name = \"" + node_name + "\" application.name = \"" + name +
                        "\" media.name = \"" + media + "\"";
    if (!binary.empty()) props += " application.process.binary = \"" + binary + "\"";
    props += " }";
    players_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{*pw_cat_, "--playback", "--properties", props, wav.string()}));
    return *players_.back();
  }
  // The node of a stream by its node name, once it exists.
  static std::optional<PipeWireNode> node(const std::string& node_name) {
    return kestrune::testing::wait_for_pipewire_node(
        [&](const PipeWireNode& n) { return n.prop("node.name") == node_name; });
  }
  static std::pair<SampleSender, rt::Receiver<std::vector<float>>> queue() {
    return rt::unbounded<std::vector<float>>();
  }

  LogCapture logs_{"info"};
  PipeWireDaemon daemon_;
  std::optional<std::string> pw_cat_;
  std::vector<std::unique_ptr<ChildProcess>> players_;
};

TEST_F(ScreenshareAppAudio, ListingGroupsApplicationsAndLeavesOutOurOwn) {
  play(0.25f, "musicbox", "Music Box", "Song A", "kt-music-a");
  play(0.25f, "musicbox", "Music Box", "Song B", "kt-music-b");
  play(0.25f, "webbrowser", "Web Browser", "Song A", "kt-browser");
  play(0.25f, "", "Same Name", "Same Name", "kt-same");
  TestAudioPlayer own(0.5f, {{"node.name", "kt-own"}, {"application.name", "Kestrune"}});
  for (const char* name : {"kt-music-a", "kt-music-b", "kt-browser", "kt-same", "kt-own"})
    ASSERT_TRUE(node(name)) << name;

  // The registry announces a node with a fixed set of its properties:
  // "application.name" among them, "application.process.binary" and
  // "media.name" not; so the keys are the lower-cased names. (The order of
  // first appearance is the registry's, which reuses freed ids: the grouping
  // tests check it.)
  const auto listed = list_sources();
  ASSERT_EQ(listed.size(), 3u) << ::testing::PrintToString(listed);
  std::map<std::string, AppAudioSource> by_key;
  for (const auto& entry : listed) by_key[entry.key] = entry;
  ASSERT_EQ(by_key.size(), 3u);
  EXPECT_EQ(by_key["music box"].label, "Music Box (2 sources)");
  EXPECT_EQ(by_key["music box"].id, platform::source_id("music box"));
  EXPECT_EQ(by_key["web browser"].label, "Web Browser");
  EXPECT_EQ(by_key["same name"].label, "Same Name");
  EXPECT_EQ(by_key["same name"].id, platform::source_id("same name"));
  EXPECT_FALSE(by_key.contains("kestrune"));  // our own playback
  EXPECT_EQ(list_sources(), listed);          // the same entries, ids and keys again
}

TEST_F(ScreenshareAppAudio, TwoStreamsOfOneApplicationAreMixed) {
  play(0.25f, "musicbox", "Music Box", "Song A", "kt-music-a");
  play(0.125f, "musicbox", "Music Box", "Song B", "kt-music-b");
  play(0.5f, "webbrowser", "Web Browser", "Tab", "kt-browser");
  for (const char* name : {"kt-music-a", "kt-music-b", "kt-browser"}) ASSERT_TRUE(node(name)) << name;

  auto [tx, rx] = queue();
  Samples samples(std::move(rx));
  auto handle = start_capture({platform::AudioTarget::MatchKey{"music box"}}, std::move(tx));
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.375f) >= 20; }, 5s))
      << samples.chunks().size() << " chunks";
  EXPECT_EQ(logs_.count("screenshare app-audio: starting capture, target: MatchKey(\"music box\")"), 1u);
  EXPECT_EQ(logs_.count("screenshare app-audio: connecting to matching stream (serial "), 2u);
  // Never the browser: nothing but the two songs, alone or summed.
  for (const auto& chunk : samples.chunks())
    for (float s : chunk) ASSERT_LE(s, 0.375f + 1e-4f);
}

TEST_F(ScreenshareAppAudio, AllExceptSelfLeavesOutOurOwnPlayback) {
  TestAudioPlayer own(0.5f, {{"node.name", "kt-own"}, {"application.name", "Kestrune"}});
  ASSERT_TRUE(own.wait_until_playing());
  play(0.25f, "musicbox", "Music Box", "Song A", "kt-music-a");
  const auto own_node = node("kt-own"), other = node("kt-music-a");
  ASSERT_TRUE(own_node && other);

  auto [tx, rx] = queue();
  Samples samples(std::move(rx));
  auto handle = start_capture({platform::AudioTarget::AllExceptSelf{}}, std::move(tx));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.25f) >= 20; }, 5s));
  EXPECT_EQ(logs_.count(fmt::format("connecting to matching stream (serial {})", other->serial)), 1u);
  EXPECT_EQ(logs_.count(fmt::format("connecting to matching stream (serial {})", own_node->serial)), 0u);
  for (const auto& chunk : samples.chunks())
    for (float s : chunk) ASSERT_LE(s, 0.25f + 1e-4f);
}

TEST_F(ScreenshareAppAudio, AStreamThatLeavesLeavesTheOthersThenSilence) {
  auto& first = play(0.25f, "musicbox", "Music Box", "Song A", "kt-music-a");
  auto& second = play(0.125f, "musicbox", "Music Box", "Song B", "kt-music-b");
  const auto a = node("kt-music-a"), b = node("kt-music-b");
  ASSERT_TRUE(a && b);

  auto [tx, rx] = queue();
  Samples samples(std::move(rx));
  auto handle = start_capture({platform::AudioTarget::MatchKey{"music box"}}, std::move(tx));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.375f) >= 10; }, 5s));

  ::kill(first.pid(), SIGKILL);  // our own child, by its id
  first.wait_exit(5s);
  const std::string gone =
      fmt::format("a stream disappeared (serial {}) \u2014 capture continues", a->serial);
  ASSERT_TRUE(samples.until([&](const auto&) { return logs_.count(gone) == 1; }, 5s));
  // The mix sent before the stream went is in the queue before the line is
  // logged; from then on the mix is the other stream alone.
  samples.drain();
  samples.clear();
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.125f) >= 20; }, 5s));
  EXPECT_EQ(samples.count_of(0.375f), 0u);

  ::kill(second.pid(), SIGKILL);
  second.wait_exit(5s);
  ASSERT_TRUE(samples.until(
      [&](const auto&) {
        return logs_.count(fmt::format("a stream disappeared (serial {})", b->serial)) == 1;
      },
      5s));
  // What was queued before it went, then silence: no chunk at all, and
  // never another source instead.
  samples.drain();
  samples.clear();
  play(0.5f, "webbrowser", "Web Browser", "Tab", "kt-browser");
  ASSERT_TRUE(node("kt-browser"));
  samples.until([](const auto&) { return false; }, 500ms);
  EXPECT_TRUE(samples.chunks().empty())
      << samples.chunks().size() << " chunks, the first sample " << samples.chunks().front().front();

  // A matching stream announced later is captured.
  play(0.0625f, "musicbox", "Music Box", "Song C", "kt-music-c");
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.0625f) >= 10; }, 5s));
}

TEST_F(ScreenshareAppAudio, AProcessWithItsChildren) {
  // A shell that starts pw-cat: the stream's process is the shell's child.
  const fs::path wav = daemon_.dir() / "child.wav";
  write_wav(wav, 0.25f, 20);
  ChildProcess shell({"/bin/sh", "-c",
                      "'" + *pw_cat_ + "' --playback --properties '{ node.name = \"kt-child\" }' '" +
                          wav.string() + "' >/dev/null 2>&1; :"});
  play(0.5f, "other", "Other", "Tab", "kt-other");
  ASSERT_TRUE(node("kt-child") && node("kt-other"));

  auto [tx, rx] = queue();
  Samples samples(std::move(rx));
  auto handle = start_capture({platform::AudioTarget::Process{std::uint32_t(shell.pid())}}, std::move(tx));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.25f) >= 20; }, 5s));
  for (const auto& chunk : samples.chunks())
    for (float s : chunk) ASSERT_LE(s, 0.25f + 1e-4f);
  EXPECT_EQ(logs_.count("connecting to matching stream"), 1u);
  // pw-cat, the shell's child, by its id.
  if (auto child = node("kt-child"))
    if (auto pid = platform::decimal_u32(child->prop("application.process.id"))) ::kill(pid_t(*pid), SIGKILL);
}

TEST_F(ScreenshareAppAudio, ASerialThatDoesNotExistStaysSilent) {
  play(0.25f, "musicbox", "Music Box", "Song A", "kt-music-a");
  ASSERT_TRUE(node("kt-music-a"));
  auto [tx, rx] = queue();
  Samples samples(std::move(rx));
  {
    auto handle = start_capture({platform::AudioTarget::Serial{999'999}}, std::move(tx));
    ASSERT_TRUE(handle);
    samples.until([](const auto&) { return false; }, 1s);
    EXPECT_TRUE(samples.chunks().empty());
    EXPECT_EQ(logs_.count("connecting to matching stream"), 0u);
    EXPECT_EQ(logs_.count("pipewire loop:"), 0u);
  }
  // Letting the handle go ends the thread, and with it the queue.
  ASSERT_TRUE(samples.until_closed(5s));
  EXPECT_EQ(logs_.count("screenshare app-audio: sending quit signal to pipewire audio thread"), 1u);
  EXPECT_EQ(logs_.count("screenshare app-audio: quit signal send result: ok"), 1u);
  EXPECT_EQ(logs_.count("screenshare app-audio: quit signal received, stopping main loop"), 1u);
  EXPECT_EQ(logs_.count("screenshare app-audio: pipewire main loop exited, capture stopped"), 1u);
}

TEST_F(ScreenshareAppAudio, ASerialTargetTakesThatStreamAlone) {
  play(0.25f, "musicbox", "Music Box", "Song A", "kt-music-a");
  play(0.125f, "musicbox", "Music Box", "Song B", "kt-music-b");
  const auto b = node("kt-music-b");
  ASSERT_TRUE(b && node("kt-music-a"));
  auto [tx, rx] = queue();
  Samples samples(std::move(rx));
  auto handle = start_capture({platform::AudioTarget::Serial{b->serial}}, std::move(tx));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(samples.until([&](const auto&) { return samples.count_of(0.125f) >= 20; }, 5s));
  EXPECT_EQ(samples.count_of(0.375f), 0u);
  EXPECT_EQ(logs_.count("negotiated rate 48000 channels 2"), 1u);
}

// Without a daemon.
class ScreenshareAppAudioNoDaemon : public ::testing::Test {
 protected:
  kestrune::testing::TempDir dir_;
  kestrune::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  kestrune::testing::ScopedEnv pipewire_runtime_{"PIPEWIRE_RUNTIME_DIR", dir_.path().string()};
  kestrune::testing::ScopedEnv remote_{"PIPEWIRE_REMOTE", std::nullopt};
  LogCapture logs_{"info"};
};

TEST_F(ScreenshareAppAudioNoDaemon, TheListingIsEmptyWithOneWarning) {
  EXPECT_TRUE(list_sources().empty());
  EXPECT_EQ(logs_.count("warning kestrune_client::screenshare::app_audio::platform: screenshare app-audio: "
                        "failed to enumerate "
                        "pipewire streams: "),
            1u)
      << ::testing::PrintToString(logs_.lines());
}

// No daemon fails the start itself, saying so by its kind (the window words
// it), with the system's reason for the log; no thread is left to stop.
TEST_F(ScreenshareAppAudioNoDaemon, TheStartFailsAsUnavailableAndClosesTheSamples) {
  auto [tx, rx] = rt::unbounded<std::vector<float>>();
  Samples samples(std::move(rx));
  auto handle = start_capture({platform::AudioTarget::AllExceptSelf{}}, std::move(tx));
  ASSERT_FALSE(handle);
  EXPECT_TRUE(handle.error().is(ErrorKind::unavailable)) << handle.error().message();
  EXPECT_TRUE(handle.error().message().starts_with("cannot connect to PipeWire: "))
      << handle.error().message();
  EXPECT_TRUE(samples.until_closed(5s));
  EXPECT_EQ(logs_.count("screenshare app-audio: quit signal"), 0u);
}

TEST_F(ScreenshareAppAudioNoDaemon, AnEnumerationWithoutAnswerEndsAfterItsLimit) {
  // A socket where the daemon would be that takes connections and never answers.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_.path() / "pipewire-0").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const auto start = std::chrono::steady_clock::now();
  auto found = platform::enumerate_output_streams(300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::timed_out) << found.error().message();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  ::close(listener);
}

}  // namespace
}  // namespace kestrune::screenshare::app_audio
