// The Themes tab alone in the real web view, under a root that wears the
// selected theme as the program's root does: the buttons share their rows
// evenly, saved themes sit four to a line (the Import button wraps after the
// fourth), the editor's Fine-tune rows open, a colour typed into the accent's
// hex field recolours the page at once, and "Save as New Theme" keeps it
// (screenshot themes_tab.png in the build tree).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "app/root_page.hpp"
#include "app/window_config.hpp"
#include "components/settings/appearance_tab.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The root's theme attributes around the tab, in a settings column.
ui::Element ThemedRoot(const state::AppState& s) {
  using namespace ui::html;
  // The preferences are read while rendering, so that a change to the selection or to a palette
  // renders this root again. The waits for the new --accent value below depend on it.
  const std::string theme = s->prefs.theme.get();
  const auto attrs = app::page::theme_attrs(theme, s->prefs.custom_theme.get(),
                                            s->prefs.custom_fancy_theme.get(), s->prefs.saved_themes.get());
  // Glass and style are optional results of theme_attrs. Where one is missing, an empty Prop takes
  // its place in the list.
  return div(
      {cls("app"), attr("data-theme", theme), attrs.glass ? attr("data-glass", "true") : ui::html::Prop{},
       attrs.style ? style(*attrs.style) : ui::html::Prop{}},
      div({cls("settings-body us-body"), style("height: 100vh; box-sizing: border-box;")},
          div({cls("us-content")}, ui::component(components::settings::AppearanceTab, s))));
}

ui::Json eval(const std::string& script) { return page_eval(script); }
// Clicks the first element that matches the selector and, unless text is empty, whose whole
// textContent equals it. dump() turns both strings into quoted literals, so a quote inside them
// can't break the script. A missing element gives false; the effect of a click still has to be
// waited for.
bool click(const std::string& selector, const std::string& text = {}) {
  return eval("const el = [...document.querySelectorAll(" + ui::Json(selector).dump() + ")].find(e => " +
              ui::Json(text).dump() + " === '' || e.textContent === " + ui::Json(text).dump() +
              "); if (!el) return false; el.click(); return true;") == ui::Json(true);
}

