// The page's web process ending three times within a minute: the window then
// shows why instead of the page, and keeps the window's controls the page's
// title bar gave it (the window has no decorations of its own): its title row
// moves the window when dragged, maximises it on a double-click and restores
// it on the next, and its close button quits (no tray on this desktop).
#include <signal.h>

#include <thread>

#include "support/eventually.hpp"
#include "support/journey/journey.hpp"
#include "support/journey/program.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class CrashLoop : public OneServerJourney {};

// The screen and the program's output are looked at every 50 ms: often
// enough, and captures are not free.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testing::eventually(done, limit, 50ms);
}

TEST_F(CrashLoop, TheFailureViewKeepsTheWindowsControls) {
  Program& a = app();
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.channel-btn').length > 3;", 30s));
  step("three ends of the web process");
  for (int end = 1; end <= 3; ++end) {
    std::vector<pid_t> web;
    ASSERT_TRUE(eventually(
        [&] {
          web = a.web_processes();
          return !web.empty();
        },
        20s))
        << "no web process before end " << end;
    a.expect_web_process_end();
    for (pid_t p : web) ::kill(p, SIGKILL);
    if (end < 3)
      ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.channel-btn').length > 3;", 30s))
          << "the page did not come back after end " << end;
  }
  ASSERT_TRUE(
      eventually([&] { return a.output().find("the page is not loaded again") != std::string::npos; }, 20s))
      << a.output();
  std::this_thread::sleep_for(500ms);  // the view drawn
  step("the failure view");

  const auto before = a.window_rect();
  ASSERT_TRUE(before) << a.last_error();
  // The title row: the window's top edge, left of the buttons.
  const Point title{before->x + 120, before->y + 14};
  step("drag the title");
  desktop().press(title);
  for (int i = 1; i <= 10; ++i) {
    desktop().move({title.x + 12 * i, title.y + 8 * i});
    std::this_thread::sleep_for(20ms);
  }
  desktop().release();
  std::optional<Rect> moved;
  EXPECT_TRUE(eventually(
      [&] {
        moved = a.window_rect();
        return moved && moved->x == before->x + 120 && moved->y == before->y + 80;
      },
      5s))
      << "the window did not follow the drag: from " << describe(*before) << " to "
      << (moved ? describe(*moved) : "?");

  step("double-click the title");
  // The web view's rectangle keeps the size it had when the view hid it: the
  // window manager says where the window is, and the screen that it shows
  // there, by the view's colour in its corner.
  const auto here = desktop().window_of(a.pid());
  ASSERT_TRUE(here) << "the window manager has no window of the program";
  const std::uint32_t view_colour = desktop().capture({here->x + 200, here->y + 100, 1, 1}).pixels.at(0);
  const Rect corner{Desktop::kWidth - 2, Desktop::kHeight - 2, 1, 1};
  ASSERT_NE(desktop().capture(corner).pixels.at(0), view_colour) << "the window already fills the screen";
  const Point grip{here->x + 120, here->y + 14};
  desktop().click(grip);
  desktop().click(grip);
  std::optional<Rect> now;
  EXPECT_TRUE(eventually(
      [&] {
        now = desktop().window_of(a.pid());
        return now && now->width == Desktop::kWidth && now->height == Desktop::kHeight &&
               desktop().capture(corner).pixels.at(0) == view_colour;
      },
      5s))
      << "not maximised: the window is at " << (now ? describe(*now) : "?");

  step("double-click the title again");
  // The title row is at the screen's top now; a second double-click gives
  // the window back its size and place.
  desktop().click({120, 14});
  desktop().click({120, 14});
  EXPECT_TRUE(eventually(
      [&] {
        now = desktop().window_of(a.pid());
        return now && now->width == here->width && now->height == here->height && now->x == here->x &&
               now->y == here->y && desktop().capture(corner).pixels.at(0) != view_colour;
      },
      5s))
      << "not restored to " << describe(*here) << ": the window is at " << (now ? describe(*now) : "?");

  step("close");
  // The close button is the title row's last, at the window's right edge.
  const Rect shown = now.value_or(*here);
  desktop().click({shown.x + shown.width - 8, shown.y + 14});
  EXPECT_TRUE(eventually([&] { return !a.running(); }, 10s)) << "the close button did not quit";
  // Written by the quit path only: the close took the ordered quit.
  EXPECT_TRUE(std::filesystem::exists(dir() / "first" / "config" / "window.json")) << a.output();
  forget_app();
}

}  // namespace
}  // namespace kestrune::testing::journey
