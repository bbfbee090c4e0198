// The rail, the member list and the own card in the real window against three
// seeded test servers (the open one plain HTTP, one whose connection is lost
// and retried), the voice card of a hovered server, and the window moved from
// its title bar and resized from a corner by a pretend mouse on the X display.
// The screenshots land in the build tree (rail_members.png, rail_tooltip.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/seeded_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/x_pointer.hpp"
#include "support/x_windows.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

rt::Task<Result<ui::Json>> run(std::string script) {
  co_return co_await ui::eval(std::move(script)).result();
}

// Asks the page until `done` holds for its answer; the last answer.
ui::Json poll(const std::string& script, const std::function<bool(const ui::Json&)>& done,
              std::chrono::milliseconds limit = 30s) {
  ui::Json page;
  rt::run_ui_until(
      [&] {
        auto answer = rt::block_on_ui(run(script));
        if (answer) page = *answer;
        return answer && done(page);
      },
      limit);
  return page;
}

void pause(std::chrono::milliseconds d) {
  rt::run_ui_until([] { return false; }, d);
}

// Holds the left button from one point of the screen to another, in steps as
// a hand would.
void drag(int x0, int y0, int dx, int dy) {
  ASSERT_TRUE(x11::pointer_to(x0, y0));
  pause(200ms);
  ASSERT_TRUE(x11::pointer_press());
  pause(400ms);  // the page hears the press and asks the window shell to start
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(x11::pointer_to(x0 + dx * i / 10, y0 + dy * i / 10));
    pause(40ms);
  }
  pause(200ms);
  ASSERT_TRUE(x11::pointer_release());
  pause(400ms);
}

std::string server_entry(test_server::TestServer& server, const std::string& me) {
  return R"({"address":")" + server.address() + R"(","auth":{"token":")" + server.token_for(me) +
         R"(","user_id":")" + me + R"(","username":"tester","role":"admin"}})";
}

