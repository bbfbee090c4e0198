// The program's owner built from fakes alone, each handed to its constructor
// (no process-wide slot installed): a clock that moves when told, a headless
// page, a scripted idle time and graphics probe, an update server, a voice
// engine, audio devices, a model source and a sound player of the test's
// own, against the seeded test server. It builds its layers in order, draws
// the first screen, starts an engine from a record (the call to rejoin) with
// the test's audio parts, and stops the layers in reverse with no thread left
// behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "app_fixture.hpp"
#include "json/write.hpp"
#include "rt/clock.hpp"
#include "rt/owned_thread.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "support/fake_audio.hpp"
#include "support/fake_server.hpp"
#include "support/loopback.hpp"
#include "support/notification_service.hpp"
#include "support/played_sounds.hpp"
#include "support/recording_window.hpp"
#include "support/scripted_hw_probe.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// An inference engine that makes nothing: the session only has to be handed it.
class NoModels final : public media::InferenceEngine {
 public:
  Result<std::unique_ptr<media::Model>> create(const media::ModelFiles&) override {
    return fail("no models here");
  }
};

// The port "streamdeck.json" names, once the file is there.
std::optional<std::uint16_t> written_port(const std::filesystem::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = text.find("\"port\": ");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoi(text.substr(at + 8)));
}

class ProgramOwner : public ::testing::Test {
 protected:
  ProgramOwner() {
    server_.emplace([] {
      test_server::Options o;
      o.plain = true;
      return o;
    }());
    const std::string me = server_->user_id("tester");
    std::ofstream(dir_ / "servers.json")
        << R"([{"address":")" << server_->address() << R"(","auth":{"token":")" << server_->token_for(me)
        << R"(","user_id":")" << me << R"(","username":"tester","role":"admin"}}])";
  }

  // The owner with every outside part a fake of this test.
  app::Outside fakes() {
    app::Outside outside;
    outside.runtime = rt::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .clock = clock_};
    outside.surface = [this] {
      auto made = std::make_unique<HeadlessSurface>(shell_);
      surface_ = made.get();
      return made;
    };
    outside.idle = []() -> rt::Task<std::optional<std::uint64_t>> { co_return 3'600'000; };
    outside.updates.base_url = updates_.base_url() + "/";
    outside.updates.public_key.clear();
    outside.control_port = 0;
    outside.probe_hardware = [] { return scripted_hw_report(); };
    outside.starters = engine_control::Starters{.voice = [this](voice::SessionInputs inputs) {
      calls_.push_back(inputs.channel_id);
      call_audio_.push_back(inputs.audio_system);
    }};
    outside.audio = {.host = host_, .models = {.archives = {}, .engine = models_}};
    outside.sounds = sounds_.player();
    outside.windows = windows_.starter();
    outside.on_layer = [this](std::string_view layer, bool built) {
      layers_.push_back(std::string(built ? "+" : "-") + std::string(layer));
    };
    return outside;
  }

  ui::HeadlessDom& page() { return surface_->page(); }
  // Settles the page between turns of the main loop until `done` holds.
  bool until(const std::function<bool()>& done) {
    return rt::run_ui_until(
        [&] {
          page().settle();
          return done();
        },
        20s);
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  SessionBus bus_;
  FakeServer updates_{FakeServer::Options::plain()};
  std::optional<test_server::TestServer> server_;
  std::shared_ptr<app::Shell> shell_ = std::make_shared<app::Shell>();
  HeadlessSurface* surface_ = nullptr;
  std::shared_ptr<rt::FakeClock> clock_ = std::make_shared<rt::FakeClock>([this] {
    if (surface_) page().settle();
  });
  std::vector<std::string> calls_;
  std::vector<media::AudioSystem> call_audio_;
  std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
  std::shared_ptr<NoModels> models_ = std::make_shared<NoModels>();
  PlayedSounds sounds_;
  RecordingWindows windows_;
  std::vector<std::string> layers_;
};

