/*
 * Turns the stored appearance settings into CSS text and builds the first-start form and the
 * update banner. A custom palette takes one path: theme_attrs picks it, checked() swaps each
 * colour that valid_css_color refuses for its default, and only then is it formatted into custom
 * properties, since the formatters paste values in as they are. font_css builds the font rules
 * that FontStyles puts in a style element. The components read signals while rendering and change
 * the state only from their event handlers.
 */
#include "app/root_page.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <set>

#include "components/common/focus.hpp"
#include "components/markup/rich_text.hpp"
#include "engine_control/desktop_links.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::app::page {

using namespace ui::html;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Compared exactly, so "RGB(" is refused, as are functions absent from the list, such as var(),
// url() and calc().
constexpr std::array kColorFunctions{"rgb", "rgba", "hsl",   "hsla",  "hwb",
                                     "lab", "lch",  "oklab", "oklch", "color"};

}  // namespace

// Decides by shape, not by parsing: a hash with hex digits, a word of letters, or one listed
// function with plain arguments. None of these forms admits a semicolon, quote or brace, so an
// accepted value cannot end the declaration it is pasted into.
bool valid_css_color(std::string_view v) {
  // The empty check must come first: front() and back() below need at least one character.
  if (v.empty() || v.size() > 64) return false;
  if (v.front() == '#') {
    const auto digits = v.substr(1);
    // The digit counts CSS knows: #rgb, #rgba, #rrggbb and #rrggbbaa.
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) return false;
    return std::ranges::all_of(digits, is_hex);
  }
  const auto open = v.find('(');
  if (open == std::string_view::npos) return std::ranges::all_of(v, is_alpha);  // a colour name
  const auto name = v.substr(0, open);
  if (std::ranges::find_if(kColorFunctions, [&](const char* f) { return name == f; }) ==
      kColorFunctions.end())
    return false;
  // Also guards the length below: with a closing bracket after the opening one, size - open - 2
  // cannot wrap below zero.
  if (v.back() != ')') return false;
  // The text between the brackets: "rgb(1, 2, 3)" has 12 characters and open = 3, which leaves the
  // 7 of "1, 2, 3". A bracket is not among the characters allowed next, so nested functions fail.
  const auto args = v.substr(open + 1, v.size() - open - 2);
  return std::ranges::all_of(args, [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == ',' || c == '%' ||
           c == '/' || c == '+' || c == '-';
  });
}

