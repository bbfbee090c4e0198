// The root component in the real window: with a saved server pointing at the
// seeded test server, the page shows the frame with that server's name. The
// screenshot lands in the build tree (app_root_frame.png).
#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(SeededAppTest, ASavedServerOpensIntoTheFrameWithItsName) {
  const std::string name = server().world().info.name;
  std::string shown;
  rt::run_ui_until(
      [&] {
        auto answer = rt::block_on_ui(page_result("return document.querySelector('.panel-header-name')?.textContent ?? '';"));
        shown = answer ? answer->get<std::string>() : "";
        return shown == name;
      },
      60s);
  EXPECT_EQ(shown, name) << "the open server's frame, connected";
  auto page = rt::block_on_ui(page_result(
      "return {app: !!document.querySelector('.app[data-theme]'), rail: !!document.querySelector('.server-rail'),"
      " chat: !!document.querySelector('.chat-pane'), welcome: !!document.querySelector('.welcome')};"));
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)["app"].get<bool>());
  EXPECT_TRUE((*page)["rail"].get<bool>());
  EXPECT_TRUE((*page)["chat"].get<bool>());
  EXPECT_FALSE((*page)["welcome"].get<bool>());

  // The picture, once the page has painted.
  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "app_root_frame.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

}  // namespace
}  // namespace kestrune::testing