TEST(ThemesWebview, TheTabLaysOutItsButtonsAndTheWindowWearsTheEditedColours) {
  // WebKit takes this switch from the environment, so it has to be set before any web view exists.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TempDir dir;
  // Set before the state is created, and kept pointing at the temporary directory for the rest of
  // the test.
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());

  // Held in optionals so that the end of the test can destroy them in a chosen order.
  std::optional<rt::Runtime> runtime(std::in_place);
  std::optional<ui::Runtime> reactive(std::in_place);
  std::optional<webview::Window> window(std::in_place, app::window_options());
  // The size is fixed because the layout checks and the screenshot depend on the room the rows
  // get.
  gtk_window_set_default_size(window->gtk_window(), 900, 760);
  auto s = state::AppState::create(false);
  const auto engines = own_engines(s);
  // Id 2 gets a name too long for its button and id 3 is the Fancy one. With three themes, Import
  // still fits on the first line of four.
  for (std::uint64_t id = 1; id <= 3; ++id) {
    models::SavedTheme t;
    t.id = id;
    t.name = id == 2 ? "A rather long name for a saved theme" : "Theme " + std::to_string(id);
    t.fancy = id == 3;
    t.palette = models::CustomTheme::from_theme_name(id == 3 ? "ruby" : "ultra-dark");
    s->prefs.saved_themes.write()->push_back(std::move(t));
  }
  bool ready = false;
  window->on_ready([&] { ready = true; });
  window->start(ui::component(ThemedRoot, s));
  window->show();
  ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));
  // Three Basic buttons, four Fancy ones, three saved themes and Import make 11.
  ASSERT_TRUE(page_wait_for("return document.querySelectorAll('.theme-option').length === 11;"));

  // Evenly shared rows; three saved themes and Import on one line, Import fourth.
  const auto rows = eval(
      "const row = (i) => [...document.querySelectorAll('.theme-row')[i].children].map(b => {"
      " const r = b.getBoundingClientRect(); return {w: Math.round(r.width), top: Math.round(r.top)}; });"
      "const name = document.querySelector('.theme-name[title]') ??"
      " [...document.querySelectorAll('.theme-name')].find(n => n.textContent.startsWith('A rather'));"
      "return {basic: row(0), fancy: row(1), saved: row(2), cut: name.scrollWidth > name.clientWidth,"
      " swatch: getComputedStyle(document.querySelector('.theme-swatch')).height};");
  std::cout << "rows: " << rows.dump() << "\n";
  // The script has rounded widths and tops to whole pixels, so the checks below compare integers.
  // The sizes are checked fatally first because the indexes rely on them.
  ASSERT_EQ(rows["basic"].size(), 3u);
  EXPECT_EQ(rows["basic"][0]["w"], rows["basic"][2]["w"]);
  EXPECT_EQ(rows["fancy"][0]["w"], rows["fancy"][3]["w"]);
  ASSERT_EQ(rows["saved"].size(), 4u);
  EXPECT_EQ(rows["saved"][3]["top"], rows["saved"][0]["top"]) << "Import is the fourth of the first line";
  EXPECT_EQ(rows["saved"][0]["w"], rows["fancy"][0]["w"]) << "saved themes as wide as the Fancy buttons";
  EXPECT_EQ(rows["swatch"], "40px");
  EXPECT_EQ(rows["cut"], true) << "a long name is cut with an ellipsis";

  // The Fancy custom palette, its accent typed into the hex field.
  ASSERT_TRUE(eval("const b = document.querySelectorAll('.theme-row')[1].lastElementChild;"
                   " if (b.textContent !== 'Custom') return false; b.click(); return true;") ==
              ui::Json(true));
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.custom-theme-actions');"));
  // The button was addressed through its row because "Custom" stands in two rows, and the click()
  // helper would have taken the first, the Basic one.
  EXPECT_EQ(s->prefs.theme.peek(), "custom-fancy");
  ASSERT_TRUE(click(".settings-disclosure", "Fine-tune"));
  // The hex fields have to be on the page before the next script takes the first of them, which is
  // the accent's.
  ASSERT_TRUE(page_wait_for("return document.querySelectorAll('.custom-color-row').length === 11;"));
  // Setting value from a script fires no event, so the input event is sent by hand, and it bubbles
  // to reach listeners further up the tree.
  ASSERT_TRUE(eval("const f = document.querySelector('.custom-color-hex'); f.focus(); f.value = '#e0409a';"
                   " f.dispatchEvent(new Event('input', {bubbles: true})); f.blur(); return true;") ==
              ui::Json(true));
  // The edit travels from the page to the program, so the test keeps the UI loop running until the
  // palette has a seed.
  ASSERT_TRUE(rt::run_ui_until([&] { return s->prefs.custom_fancy_theme.peek().seed.has_value(); }, 10s));
  // The typed colour is kept as the seed, while the palette's accent is generated from it and may
  // differ. The page is therefore compared with this stored accent, not with "#e0409a". The copy
  // also serves the check after saving.
  const std::string accent = s->prefs.custom_fancy_theme.peek().accent;
  EXPECT_EQ(s->prefs.custom_fancy_theme.peek().seed->accent, "#e0409a");
  ASSERT_TRUE(
      page_wait_for("return getComputedStyle(document.querySelector('.app'))"
                    ".getPropertyValue('--accent').trim() === " +
                    ui::Json(accent).dump() + ";"))
      << "the page wears the generated accent " << accent;

  // Kept as a new saved theme: a fourth, so Import wraps to a second line.
  ASSERT_TRUE(click(".custom-theme-actions button", "Save as New Theme"));
  ASSERT_TRUE(page_wait_for("return document.querySelectorAll('.saved-themes .theme-option').length === 5;"));
  // Ids 1 to 3 are in use, so the new theme gets 4.
  EXPECT_EQ(s->prefs.theme.peek(), "saved-4");
  const auto wrapped = eval(
      "const b = [...document.querySelectorAll('.saved-themes .theme-option')].map(e => "
      "Math.round(e.getBoundingClientRect().top));"
      "return {first: b[0], fourth: b[3], import: b[4], active: document.querySelector('.saved-themes "
      ".active')"
      "?.title, name: document.querySelector('.saved-theme-name')?.value};");
  EXPECT_EQ(wrapped["fourth"], wrapped["first"]);
  EXPECT_GT(wrapped["import"].get<int>(), wrapped["first"].get<int>()) << "Import starts the second line";
  // "Theme 2" is free, since the theme with id 2 has the long name, and still the new one is
  // called "Theme 4".
  EXPECT_EQ(wrapped["active"], "Theme 4");
  EXPECT_EQ(wrapped["name"], "Theme 4");
  // The selection has moved from "custom-fancy" to "saved-4", so the same accent here shows that
  // the saved copy carries the edited colours.
  ASSERT_TRUE(
      page_wait_for("return getComputedStyle(document.querySelector('.app'))"
                    ".getPropertyValue('--accent').trim() === " +
                    ui::Json(accent).dump() + ";"));
  // The clicks may have left the column scrolled; the screenshot should show it from the top.
  ASSERT_TRUE(eval("window.scrollTo(0, 0); document.querySelector('.us-body').scrollTop = 0; return true;") ==
              ui::Json(true));

  const auto colours = x11::shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "themes_tab.png");
  // Fatal, because the next line reads the value out of the optional.
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // The window goes first and the runtimes after it, the reverse of their creation. Left to the
  // end of the scope, the state and its engines, declared later, would be destroyed before the
  // window that shows them.
  window.reset();
  reactive.reset();
  runtime.reset();
}

}  // namespace
}  // namespace kestrune::testing
