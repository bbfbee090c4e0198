// Two people in the seeded server's Lounge: the first opens "Stream
// Settings" from the voice card, picks a screen (the desktop portal's dialog
// grants the test's own video source) and goes live; the second sees the
// live badge on the first's row, double-clicks it, and the stream plays in a
// native video window docked over the chat area of the main window, drawn on
// lavapipe.
//
// Both programs run with the stand-in H.264 coder (tests/support/journey/
// test_codec_program.cpp): Mesa's software Vulkan has no Vulkan Video, so the
// hardware encoder and decoder cannot run here. Capture (portal and
// PipeWire), the share and viewer sessions, the transport through the seeded
// server's forwarding unit and the native windows are the program's own.
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "support/journey/journey.hpp"
#include "support/journey/share_stage.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class ScreenShare : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    // Both programs are the one with the stand-in coder.
    program_.emplace("KESTRUNE_JOURNEY_PROGRAM", KESTRUNE_JOURNEY_CODEC_PROGRAM);
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("sharer", {&*server_}, "tester");
    signed_in_before("viewer", {&*server_}, "brook");
    null_sound_card("sharer");
    null_sound_card("viewer");
    // A screen for the portal to grant: the programs' PipeWire is this one.
    stage_.emplace(desktop().bus_address());
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    stage_.reset();
    server_.reset();
    program_.reset();
  }
  void SetUp() override {
    if (auto why = stage_->skip_reason()) GTEST_SKIP() << *why;
    stage_->expect_ready();
  }

  static void join_lounge(Program& p) { join_voice(p, "Lounge"); }

  static std::optional<ScopedEnv> program_;
  static std::optional<test_server::TestServer> server_;
  static std::optional<ShareStage> stage_;
};

std::optional<ScopedEnv> ScreenShare::program_;
std::optional<test_server::TestServer> ScreenShare::server_;
std::optional<ShareStage> ScreenShare::stage_;

// The number of distinct colours in a picture, ignoring the lowest bits that
// a video coder blurs.
std::size_t video_colours(const Picture& p) {
  std::set<std::uint32_t> seen;
  for (std::uint32_t px : p.pixels) seen.insert(px & 0xe0e0e0u);
  return seen.size();
}