namespace {

// The palette with every colour that is not a CSS colour replaced by its default.
models::CustomTheme checked(const models::CustomTheme& t) {
  // Built once, on the first call, and shared by later ones.
  static const models::CustomTheme defaults;
  models::CustomTheme out = t;
  // Works field by field, so one bad colour does not cost the user the rest of the palette. A
  // colour newly used by plain_style or fancy_style needs its line here too.
  auto fix = [](std::string& value, const std::string& fallback) {
    if (!valid_css_color(value)) value = fallback;
  };
  fix(out.bg_primary, defaults.bg_primary);
  fix(out.bg_secondary, defaults.bg_secondary);
  fix(out.bg_tertiary, defaults.bg_tertiary);
  fix(out.bg_hover, defaults.bg_hover);
  fix(out.bg_active, defaults.bg_active);
  fix(out.accent, defaults.accent);
  fix(out.accent_hover, defaults.accent_hover);
  fix(out.text_primary, defaults.text_primary);
  fix(out.text_muted, defaults.text_muted);
  fix(out.text_dim, defaults.text_dim);
  fix(out.green, defaults.green);
  fix(out.red, defaults.red);
  fix(out.glow, defaults.glow);
  return out;
}

// The placeholders are filled by position, so the arguments must keep the order of the property
// names. The glow is not used here.
std::string plain_style(const models::CustomTheme& t) {
  return fmt::format(
      "--bg-primary: {}; --bg-secondary: {}; --bg-tertiary: {}; --bg-hover: {}; --bg-active: {}; --accent: "
      "{}; "
      "--accent-hover: {}; --text-primary: {}; --text-muted: {}; --text-dim: {}; --green: {}; --red: {};",
      t.bg_primary, t.bg_secondary, t.bg_tertiary, t.bg_hover, t.bg_active, t.accent, t.accent_hover,
      t.text_primary, t.text_muted, t.text_dim, t.green, t.red);
}

// The numbered placeholders let one colour serve several properties. Hover and active shades are
// mixed from the text and accent colours, not taken from bg_hover and bg_active: a text_primary of
// "white" gives a --bg-hover of 6% white over transparent. Only this style uses the glow, in the
// background gradient.
std::string fancy_style(const models::CustomTheme& t) {
  return fmt::format(
      "--bg-primary: {0}; --bg-secondary: color-mix(in srgb, {1} 82%, transparent); --bg-tertiary: "
      "color-mix(in "
      "srgb, {2} 76%, transparent); --bg-hover: color-mix(in srgb, {3} 6%, transparent); --bg-active: "
      "color-mix(in srgb, {4} 22%, transparent); --accent: {4}; --accent-hover: {5}; --text-primary: {3}; "
      "--text-muted: {6}; --text-dim: {7}; --green: {8}; --red: {9}; --glass-blur: 18px; --glass-border: "
      "color-mix(in srgb, {3} 7%, transparent); --glass-shadow: 0 10px 32px rgba(0, 0, 0, 0.5), inset 0 1px "
      "0 "
      "color-mix(in srgb, {3} 4%, transparent); background: radial-gradient(ellipse 120% 70% at 25% -10%, "
      "{10} 0%, "
      "color-mix(in srgb, {10} 40%, {0}) 45%, color-mix(in srgb, {0} 40%, black) 100%) fixed;",
      t.bg_primary, t.bg_secondary, t.bg_tertiary, t.text_primary, t.accent, t.accent_hover, t.text_muted,
      t.text_dim, t.green, t.red, t.glow);
}

}  // namespace

// Saved and custom themes carry their colours in an inline style; for any other name only the
// glass flag is set and the style stays as constructed.
ThemeAttrs theme_attrs(const std::string& theme, const models::CustomTheme& custom,
                       const models::CustomTheme& custom_fancy,
                       const std::vector<models::SavedTheme>& saved) {
  ThemeAttrs out;
  if (theme.starts_with("saved-")) {
    // An id that matches no saved theme falls through to the return below, with the attributes
    // untouched.
    if (const auto* found = models::SavedTheme::find(saved, theme)) {
      const auto palette = checked(found->palette);
      out.style = found->fancy ? fancy_style(palette) : plain_style(palette);
      out.glass = found->fancy;
    }
    return out;
  }
  if (theme == "custom-fancy") {
    out.style = fancy_style(checked(custom_fancy));
    out.glass = true;
  } else if (theme == "custom") {
    out.style = plain_style(checked(custom));
  } else {
    out.glass = theme == "ruby" || theme == "emerald" || theme == "obsidian";
  }
  return out;
}

// The chat font falls back to the chosen interface font before its own default. With only ui_font
// set to "X", both rules name X; with neither set, they name the two different built-in families.
std::string font_css(const std::optional<std::string>& ui_font, const std::optional<std::string>& chat_font,
                     const std::vector<settings::fonts::FontFile>& installed) {
  constexpr std::string_view fallback = "'Geist', 'Segoe UI', system-ui, sans-serif";
  const std::string u = ui_font.value_or("Kestrune Brush");
  const std::string c = chat_font ? *chat_font : ui_font.value_or("Kestrune Brush Text");
  std::string css;
  for (const auto& f : installed) {
    // A family may have several files, one per weight or slant, and each gets its own rule. A
    // chosen family that is not installed gets none, and the browser moves on to the fallback
    // list.
    if (f.family != u && f.family != c) continue;
    css += fmt::format(
        "@font-face{{font-family:{};src:url(\"/kestrune-fonts/{}\");font-weight:{};font-style:{};}}\n",
        settings::fonts::css_string(f.family), f.file_name, f.weight, f.italic ? "italic" : "normal");
  }
  css += fmt::format(".app{{--font:{},{};}}\n", settings::fonts::css_string(u), fallback);
  // Sets --font again on the chat elements themselves, which wins over the value they inherit from
  // .app.
  css += fmt::format(".chat-messages,.chat-input-wrap{{--font:{},{};}}\n", settings::fonts::css_string(c),
                     fallback);
  return css;
}

