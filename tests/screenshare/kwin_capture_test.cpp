// KWin direct capture joined to the PipeWire capture, against the fake KWin
// handing out the node of a test screen in a daemon of the test's own: a
// share of a listed source captured end to end and ended by its handle, a
// KWin refusal that is not retried through the portal, an unlisted source
// that goes to the portal, the picker's thumbnails, and the picker's listing
// with the windows' application icons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "kwin_fixture.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/kwin.hpp"
#include "support/fake_kwin.hpp"
#include "support/log_capture.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/screencast_portal.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/video_source.hpp"
#include "video_frames.hpp"

namespace platform = kestrune::screenshare::capture::platform;
namespace capture = kestrune::screenshare::capture;
namespace kwin = kestrune::screenshare::kwin;
using kestrune::testing::FakeKwin;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TestVideoSource;
using namespace std::chrono_literals;

namespace {

// A PipeWire daemon with a test screen, and a KWin whose streams carry that
// screen's node; the Wayland socket lives in the daemon's runtime folder,
// which XDG_RUNTIME_DIR names while the daemon runs.
class KwinScreen {
 public:
  explicit KwinScreen(TestVideoSource::Options screen) : source_(screen) {}
  // Starts KWin once the screen's node is there (a fatal failure otherwise).
  void start(FakeKwin::Options options) {
    node = source_.wait_for_node();
    ASSERT_TRUE(node);
    options.node = *node;
    kwin.reset();
    kwin = std::make_unique<FakeKwin>(std::move(options), daemon.dir() / "run");
    display_.emplace("WAYLAND_DISPLAY", kwin->socket_name());
  }
  ~KwinScreen() {
    if (kwin) EXPECT_TRUE(kwin->wait_for_clients(0)) << kwin->clients() << " clients still connected";
  }

  kestrune::testing::PipeWireDaemon daemon;
  std::optional<std::uint32_t> node;
  std::unique_ptr<FakeKwin> kwin;