TEST_F(ScreenShare, GoLiveAndWatchDocked) {
  Program& sharer = app("sharer");
  step("sharer joins Lounge");
  join_lounge(sharer);

  step("stream settings");
  const auto window = sharer.window_rect();
  ASSERT_TRUE(window);
  const Picture before_picker = desktop().capture(*window);
  ASSERT_TRUE(sharer.click_text(".voice-card-btn", "Go Live")) << sharer.last_error();
  ASSERT_TRUE(sharer.wait_until("return !!document.querySelector('.screenshare-panel');", 20s))
      << "no Stream Settings panel: " << sharer.text(".voice-status-card");
  const auto panel = sharer.rect(".screenshare-panel");
  ASSERT_TRUE(panel && panel->inside(*window)) << "the panel is not inside the window";
  EXPECT_TRUE(desktop().wait_for_share_changed(*panel, before_picker, 40, 30s))
      << "the panel never reached the screen";
  // Its Go Live button stands where the empty chat was.
  EXPECT_TRUE(sharer.painted(".screenshare-go-live", 30s)) << "the Go Live button never reached the screen";
  EXPECT_EQ(sharer.text(".screenshare-panel-title"), "Stream Settings");
  ASSERT_TRUE(sharer.click_text(".screenshare-opt", "Monitor")) << sharer.last_error();
  ASSERT_TRUE(sharer.wait_until("return !document.querySelector('.screenshare-go-live')?.disabled;", 30s))
      << "Go Live stays disabled: " << sharer.text(".screenshare-footer");
  shot("ScreenShare-picker");

  step("go live");
  const Picture before_live = desktop().capture(*window);
  ASSERT_TRUE(sharer.click(".screenshare-go-live")) << sharer.last_error();
  ASSERT_TRUE(sharer.wait_until("return !document.querySelector('.screenshare-panel');", 20s))
      << "the picker stayed open";
  ASSERT_TRUE(sharer.wait_until(
      "return [...document.querySelectorAll('.voice-card-btn.stop')].some(b => b.textContent.includes('Stop "
      "Stream'));",
      30s))
      << "the share never went live: " << sharer.text(".voice-status-card") << "\n"
      << sharer.output();
  EXPECT_TRUE(wait_until([] { return !stage_->portal().calls().empty(); }, 20s))
      << "the portal was never asked for a screen";
  // The picker gives way on screen, and the card offers to stop the stream.
  EXPECT_TRUE(desktop().wait_for_share_changed(*panel, before_live, 40, 30s))
      << "the picker never left the screen";
  shot("ScreenShare-live");

  Program& viewer = app("viewer");
  step("viewer joins Lounge");
  join_lounge(viewer);
  const std::string live_row =
      "[...document.querySelectorAll('.voice-member')].find(r => "
      "r.querySelector('.voice-member-name')?.textContent === 'tester' && r.querySelector('.live-badge'))";
  ASSERT_TRUE(viewer.wait_until("return !!" + live_row + ";", 30s))
      << "the viewer sees no live badge on tester: " << viewer.text(".channel-list");

  step("watch");
  // Lounge's members sit below the fold of the small window: a person makes
  // the window as big as the screen, and turns the wheel if that is not enough,
  // until tester's row stands clear above the voice card.
  ASSERT_TRUE(viewer.click(".titlebar-btn[title='Maximize']")) << viewer.last_error();
  ASSERT_TRUE(viewer.wait_until("return window.innerWidth >= 1500;", 20s)) << "the window never grew";
  const auto list = viewer.rect(".channel-list");
  ASSERT_TRUE(list);
  const std::string row_clear =
      "const row = " + live_row +
      "; const card = document.querySelector('.voice-status-card');"
      " return !!row && !!card && row.getBoundingClientRect().bottom <= card.getBoundingClientRect().top;";
  bool clear = viewer.wait_until(row_clear, 300ms);
  for (int turn = 0; turn < 20 && !clear; ++turn) {
    desktop().wheel(list->centre(), 2);
    clear = viewer.wait_until(row_clear, 300ms);
  }
  ASSERT_TRUE(clear) << "tester's row never came clear of the voice card";
  const auto row = viewer.settled_rect(".voice-member", "tester");
  ASSERT_TRUE(row) << "tester's row never came to rest";
  ASSERT_TRUE(viewer.wait_until(row_clear, 1s)) << "tester's row came to rest under the voice card";
  desktop().click(row->centre());
  desktop().click(row->centre());
  ASSERT_TRUE(viewer.wait_until("return !document.querySelector('.chat-pane');", 20s))
      << "the chat never gave way to the stream";
  // The stream's window docks under the viewer's main window over the region.
  // The page may still be settling into the grown window, so the region is
  // measured anew on every look.
  std::optional<Rect> region;
  std::optional<VideoWindow> docked;
  ASSERT_TRUE(wait_until(
      [&] {
        region = viewer.rect(".chat-users-region");
        docked = find_video_window("Screen Share");
        return region && docked && docked->viewable && docked->width > 100 &&
               std::abs(docked->root_x - region->x) <= 2 && std::abs(docked->root_y - region->y) <= 2 &&
               std::abs(docked->width - region->width) <= 2 && std::abs(docked->height - region->height) <= 2;
      },
      30s))
      << "no docked video window over the region at " << (region ? describe(*region) : std::string("(none)"))
      << ", the window is at "
      << (docked ? describe(Rect{docked->root_x, docked->root_y, docked->width, docked->height})
                 : std::string("(none)"))
      << "\n"
      << viewer.output();
  // The test screen's four quadrants come through the coder and show.
  const Rect video{docked->root_x, docked->root_y, docked->width, docked->height};
  bool coloured = false;
  for (int i = 0; i < 100 && !coloured; ++i) {
    coloured = video_colours(desktop().capture(video)) >= 4;
    if (!coloured) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(coloured) << "the docked window shows no picture of the shared screen";
  // The page beside the video has caught up with the grown window too.
  EXPECT_TRUE(viewer.painted(".user-card-avatar", 30s)) << "the sidebar never reached the screen";
  shot("ScreenShare-watching");

  step("restore while watching");
  // The main window shrinks back: the region is measured anew and the docked
  // window follows it at once.
  ASSERT_TRUE(viewer.click(".titlebar-btn[title='Maximize']")) << viewer.last_error();
  ASSERT_TRUE(viewer.wait_until("return window.innerWidth < 1200;", 20s)) << "the window never shrank";
  std::optional<Rect> smaller;
  EXPECT_TRUE(wait_until(
      [&] {
        smaller = viewer.rect(".chat-users-region");
        docked = find_video_window("Screen Share");
        return smaller && docked && smaller->width + 300 < region->width &&
               std::abs(docked->root_x - smaller->x) <= 2 && std::abs(docked->root_y - smaller->y) <= 2 &&
               std::abs(docked->width - smaller->width) <= 2 &&
               std::abs(docked->height - smaller->height) <= 2;
      },
      30s))
      << "the docked window did not follow the region to "
      << (smaller ? describe(*smaller) : std::string("(none)"));
  EXPECT_TRUE(viewer.painted(".user-card-avatar", 30s)) << "the sidebar never reached the screen";
  shot("ScreenShare-restored");
}

}  // namespace
}  // namespace kestrune::testing::journey
