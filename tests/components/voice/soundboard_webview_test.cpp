// The soundboard panel in the real web view, opened above a stand-in for the
// voice status card while the user is in voice on the seeded test server:
// the board the panel loads from that server (its clips and the manage
// right), its place and grid, and the clip menu opened with a real
// right-click, its category submenu shown by hovering and ticked with a real
// click. The screenshots land in the build tree (soundboard_board.png, and
// soundboard_panel.png with the menu open).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/window_config.hpp"
#include "components/voice/soundboard_panel.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/x_pointer.hpp"
#include "support/x_windows.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void pause(std::chrono::milliseconds d) {
  rt::run_ui_until([] { return false; }, d);
}

// The card's place at the foot of the sidebar, with the panel it opens.
ui::Element CardStandIn(const state::AppState& s) {
  using namespace ui::html;
  auto onclose = ui::use_callback([] {});
  return div({cls("app"), attr("data-theme", "dark"), style("position: fixed; inset: 0;")},
             div({cls("voice-status-card"),
                  style("position: absolute; left: 80px; bottom: 16px; width: 240px; height: 56px;"
                        " background: var(--bg-tertiary); border-radius: var(--radius-lg);")},
                 ui::component(components::voice::SoundboardPanel,
                               components::voice::SoundboardPanelProps{s, onclose})));
}

// The middle of the first element matching `selector`, in screen pixels.
std::optional<std::pair<int, int>> on_screen(const x11::WindowInfo& win, const std::string& selector) {
  const auto at = page_eval("const e = document.querySelector(" + ui::js_literal(selector) +
                            "); if (!e) return null; const r = e.getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2];");
  if (!at.is_array()) return std::nullopt;
  return std::pair{win.x + static_cast<int>(at[0].get<double>()),
                   win.y + static_cast<int>(at[1].get<double>())};
}