TEST(RailWebview, RailMembersAndCardThenAMoveAndAResizeByMouse) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::Options plain_options;
  plain_options.plain = true;
  test_server::TestServer open(plain_options);
  test_server::TestServer busy;  // TLS, pinned at first contact
  std::optional<test_server::TestServer> lost(std::in_place);
  const std::string lost_address = lost->address();
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  const std::string me = open.user_id("tester");
  std::ofstream(dir / "servers.json")
      << "[" << server_entry(open, me) << "," << server_entry(busy, busy.user_id("tester")) << ","
      << server_entry(*lost, lost->user_id("tester")) << "]";

  AppWindow app(1000, 640);
  ASSERT_TRUE(app.ready());

  const std::string rail_dots =
      "return {dots: [...document.querySelectorAll('.server-rail .server-btn-wrap .server-status-dot')]"
      ".map(d => d.className),"
      " tips: [...document.querySelectorAll('.server-rail .server-btn-wrap > .server-btn')].slice(2).map(b "
      "=> b.getAttribute('aria-label')),"
      " sections: [...document.querySelectorAll('.users-section-label')].map(l => l.textContent),"
      " rows: document.querySelectorAll('.user-entry').length,"
      " card: document.querySelector('.user-card-name')?.textContent ?? ''};";
  const auto all_connected = [](const ui::Json& p) {
    if (p["dots"].size() != 3) return false;
    for (const auto& d : p["dots"])
      if (d.get<std::string>() != "server-status-dot connected") return false;
    return p["rows"].get<int>() > 0;
  };
  auto page = poll(rail_dots, all_connected, 60s);
  ASSERT_TRUE(all_connected(page)) << page.dump();

  // The third server goes away: its button shows the retry.
  lost.reset();
  page = poll(rail_dots, [](const ui::Json& p) {
    return p["dots"].size() == 3 && p["dots"][2] == "server-status-dot reconnecting";
  });
  ASSERT_EQ(page["dots"].size(), 3u) << page.dump();
  EXPECT_EQ(page["dots"][0], "server-status-dot connected");
  EXPECT_EQ(page["dots"][2], "server-status-dot reconnecting");
  // Each button names its server and state; over the two seeded servers, where
  // people sit in voice, the card stands in for the tooltip (below).
  EXPECT_TRUE(page["tips"][0].get<std::string>().starts_with(open.address() + "\nConnected")) << page.dump();
  EXPECT_EQ(page["tips"][2], lost_address + "\nReconnecting…");
  EXPECT_EQ(page["card"], "tester");
  EXPECT_GE(page["sections"].size(), 2u) << "a section per listed role and the offline one: " << page.dump();
  std::cout << "member sections: " << page["sections"].dump() << "\n";

  auto win = x11::wait_for_window("Kestrune", true, 20s, ::getpid());
  ASSERT_TRUE(win);

  // Resting on the open server's button opens its voice card beside the rail,
  // 8 px right of the stylesheet's place and below the title bar, with the
  // plain-HTTP warning the tooltip would have given.
  const auto button = poll(
      "const r = document.querySelectorAll('.server-rail .server-btn-wrap')[2].getBoundingClientRect();"
      "return {x: r.x + r.width / 2, y: r.y + r.height / 2};",
      [](const ui::Json& p) { return p.is_object(); });
  x11::raise(*win);
  ASSERT_TRUE(x11::pointer_to(win->x + static_cast<int>(button["x"].get<double>()),
                              win->y + static_cast<int>(button["y"].get<double>())));
  const auto card = poll(
      "const c = document.getElementById('rail-voice-card'); if (!c) return null;"
      "const r = c.getBoundingClientRect(), rail = "
      "document.querySelector('.server-rail').getBoundingClientRect();"
      "return {left: r.left, top: r.top, rail: rail.right, bottom: r.bottom, height: innerHeight,"
      " channels: c.querySelectorAll('.rail-voice-card-channel').length,"
      " users: c.querySelectorAll('.rail-voice-card-user').length,"
      " header: c.querySelector('.rail-voice-card-server').textContent,"
      " plain: c.querySelector('.rail-voice-card-plain')?.textContent ?? '',"
      " tooltip: !!document.querySelector('.rail-tooltip')};",
      [](const ui::Json& p) { return p.is_object(); }, 20s);
  ASSERT_TRUE(card.is_object()) << "no voice card over a server with voice members";
  EXPECT_NEAR(card["left"].get<double>(), card["rail"].get<double>() + 16, 1.0) << card.dump();
  EXPECT_GE(card["top"].get<double>(), 32 + 8 - 0.5) << card.dump();
  EXPECT_LE(card["bottom"].get<double>(), card["height"].get<double>() - 8 + 0.5) << card.dump();
  EXPECT_GT(card["users"].get<int>(), 0);
  EXPECT_EQ(card["header"], open.world().info.name);
  EXPECT_EQ(card["plain"], "⚠ not encrypted");
  EXPECT_EQ(card["tooltip"], false) << "the card and a tooltip over each other";

  auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "rail_members.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // Resting on the server without voice members shows the page's own tooltip
  // beside the rail, centred on the button, so it never covers the next one.
  const auto lost_button = poll(
      "const r = document.querySelectorAll('.server-rail .server-btn-wrap > "
      ".server-btn')[4].getBoundingClientRect();"
      "return {x: r.x + r.width / 2, y: r.y + r.height / 2};",
      [](const ui::Json& p) { return p.is_object(); });
  x11::raise(*win);
  ASSERT_TRUE(x11::pointer_to(win->x + static_cast<int>(lost_button["x"].get<double>()),
                              win->y + static_cast<int>(lost_button["y"].get<double>())));
  const std::string tip_script =
      "const t = document.querySelector('.rail-tooltip'); if (!t) return null;"
      "const r = t.getBoundingClientRect(), rail = "
      "document.querySelector('.server-rail').getBoundingClientRect();"
      "return {left: r.left, mid: (r.top + r.bottom) / 2, rail: rail.right, text: t.innerText,"
      " titles: document.querySelectorAll('.server-rail [title]').length};";
  ASSERT_TRUE(poll(
                  tip_script, [](const ui::Json& p) { return p.is_object(); }, 10s)
                  .is_object())
      << "no tooltip over a server";
  pause(300ms);  // its short fade-in over
  const auto tip = poll(tip_script, [](const ui::Json& p) { return p.is_object(); });
  ASSERT_TRUE(tip.is_object());
  EXPECT_GE(tip["left"].get<double>(), tip["rail"].get<double>() - 0.5) << tip.dump();
  EXPECT_NEAR(tip["mid"].get<double>(), lost_button["y"].get<double>(), 1.5) << tip.dump();
  EXPECT_TRUE(tip["text"].get<std::string>().starts_with(lost_address + "\n")) << tip.dump();
  EXPECT_EQ(tip["titles"], 0) << "a native tooltip would show as well";
  EXPECT_TRUE(shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "rail_tooltip.png"));

  // Moving the window by its title bar, from a spot between the title and the buttons.
  const auto bar = poll(
      "const t = document.querySelector('.titlebar').getBoundingClientRect();"
      "const c = document.querySelector('.titlebar-controls').getBoundingClientRect();"
      "return {x: (t.left + c.left) / 2, y: t.top + t.height / 2};",
      [](const ui::Json& p) { return p.is_object(); });
  const auto before = *win;
  x11::raise(before);  // the pointer must meet this window, not a parallel test's
  drag(before.x + static_cast<int>(bar["x"].get<double>()),
       before.y + static_cast<int>(bar["y"].get<double>()), 100, 60);
  auto moved = x11::find_window("Kestrune", ::getpid());
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->x - before.x, 100, 4) << "moved to " << moved->x << "," << moved->y;
  EXPECT_NEAR(moved->y - before.y, 60, 4) << "moved to " << moved->x << "," << moved->y;
  EXPECT_EQ(moved->width, before.width);

  // Resizing from the bottom right corner's strip.
  x11::raise(*moved);
  drag(moved->x + moved->width - 3, moved->y + moved->height - 3, 80, 50);
  auto resized = x11::find_window("Kestrune", ::getpid());
  ASSERT_TRUE(resized);
  EXPECT_NEAR(resized->width - moved->width, 80, 4) << resized->width << "x" << resized->height;
  EXPECT_NEAR(resized->height - moved->height, 50, 4) << resized->width << "x" << resized->height;
  EXPECT_EQ(resized->x, moved->x);
}

}  // namespace
}  // namespace kestrune::testing
