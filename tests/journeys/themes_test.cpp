// A person opens the user settings from the gear of their card, goes to the
// Themes tab, starts the Fancy custom palette from Obsidian, types a new
// accent into its hex field, drags the brightness down and keeps the result
// as a saved theme: the whole window wears the edited colours at once.
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class ThemesJourney : public OneServerJourney {};

// The root's colour variable `name` as the page computes it.
std::string root_colour(Program& a, const std::string& name) {
  auto v = a.page("return getComputedStyle(document.querySelector('.app')).getPropertyValue(" + js(name) +
                  ").trim();");
  return v && v->is_string() ? v->get<std::string>() : "";
}

// Turns the wheel over the settings page until `selector` stands wholly in
// view, as a person scrolls to a control below the fold; then waits for the
// scroll to come to rest.
std::optional<Rect> wheel_into_view(Program& a, const std::string& selector, int notches = 2) {
  const auto body = a.rect(".us-body");
  if (!body) return std::nullopt;
  for (int turn = 0; turn < 30; ++turn) {
    const auto at = a.settled_rect(selector);
    if (at && at->inside(*body)) return at;
    a.desktop().wheel(body->centre(), at && at->y < body->y ? -notches : notches);
    std::this_thread::sleep_for(150ms);
  }
  return std::nullopt;
}

TEST_F(ThemesJourney, AFancyCustomPaletteEditedAndSaved) {
  Program& a = app();
  step("open the Themes tab");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.click(".user-card-actions button[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.us-modal');")) << "no settings window";
  ASSERT_TRUE(a.click(".us-nav-item[title='Themes']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'Themes';"));
  ASSERT_TRUE(a.painted(".theme-row", 30s)) << "the theme buttons never reached the screen";
  EXPECT_EQ(a.text(".theme-option.active"), "Obsidian") << "fresh preferences select Obsidian";
  EXPECT_FALSE(a.exists(".custom-theme-actions")) << "no editor for a built-in theme";
  const std::string obsidian_accent = root_colour(a, "--accent");

  step("open the Fancy custom editor");
  const std::string fancy_custom = ".theme-row:nth-child(5) > .theme-option:last-child";
  ASSERT_EQ(a.text(fancy_custom), "Custom");
  const auto modal = a.rect(".us-modal");
  ASSERT_TRUE(modal);
  const Picture before_editor = desktop().capture(*modal);
  ASSERT_TRUE(a.click(fancy_custom)) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.custom-theme-actions');"))
      << "no editor for the Fancy custom palette";
  // The step's picture comes next: the screen lags the page.
  EXPECT_TRUE(desktop().wait_for_change(*modal, before_editor, std::chrono::steady_clock::now(), 15s))
      << "the screen kept the theme buttons as they were";
  (void)desktop().settled(*modal, 300ms, 5s);
  EXPECT_EQ(a.text(".theme-option.active"), "Custom");

  step("type a new accent");
  const std::string accent_hex = ".custom-color-row .custom-color-hex";
  ASSERT_TRUE(wheel_into_view(a, accent_hex)) << "the accent row never came into view";
  ASSERT_TRUE(a.painted(accent_hex)) << "the editor never reached the screen";
  ASSERT_TRUE(a.click(accent_hex)) << a.last_error();
  desktop().key("ctrl+a");
  ASSERT_TRUE(a.type_into(accent_hex, "#e0409a")) << a.last_error();
  desktop().key("Return");
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.custom-color-row .custom-color-swatch')?.value"
                   " === '#e0409a';"))
      << "the accent swatch did not take the typed colour";
  ASSERT_TRUE(
      a.wait_until("return getComputedStyle(document.querySelector('.app'))"
                   ".getPropertyValue('--accent').trim() !== " +
                   js(obsidian_accent) + ";"))
      << "the window kept Obsidian's accent";

  step("drag the brightness down");
  // The editor's rows: Accent, Tint color, Tint strength, then Brightness.
  const std::string row = ".settings-divider + .settings-group > div:nth-of-type(4)";
  ASSERT_EQ(a.text(row + " .settings-label"), "Brightness");
  const auto slider = wheel_into_view(a, row + " input[type=range]");
  ASSERT_TRUE(slider) << "no Brightness slider";
  const std::string before_bg = root_colour(a, "--bg-primary");
  // A strip of the window beside the settings window: what lies behind it.
  const auto window = a.window_rect();
  ASSERT_TRUE(window);
  const Rect behind{window->x + 4, modal->y, modal->x - window->x - 8, modal->height};
  ASSERT_FALSE(behind.empty()) << describe(*modal) << " fills " << describe(*window);
  const Picture behind_before = desktop().capture(behind);
  desktop().press({slider->x + slider->width / 2, slider->centre().y});
  desktop().move({slider->x + slider->width / 4, slider->centre().y});
  desktop().move({slider->x + 4, slider->centre().y});
  desktop().release();
  ASSERT_TRUE(a.wait_until("return document.querySelector(" + js(row + " .volume-value") +
                           ")?.textContent === '0%';"))
      << "the drag did not reach 0%: " << a.text(row);
  EXPECT_NE(root_colour(a, "--bg-primary"), before_bg) << "the window's background did not follow the slider";
  // The step's picture comes next: the screen lags the page, and on the CPU
  // what lies behind the settings window follows once the drag has rested.
  EXPECT_TRUE(desktop().wait_for_change(behind, behind_before, std::chrono::steady_clock::now(), 15s))
      << "the screen behind the settings window kept the old colours";
  (void)desktop().settled(*window, 300ms, 5s);

  step("save as a new theme");
  ASSERT_TRUE(wheel_into_view(a, ".custom-theme-actions")) << "the editor's buttons never came into view";
  ASSERT_TRUE(a.click_text(".custom-theme-actions button", "Save as New Theme")) << a.last_error();
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.saved-themes .theme-option.active')?.title"
                   " === 'Theme 1';"))
      << "the new theme is not selected: " << a.text(".saved-themes");
  ASSERT_TRUE(a.wait_until("return document.querySelector('.saved-theme-name')?.value === 'Theme 1';"));
  const std::string accent = root_colour(a, "--accent");
  EXPECT_NE(accent, obsidian_accent);
  ASSERT_TRUE(wheel_into_view(a, ".saved-themes", 3)) << "the saved themes never came back into view";
  EXPECT_TRUE(a.painted(".saved-themes .theme-option.active"));
  (void)desktop().settled({0, 0, Desktop::kWidth, Desktop::kHeight}, 300ms, 5s);  // the screen lags the page
  shot("ThemesJourney-saved");
}

}  // namespace
}  // namespace kestrune::testing::journey