TEST_F(ProgramOwner, BuildsInOrderStartsAnEngineFromARecordAndStopsInReverse) {
  // The call to rejoin, as a restart finds it; its age is told by the program's clock.
  state::voice_resume::VoiceResume call{
      .address = server_->address(),
      .channel_id = server_->channel_id("Lounge"),
      .channel_name = "Lounge",
      .server_name = "Seeded",
      .at = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(clock_->wall_now().time_since_epoch()).count())};
  std::ofstream(dir_ / "voice_resume.json") << json::to_string(call);
  {
    app::Program program(fakes());
    EXPECT_EQ(layers_, (std::vector<std::string>{"+runtime", "+surface", "+state", "+engines", "+sessions",
                                                 "+desktop services"}));
    // The first screen, drawn by App from the restored state.
    EXPECT_TRUE(page().find(ui::by_class("app")).has_value());
    EXPECT_EQ(program.state()->server.active_server.peek(), server_->address());
    // The rejoin reaches the voice engine the test gave the owner.
    ASSERT_TRUE(until([&] { return !calls_.empty(); })) << "the call was never rejoined";
    EXPECT_EQ(calls_, std::vector<std::string>{server_->channel_id("Lounge")});
    // The session opens the test's devices and models, and the join sounds through its player.
    EXPECT_EQ(call_audio_.at(0).host, host_);
    EXPECT_EQ(call_audio_.at(0).models.engine, models_);
    EXPECT_EQ(sounds_.count(models::notify_sound::Sound::self_join), 1);
    // The engines' native windows open on the manager the test gave the owner.
    auto opened = program.engines().windows->open(
        "Screen Share", 640, 360, video::native_window::frame_source::Empty{},
        video::native_window::gpu_source::Shared{}, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(windows_.windows().size(), 1u);
    EXPECT_EQ(program.state()->voice.voice_channel.peek(), server_->channel_id("Lounge"));
    // The graphics probe waits for the window's first frame, which its size report tells.
    page().fire(page().get(ui::by_class("app")), ui::EventKind::resize);
    EXPECT_TRUE(until([&] { return program.state()->streams.hw_report.peek().has_value(); }))
        << "the graphics probe never reported";
    // Time is the owner's clock: auto-away checks after 15 s of it.
    EXPECT_FALSE(program.state()->presence.auto_away_active.peek());
    clock_->advance(15s);
    EXPECT_TRUE(program.state()->presence.auto_away_active.peek());

    // The control API listens on the port its file names, until the desktop services end.
    std::optional<std::uint16_t> control_port;
    ASSERT_TRUE(until([&] { return (control_port = written_port(dir_ / "streamdeck.json")).has_value(); }));
    const int reached = connect_loopback(*control_port);
    EXPECT_GE(reached, 0) << "the control API does not listen";
    if (reached >= 0) ::close(reached);

    layers_.clear();
    program.stop();
    EXPECT_EQ(layers_, (std::vector<std::string>{"-desktop services", "-sessions", "-engines"}));
    EXPECT_TRUE(rt::running_thread_names().empty()) << rt::running_thread_names().front();
    const int late = connect_loopback(*control_port);
    EXPECT_LT(late, 0) << "the control API outlived the desktop services";
    if (late >= 0) ::close(late);
    EXPECT_EQ(surface_->files_written, 1) << "the window's file, at the quit";
    program.stop();
    EXPECT_EQ(layers_.size(), 3u) << "a second stop does nothing";
  }
  surface_ = nullptr;
  EXPECT_EQ(layers_, (std::vector<std::string>{"-desktop services", "-sessions", "-engines", "-state",
                                               "-surface", "-runtime"}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "voice_resume.json")) << "the quit forgets the call";
}

// The notification worker, the server list's writer, the engines and the
// launch's join link belong to the program: a second program in the same
// process shows its notices through a worker of its own, not through the
// first one's, which its quit ended; saves its list through its own writer;
// reaches its own engines from its state; and opens the link it was started
// with, not the first one's.
TEST_F(ProgramOwner, EachProgramHasItsOwnNotifierListWriterEnginesAndLaunchLink) {
  NotificationService service;
  ASSERT_TRUE(service.ok());
  for (std::size_t round = 1; round <= 2; ++round) {
    const std::string launched = "launch-" + std::to_string(round) + ".example:1";
    app::Outside outside = fakes();
    outside.launch_link = models::invite_link::JoinLink{launched, std::nullopt};
    app::Program program(std::move(outside));
    EXPECT_EQ(&engine_control::engines(program.state()), &program.engines()) << "program " << round;
    desktop::notify::sign_in_request(program.engines().notices, "Laptop");
    EXPECT_TRUE(service.wait_for_notifies(round)) << "program " << round << " showed nothing";
    std::optional<ui::NodeId> asked;
    EXPECT_TRUE(until([&] { return (asked = page().find(ui::by_class("auth-modal-name"))).has_value(); }))
        << "program " << round << " did not open its launch link";
    if (asked) EXPECT_EQ(page().text(*asked), launched);
    const std::string added = "127.0.0.1:" + std::to_string(round);
    program.state()->server.servers.update([&](auto& list) { list.push_back({.address = added}); });
    EXPECT_TRUE(until([&] {
      std::ifstream in(dir_ / "servers.json");
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find(added) != std::string::npos;
    })) << "program "
        << round << " did not save its list before the quit";
    program.stop();
    // Its notifier ended with the quit and emptied the engines' slot.
    desktop::notify::sign_in_request(program.engines().notices, "Laptop");
    EXPECT_FALSE(service.wait_for_notifies(round + 1, 300ms)) << "a notice went out after program " << round;
    surface_ = nullptr;
  }
  ASSERT_EQ(service.notifies().size(), 2u);
  EXPECT_EQ(service.notifies()[1].summary, "Sign-in request");
}

// The files saved behind the UI thread's back, read whole.
std::string saved_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The writers of the preferences and of the call to rejoin run with the
// program: a second program in the same process saves both in the
// background again, with nothing flushing them, although the first one's
// quit stopped the writers it had.
TEST_F(ProgramOwner, EachProgramSavesThePreferencesAndTheCallInTheBackground) {
  for (int round = 1; round <= 2; ++round) {
    app::Program program(fakes());
    const std::string theme = "theme-of-program-" + std::to_string(round);
    program.state()->prefs.theme.set(theme);
    const std::string channel = "channel-of-program-" + std::to_string(round);
    state::voice_resume::save({.address = server_->address(), .channel_id = channel});
    EXPECT_TRUE(until([&] { return saved_text(dir_ / "prefs.json").find(theme) != std::string::npos; }))
        << "program " << round << " did not save its preferences before the quit";
    EXPECT_TRUE(until([&] {
      return saved_text(dir_ / "voice_resume.json").find(channel) != std::string::npos;
    })) << "program "
        << round << " did not save the call before the quit";
    program.stop();
    surface_ = nullptr;
  }
}

}  // namespace
}  // namespace kestrune::testing
