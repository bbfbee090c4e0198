// Watching a share and quitting from it: the first (the optimised program,
// live for the whole suite) shares its screen, the second watches it in the
// docked window and quits while the stream plays. Both with the stand-in
// H.264 coder (see screenshare_test.cpp). Its own file, so that it runs in a
// process of its own: after the other quit journeys' suite has gone, the
// desktop of this one did not come up in the same process.
#include <optional>

#include "support/journey/journey.hpp"
#include "support/journey/quit_checks.hpp"
#include "support/journey/share_stage.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

namespace fs = std::filesystem;
using QuitBy = Program::QuitBy;
using namespace quit_checks;

class QuitWhileViewing : public JourneyTest, public ::testing::WithParamInterface<Build> {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true, .keep_records = true});
    signed_in_before("sharer", {&*server_}, "tester");
    signed_in_before("viewer", {&*server_}, "brook");
    null_sound_card("sharer");
    null_sound_card("viewer");
    stage_.emplace(desktop().bus_address());
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    stage_.reset();
    server_.reset();
  }
  void SetUp() override {
    if (auto why = stage_->skip_reason()) GTEST_SKIP() << *why;
    stage_->expect_ready();
  }

  static void in_lounge(Program& p) { join_voice(p, "Lounge"); }

  // The sharer, live, once for the suite.
  static void sharer_live() {
    ScopedEnv program("KESTRUNE_JOURNEY_PROGRAM", std::string(KESTRUNE_JOURNEY_CODEC_PROGRAM));
    Program& sharer = app("sharer");
    if (sharer.exists(".voice-card-btn.stop")) return;
    in_lounge(sharer);
    ASSERT_TRUE(sharer.click_text(".voice-card-btn", "Go Live")) << sharer.last_error();
    ASSERT_TRUE(sharer.wait_until("return !!document.querySelector('.screenshare-panel');", 20s))
        << "no Stream Settings panel: " << sharer.text(".voice-status-card");
    ASSERT_TRUE(sharer.click_text(".screenshare-opt", "Monitor")) << sharer.last_error();
    ASSERT_TRUE(sharer.wait_until("return !document.querySelector('.screenshare-go-live')?.disabled;", 30s))
        << "Go Live stays disabled: " << sharer.text(".screenshare-footer");
    ASSERT_TRUE(sharer.click(".screenshare-go-live")) << sharer.last_error();
    ASSERT_TRUE(
        sharer.wait_until("return [...document.querySelectorAll('.voice-card-btn.stop')].some(b => "
                          "b.textContent.includes('Stop Stream'));",
                          30s))
        << "the share never went live: " << sharer.text(".voice-status-card") << "\n"
        << sharer.output();
  }

  // The viewer watching tester's stream in the docked window.
  static void watch(Program& viewer) {
    in_lounge(viewer);
    const std::string live_row =
        "[...document.querySelectorAll('.voice-member')].find(r => "
        "r.querySelector('.voice-member-name')?.textContent === 'tester' && r.querySelector('.live-badge'))";
    ASSERT_TRUE(viewer.wait_until("return !!" + live_row + ";", 30s))
        << "no live badge on tester: " << viewer.text(".channel-list");
    // Lounge's members sit below the fold of the small window: the window
    // grows to the screen (it comes back maximised after the first quit, as
    // it was left), and the wheel turns if that is not enough.
    if (!viewer.wait_until("return window.innerWidth >= 1500;", 2s)) {
      ASSERT_TRUE(viewer.click(".titlebar-btn[title='Maximize']")) << viewer.last_error();
      ASSERT_TRUE(viewer.wait_until("return window.innerWidth >= 1500;", 20s)) << "the window never grew";
    }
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
    // A row that moved between the look and the double-click (a member
    // joining above it) is looked at and double-clicked again.
    bool watching = false;
    for (int attempt = 0; attempt < 3 && !watching; ++attempt) {
      const auto row = viewer.settled_rect(".voice-member", "tester");
      ASSERT_TRUE(row) << "tester's row never came to rest";
      desktop().click(row->centre());
      desktop().click(row->centre());
      watching = viewer.wait_until("return !document.querySelector('.chat-pane');", 5s);
    }
    ASSERT_TRUE(watching) << "the chat never gave way to the stream";
    ASSERT_TRUE(wait_until(
        [&] {
          const auto docked = find_video_window("Screen Share");
          return docked && docked->viewable && docked->width > 100;
        },
        30s))
        << "the stream never showed in its window\n"
        << viewer.output();
  }

  static std::optional<test_server::TestServer> server_;
  static std::optional<ShareStage> stage_;
};

std::optional<test_server::TestServer> QuitWhileViewing::server_;
std::optional<ShareStage> QuitWhileViewing::stage_;

TEST_P(QuitWhileViewing, WithTheTitleBarsClose) {
  step("the sharer goes live");
  sharer_live();
  if (HasFatalFailure()) return;
  const fs::path config = dir() / "viewer" / "config";
  const std::size_t leaves = frames_with(*server_, "leave_voice");
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("quit " + std::to_string(run + 1) + " of " + std::to_string(runs()));
    step("watch");
    std::optional<ScopedEnv> program, log;
    program.emplace("KESTRUNE_JOURNEY_PROGRAM", std::string(program_of(GetParam(), true)));
    log.emplace("KESTRUNE_LOG", std::string("info"));  // a failure shows how the program saw it
    Program& viewer = app("viewer");
    program.reset();
    log.reset();
    watch(viewer);
    if (HasFatalFailure()) return;
    step("quit while watching");
    const auto exit = viewer.quit_by(QuitBy::close_button);
    const std::string output = viewer.output();
    forget_app("viewer");
    expect_ordered_exit(exit, config, output);
    EXPECT_EQ(frames_with(*server_, "leave_voice"), leaves) << "the quit told the server it left";
    EXPECT_FALSE(find_video_window("Screen Share")) << "the stream's window outlived the program";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, QuitWhileViewing, ::testing::ValuesIn(builds()), build_name);

}  // namespace
}  // namespace kestrune::testing::journey