TEST(SoundboardWebview, TheVoiceServersBoardWithTheClipMenuAndItsSubmenu) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  test_server::TestServer server;
  tls::reload_registry();
  ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.fingerprint()));
  const auto world = server.world();
  ASSERT_GE(world.clips.size(), 8u);
  const std::string me = server.user_id("tester");

  std::optional<rt::Runtime> runtime(std::in_place);
  std::optional<ui::Runtime> reactive(std::in_place);
  std::optional<webview::Window> window(std::in_place, app::window_options());
  gtk_window_set_default_size(window->gtk_window(), 900, 560);
  auto s = state::AppState::create(false);
  const auto engines = own_engines(s);
  models::ServerEntry entry;
  entry.address = server.address();
  entry.auth = models::AuthResponse{server.token_for(me), me, "tester", "admin"};
  s->server.servers.set({entry});
  // In voice on the seeded server while no server is open: the panel loads
  // that server's board itself.
  s->voice.voice_server.set(server.address());
  s->voice.voice_channel.set(server.channel_id("Lounge"));
  const auto& clips = world.clips;
  s->voice.soundboard_layouts.set(
      {{server.address(), models::SoundboardLayout{{clips[0].id, clips[5].id},
                                                   {{"c-party", "Party", {clips[2].id, clips[6].id}, {}},
                                                    {"c-fails", "Fails", {clips[3].id}, {}}},
                                                   {}}}});

  bool ready = false;
  window->on_ready([&] { ready = true; });
  window->start(ui::component(CardStandIn, s));
  window->show();
  ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));

  ASSERT_TRUE(page_wait_for(
      "return document.querySelectorAll('.soundboard-tile').length === " + std::to_string(clips.size()) +
          " && !!document.querySelector('[title=\"Add clip\"]');",
      30s))
      << page_eval("return document.body.innerHTML;").dump();

  const auto geometry = page_eval(
      "const r = (q) => document.querySelector(q).getBoundingClientRect();"
      "const tiles = [...document.querySelectorAll('.soundboard-tile')].map(t => t.getBoundingClientRect());"
      "return {panel: r('.soundboard-panel'), card: r('.voice-status-card'),"
      " tops: tiles.map(t => t.top), height: tiles[0].height, width: tiles[0].width,"
      " badges: document.querySelectorAll('.soundboard-fav-badge').length,"
      " tabs: [...document.querySelectorAll('.soundboard-tab')].map(t => t.textContent),"
      " volume: document.querySelector('.volume-value').textContent};");
  const auto& panel = geometry["panel"];
  const auto& card = geometry["card"];
  EXPECT_DOUBLE_EQ(panel["width"].get<double>(), 450.0) << geometry.dump();
  EXPECT_DOUBLE_EQ(panel["left"].get<double>(), card["left"].get<double>());
  EXPECT_DOUBLE_EQ(panel["bottom"].get<double>(), card["top"].get<double>() - 8);
  EXPECT_LE(panel["height"].get<double>(), 380.0);
  // Six tiles of 30 px a row.
  EXPECT_DOUBLE_EQ(geometry["height"].get<double>(), 30.0);
  EXPECT_NEAR(geometry["width"].get<double>(), (450.0 - 2 - 20 - 5 * 8) / 6, 1.0);
  EXPECT_EQ(geometry["tops"][0], geometry["tops"][5]);
  EXPECT_GT(geometry["tops"][6].get<double>(), geometry["tops"][5].get<double>());
  EXPECT_EQ(geometry["badges"], 2);
  EXPECT_EQ(geometry["tabs"], (ui::Json{"All", "Favorites", "Party", "Fails", ""}));
  EXPECT_EQ(geometry["volume"], "35%");
  ASSERT_TRUE(rt::run_ui_until([&] { return s->overlays.soundboard_panel_rect.peek().has_value(); }, 5s));
  EXPECT_DOUBLE_EQ(s->overlays.soundboard_panel_rect.peek()->width, 450.0);

  auto win = x11::wait_for_window("Kestrune", true, 20s, ::getpid());
  ASSERT_TRUE(win);
  const auto shot = [&](const char* name) {
    const auto colours =
        x11::screenshot_painted(*win, fs::path(KESTRUNE_SHOT_DIR) / name, [] { pause(300ms); });
    ASSERT_TRUE(colours);
    EXPECT_GT(*colours, 20u) << name << " looks blank";
  };
  shot("soundboard_board.png");

  // A real right-click on the second tile opens its menu at the pointer.
  const auto tile = on_screen(*win, ".soundboard-tile:nth-child(2)");
  ASSERT_TRUE(tile);
  ASSERT_TRUE(x11::pointer_to(tile->first, tile->second));
  pause(200ms);
  ASSERT_TRUE(x11::pointer_press(3));
  ASSERT_TRUE(x11::pointer_release(3));
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.soundboard-menu-layer .context-menu');", 10s));
  // Placed at the pointer (the page's own rule may then slide a menu that
  // would leave the window back inside it).
  const auto menu = page_eval(
      "const m = document.querySelector('.soundboard-menu-layer .context-menu');"
      "return {x: parseFloat(m.style.left), y: parseFloat(m.style.top), items: [...document.querySelectorAll("
      "'.soundboard-menu-layer .context-item')].map(i => i.textContent)};");
  EXPECT_NEAR(menu["x"].get<double>(), tile->first - win->x, 2.0) << menu.dump();
  EXPECT_NEAR(menu["y"].get<double>(), tile->second - win->y, 2.0) << menu.dump();
  EXPECT_EQ(menu["items"], (ui::Json{"Add to Favorites", "Add to Category", "Party", "Fails", "New Category…",
                                     "Edit Clip", "Delete Clip"}));

  // Resting on "Add to Category" shows the submenu beside it; a click ticks a category.
  const auto host = on_screen(*win, ".context-submenu-host > .context-item");
  ASSERT_TRUE(host);
  ASSERT_TRUE(x11::pointer_to(host->first, host->second));
  ASSERT_TRUE(page_wait_for(
      "const s = document.querySelector('.context-submenu');"
      " return getComputedStyle(s).visibility === 'visible' && getComputedStyle(s).opacity === '1';",
      10s));
  const auto fails = on_screen(*win, ".context-submenu-list .context-item:nth-child(2)");
  ASSERT_TRUE(fails);
  ASSERT_TRUE(x11::pointer_to(fails->first, fails->second));
  pause(200ms);
  ASSERT_TRUE(x11::pointer_press());
  ASSERT_TRUE(x11::pointer_release());
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        const auto& layout = s->voice.soundboard_layouts.peek().at(server.address());
        return layout.categories.at(1).clip_ids.size() == 2;
      },
      10s));
  EXPECT_EQ(s->voice.soundboard_layouts.peek().at(server.address()).categories.at(1).clip_ids.back(),
            clips[1].id);
  EXPECT_TRUE(
      page_wait_for("return !!document.querySelector('.context-submenu-list .context-item:nth-child(2) "
                    "[data-icon=\"check\"]');",
                    5s));

  shot("soundboard_panel.png");

  window.reset();
  reactive.reset();
  runtime.reset();
}

}  // namespace
}  // namespace kestrune::testing
