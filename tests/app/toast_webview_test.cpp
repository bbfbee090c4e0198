// Where the error toast hangs in the real window at its narrowest (900 px):
// with a notice and two files failing, its box stays inside the window and
// clear of every control around it (the user card's Mute, Deafen and Settings,
// the chat header's buttons, the composer, the member list's header), and a
// click on it anywhere but its close button reaches what lies under it; a
// modal opened in a glass theme does not bury it. The
// screenshot lands in the build tree (app_toast_placement.png).
#include "state/app_state.hpp"
#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each control's box that the toast's box overlaps, by selector; the toast's
// box; and what a click at its middle would reach.
constexpr const char* kOverlaps = R"(
  const toast = document.querySelector('.toast-error');
  if (!toast) return null;
  const t = toast.getBoundingClientRect();
  const hits = [];
  for (const sel of ['.user-card button', '.user-card-actions button', '.chat-header button',
                     '.chat-input-wrap', '.users-panel-header', '.users-panel button', '.server-rail button',
                     '.left-panel button', '.titlebar button', '.voice-status-card button']) {
    for (const e of document.querySelectorAll(sel)) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.left < t.right && t.left < r.right && r.top < t.bottom && t.top < r.bottom) hits.push(sel);
    }
  }
  const under = document.elementFromPoint((t.left + t.right) / 2, (t.top + t.bottom) / 2);
  return {hits, left: t.left, top: t.top, right: t.right, bottom: t.bottom,
          width: window.innerWidth, height: window.innerHeight,
          cards: document.querySelectorAll('.user-card-actions button').length,
          under_is_toast: !!under && !!under.closest('.toast-error'),
          close_is_toast: !!document.elementFromPoint(
              toast.querySelector('button').getBoundingClientRect().left + 4,
              toast.querySelector('button').getBoundingClientRect().top + 4)?.closest('.toast-error button')};
)";

class ToastPlacement : public SeededAppTest {};

TEST_F(ToastPlacement, CoversNoControlAndStaysInTheNarrowestWindow) {
  auto listed = page_until("return document.querySelectorAll('.user-card-actions button').length;",
                           [](const ui::Json& n) { return n.get<int>() >= 3; });
  ASSERT_TRUE(listed && listed->get<int>() >= 3) << "no user card";
  gtk_window_resize(window().gtk_window(), 900, 650);
  ASSERT_TRUE(page_until("return window.innerWidth;", [](const ui::Json& w) { return w.get<int>() == 900; }))
      << "the window did not narrow";

  const state::AppState s = app_state();
  s->desktop.notice.set("WebSocket connect failed");
  s->desktop.failed_saves.set(
      {{"prefs.json", "Couldn't save your settings: No space left on device. Kestrune will keep trying."},
       {"dms.json",
        "Couldn't save your direct-message keys and conversations: No space left on device. Kestrune will "
        "keep trying."}});
  auto seen = page_until(kOverlaps, [](const ui::Json& o) { return o.is_object(); });
  ASSERT_TRUE(seen && seen->is_object()) << "no toast";
  const ui::Json& o = *seen;
  EXPECT_TRUE(o["hits"].empty()) << "the toast covers " << o["hits"].dump() << " at " << o.dump();
  EXPECT_GE(o["left"].get<double>(), 0);
  EXPECT_GE(o["top"].get<double>(), 0);
  EXPECT_LE(o["right"].get<double>(), o["width"].get<double>());
  EXPECT_LE(o["bottom"].get<double>(), o["height"].get<double>());
  EXPECT_FALSE(o["under_is_toast"].get<bool>()) << "a click on its text hits the toast";
  EXPECT_TRUE(o["close_is_toast"].get<bool>()) << "its close button takes no click";
  (void)shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "app_toast_placement.png");

  // A wider channel column moves it along.
  s->prefs.channel_width.set(300.0f);
  auto wider = page_until(kOverlaps, [](const ui::Json& o) { return o.is_object() && o["left"] != 328; });
  ASSERT_TRUE(wider && wider->is_object());
  EXPECT_EQ((*wider)["left"].get<double>(), 72 + 300 + 16);
  EXPECT_TRUE((*wider)["hits"].empty()) << "the toast covers " << (*wider)["hits"].dump();

  // Over a modal in a glass theme, whose blur of the panels behind it must not bury the toast.
  s->prefs.theme.set("emerald");
  ASSERT_TRUE(
      page("document.querySelector(\".user-card-actions button[title='User Settings']\").click();"
           " return true;"));
  ASSERT_TRUE(page_until("return !!document.querySelector('.us-modal');", [](const ui::Json& v) {
    return v == true;
  })) << "no settings window";
  auto over = page_until(kOverlaps, [](const ui::Json& o) { return o.is_object(); });
  ASSERT_TRUE(over && over->is_object());
  EXPECT_TRUE((*over)["close_is_toast"].get<bool>()) << "the settings window lies over the toast";
}

}  // namespace
}  // namespace kestrune::testing