// to_chars without a precision writes the fewest digits that read back as the same float, with a
// point in every locale: 0.35f gives "0.35", not "0.3499999940".
std::string shortest(float value) {
  std::array<char, 32> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("240");
}

// The reads are tracked, so a change to either font choice or to the installed list renders the
// rules anew.
ui::Element FontStyles(const state::AppState& state) {
  return el(
      "style", {},
      font_css(state->prefs.ui_font.get(), state->prefs.chat_font.get(), state->prefs.installed_fonts.get()));
}

ui::Element WelcomeStart(const state::AppState& state) {
  auto text = ui::use_signal(std::string());
  // Shared by the button and the Enter key. It peeks at the text because a handler needs the value
  // of the moment, not a subscription.
  auto connect = ui::use_callback([state, text] {
    const std::string entered = text.peek();
    // Needed although the button is disabled on blank text: Enter calls this directly.
    if (entered.find_first_not_of(" \t\r\n") == std::string::npos) return;
    state->open_entry(entered);
    text.set(std::string());
  });
  const std::string value_now = text.get();
  const bool empty = value_now.find_first_not_of(" \t\r\n") == std::string::npos;
  const bool has_identity = state->account.identity.get().has_value();
  return div(
      {cls("welcome-start")}, p("Enter a server address, or paste an invite link."),
      div({cls("welcome-start-row")},
          // The one thing a new user does here is type an address.
          input({cls("text-input"), type("text"), placeholder("host:port or a link"), value(value_now),
                 on_mounted([](ui::Event& e) { ui::spawn(components::common::take_focus(e.element())); }),
                 on_input([text](ui::Event& e) { text.set(e.value()); }), on_keydown([connect](ui::Event& e) {
                   if (e.key() == "Enter") connect();
                 })}),
          button({cls("primary-btn"), disabled(empty), on_click([connect](ui::Event&) { connect(); })},
                 "Connect")),
      ui::when(!has_identity, [&] {
        return fragment(
            p({cls("welcome-start-alt")}, "Already use Kestrune on another device?"),
            button({cls("ghost-btn"),
                    on_click([open = state->account.signin_start_open](ui::Event&) { open.set(true); })},
                   "Sign in with another device"));
      }));
}

ui::Element UpdateBanner(const UpdateBannerProps& props) {
  const auto& u = props.update;
  // Both are needed for a restart; the path is dereferenced only in the branch this flag selects.
  // The handlers copy what they use, as they run after the props may be gone.
  const bool ready = u.installed && u.program_path.has_value();
  ui::Element action =
      ready ? button({cls("primary-btn"), on_click([path = *u.program_path, state = props.state](ui::Event&) {
                        engine_control::updater::restart(state, path);
                      })},
                     "Restart to update")
            : button({cls("primary-btn"), on_click([state = props.state](ui::Event&) {
                        components::markup::open_url(std::string(kDownloadPage), state);
                      })},
                     "Download");
  return div({cls("update-banner")},
             span(ready ? fmt::format("Kestrune {} is ready.", u.version)
                        : fmt::format("Kestrune {} is available.", u.version)),
             std::move(action),
             button({cls("close-btn"), title("Dismiss"),
                     on_click([dismissed = props.state->desktop.update_dismissed](ui::Event&) {
                       // Only sets the flag in the state; the banner does not remove itself.
                       dismissed.set(true);
                     })},
                    "×"));
}

}  // namespace kestrune::app::page