 private:
  TestVideoSource source_;
  ScopedEnv socket_env_{"WAYLAND_SOCKET", std::nullopt};
  ScopedEnv switch_env_{"KESTRUNE_KWIN_CAPTURE", std::nullopt};
  std::optional<ScopedEnv> display_;
};

// Width and height of the PNG in a thumbnail's data URL.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto png = kestrune::base::base64::decode_strict(url.substr(prefix.size()));
  if (!png || png->size() < 24 || png->substr(1, 3) != "PNG") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | std::uint8_t((*png)[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

// Until the consumer reports the producer gone, for at most 5 s.
capture::RecvError drain(capture::FrameConsumer& consumer) {
  const auto until = capture::Clock::now() + 5s;
  while (capture::Clock::now() < until) {
    auto frame = consumer.recv_timeout(200ms);
    if (!frame && frame.error() == capture::RecvError::Closed) return frame.error();
  }
  return capture::RecvError::Timeout;
}

}  // namespace

TEST(KwinCapture, AListedSourceIsStreamedByKWinWithThePointerAndEndsWithItsHandle) {
  KwinScreen desktop({.format = platform::video_format::BGRx});
  REQUIRE_DAEMON(desktop.daemon);
  ASSERT_NO_FATAL_FAILURE(desktop.start({.outputs = {{.name = "DP-1", .description = "Left"}}}));
  const std::uint64_t id = kwin::remember("o", "DP-1", kwin::Target::output("DP-1"));
  kestrune::testing::LogCapture log;

  auto started = platform::start_capture(capture::CaptureRequest{.kwin_target = id, .fps = 30});
  ASSERT_TRUE(started) << started.error().message();
  auto& [handle, consumer] = *started;
  EXPECT_EQ(handle.restore_token(), std::nullopt);
  kestrune::testing::expect_frames(consumer, 64, 48, 5);
  ASSERT_EQ(desktop.kwin->requests().size(), 1u);
  EXPECT_EQ(desktop.kwin->requests()[0].output, "DP-1");
  EXPECT_EQ(desktop.kwin->requests()[0].pointer, 2u);  // embedded
  EXPECT_EQ(log.count("info kestrune_client::screenshare::capture::platform: screenshare: KWin streaming "
                      "Output(\"DP-1\") (pipewire node " +
                      std::to_string(*desktop.node) + ")"),
            1u);

  // Letting go of the handle stops the capture thread and closes the stop
  // descriptor, which ends the KWin stream and its connection.
  { auto gone = std::move(handle); }
  EXPECT_EQ(drain(consumer), capture::RecvError::Closed);
  EXPECT_TRUE(desktop.kwin->wait_for_end(0));
  EXPECT_TRUE(desktop.kwin->wait_for_clients(0));
}

TEST(KwinCapture, AKWinRefusalIsTheErrorWithoutThePortal) {
  KwinScreen desktop({});
  REQUIRE_DAEMON(desktop.daemon);
  kestrune::testing::SessionBus bus;
  kestrune::testing::ScreenCastPortal portal({.streams = {1}});
  ASSERT_TRUE(portal.ok());
  ASSERT_NO_FATAL_FAILURE(
      desktop.start({.answer = FakeKwin::Answer::failed, .failure = "Could not find window"}));
  const std::uint64_t id = kwin::remember("w", "{closed}", kwin::Target::window("{closed}"));

  auto started = platform::start_capture(capture::CaptureRequest{.kwin_target = id, .kind = 1});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "KWin refused the screencast: Could not find window");
  EXPECT_TRUE(portal.calls().empty()) << "the portal was asked";
}

TEST(KwinCapture, ASourceKWinNeverListedGoesToThePortal) {
  KwinScreen desktop({});
  REQUIRE_DAEMON(desktop.daemon);
  ASSERT_NO_FATAL_FAILURE(desktop.start({.outputs = {{.name = "DP-1"}}}));
  kestrune::testing::SessionBus bus;
  kestrune::testing::ScreenCastPortal portal({.streams = {*desktop.node}, .restore_token = "keep-me"});
  ASSERT_TRUE(portal.ok());

  const std::uint64_t unlisted = kwin::source_id("o", "HDMI-never-listed");
  auto started = platform::start_capture(
      capture::CaptureRequest{.kwin_target = unlisted, .fps = 30, .kind = 0, .remember = true});
  ASSERT_TRUE(started) << started.error().message();
  auto& [handle, consumer] = *started;
  EXPECT_EQ(handle.restore_token(), "keep-me");
  kestrune::testing::expect_frames(consumer, 64, 48, 2);
  EXPECT_EQ(desktop.kwin->connections(), 0);
  { auto gone = std::move(handle); }
  EXPECT_EQ(drain(consumer), capture::RecvError::Closed);
}

TEST(KwinThumbnail, APictureOfAListedSourceWithoutThePointer) {
  KwinScreen desktop({.width = 640, .height = 360});
  REQUIRE_DAEMON(desktop.daemon);
  ASSERT_NO_FATAL_FAILURE(desktop.start({.windows = {{.uuid = "{5f1c}", .title = "Editor"}}}));
  const std::uint64_t id = kwin::remember("w", "{5f1c}", kwin::Target::window("{5f1c}"));

  auto url = platform::thumbnail(id);
  ASSERT_TRUE(url);
  EXPECT_EQ(png_size(*url), (std::pair<std::uint32_t, std::uint32_t>{320, 180}));
  ASSERT_EQ(desktop.kwin->requests().size(), 1u);
  EXPECT_EQ(desktop.kwin->requests()[0].window, "{5f1c}");
  EXPECT_EQ(desktop.kwin->requests()[0].pointer, 1u);  // hidden
  // Nothing of the thumbnail outlives the call but the KWin thread's last steps.
  EXPECT_TRUE(desktop.kwin->wait_for_end(0));
  EXPECT_TRUE(desktop.kwin->wait_for_clients(0));
}

TEST(KwinThumbnail, NothingForTheUnlistedOrARefusal) {
  KwinScreen desktop({});
  REQUIRE_DAEMON(desktop.daemon);
  ASSERT_NO_FATAL_FAILURE(desktop.start({.answer = FakeKwin::Answer::failed}));
  kestrune::testing::LogCapture log;

  // A source only the portal can open: nothing, without asking KWin.
  EXPECT_EQ(platform::thumbnail(kwin::source_id("w", "{never-listed}")), std::nullopt);
  EXPECT_EQ(desktop.kwin->connections(), 0);
  EXPECT_TRUE(log.lines().empty());

  // A window closed since the listing: KWin refuses, one debug line.
  const std::uint64_t id = kwin::remember("w", "{gone}", kwin::Target::window("{gone}"));
  EXPECT_EQ(platform::thumbnail(id), std::nullopt);
  EXPECT_EQ(log.count("debug kestrune_client::screenshare::capture::platform: screenshare thumbnail: KWin "
                      "refused the screencast: The window is gone"),
            1u);
}

class KwinPickerListing : public kestrune::testing::KwinDesktop {
 protected:
  static void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  kestrune::testing::TempDir icons;
  ScopedEnv home{"HOME", (icons.path() / "home").string()};
  ScopedEnv data_home{"XDG_DATA_HOME", (icons.path() / "data").string()};
  ScopedEnv data_dirs{"XDG_DATA_DIRS", (icons.path() / "shared").string()};
  ScopedEnv path{"PATH", (icons.path() / "bin").string()};  // no gsettings: the hicolor theme
};

// The process's icon lookup reads its folders once: this is its first use here.
TEST_F(KwinPickerListing, ScreensAndWindowsWithTheirApplicationIcons) {
  write(icons.path() / "data/icons/hicolor/index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
  write(icons.path() / "data/icons/hicolor/32x32/apps/steam_icon_620.png", "portal-2");
  start({.outputs = {{.name = "DP-1", .description = "Left"}},
         .windows = {{.uuid = "{game}", .title = "Portal 2", .app_id = "steam_app_620", .pid = 4242},
                     {.uuid = "{term}", .title = "Shell", .app_id = "org.example.unknown"},
                     {.uuid = "{bare}", .title = "No app id"}}});

  const auto screens = platform::list_sources(capture::SourceKind::Screen);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].label, "Left");
  EXPECT_EQ(kwin::target(screens[0].id), kwin::Target::output("DP-1"));

  const auto windows = platform::list_sources(capture::SourceKind::Window);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].label, "Portal 2");
  EXPECT_EQ(windows[0].icon, "data:image/png;base64," + kestrune::base::base64::encode("portal-2"));
  EXPECT_EQ(windows[0].pid, 4242u);
  EXPECT_EQ(windows[1].icon, std::nullopt);
  EXPECT_EQ(windows[2].icon, std::nullopt);
  EXPECT_EQ(kwin::target(windows[0].id), kwin::Target::window("{game}"));
}
