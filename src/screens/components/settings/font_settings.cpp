/*
 * Draws the two font pickers and the list of added font files, and runs the work behind them. The
 * first render starts load_font_families, which fills a signal with the system's families; until
 * then the pickers show a loading entry. lists_of merges that signal with the stored font files on
 * each render, and font_select builds its options from the result. Adding a font runs as a
 * coroutine that opens the dialog, imports on the blocking pool and then updates the preferences,
 * while removal happens directly in the click handler.
 */
#include "components/settings/font_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "components/common/icons.hpp"
#include "components/settings/font_import.hpp"
#include "components/settings/settings_widgets.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;
namespace fonts = kestrune::settings::fonts;

namespace {

const base::log::Logger font_log("settings");

using Families = std::shared_ptr<const std::vector<std::string>>;

// What the pickers offer beyond the built-in families, rebuilt on each render.
struct FontLists {
  std::vector<std::string> added;      // each family once, in list order
  std::vector<std::string> installed;  // system families not built in nor added
  bool loading = true;

  // While the system list is loading, `installed` is empty, so a chosen system family counts as
  // unknown for that time.
  [[nodiscard]] bool knows(const std::string& family) const {
    return std::ranges::find(kBuiltinFamilies, family) != std::end(kBuiltinFamilies) ||
           std::ranges::find(added, family) != added.end() ||
           std::ranges::find(installed, family) != installed.end();
  }
};

// An empty `families` pointer means that the system list has not arrived, which is different from
// a list with no entries. Two files of one family, say weights 400 and 700, give a single entry in
// `added`.
FontLists lists_of(const std::vector<fonts::FontFile>& files, const Families& families) {
  FontLists l;
  for (const auto& f : files)
    if (std::ranges::find(l.added, f.family) == l.added.end()) l.added.push_back(f.family);
  if (!families) return l;
  l.loading = false;
  for (const auto& name : *families)
    if (std::ranges::find(kBuiltinFamilies, name) == std::end(kBuiltinFamilies) &&
        std::ranges::find(l.added, name) == l.added.end())
      l.installed.push_back(name);
  return l;
}

rt::Task<void> load_font_families(ui::Signal<Families> families) {
  try {
    // Computed once per process; later loads get the kept list at once.
    const auto* list = co_await rt::spawn_blocking([] { return &fonts::system_families(); });
    // The signal gets its own copy of the kept list, behind a shared pointer so that renders can
    // hold it cheaply.
    families.set(std::make_shared<const std::vector<std::string>>(*list));
  } catch (const std::exception& e) {
    font_log.warn("settings: couldn't list the installed fonts: {}", e.what());
  }
}

// The parameters are taken by value because they must outlive the suspensions below, long after
// the click handler has returned.
rt::Task<void> add_font_file(std::shared_ptr<desktop::file_chooser::Dialogs> dialogs, ui::Signal<bool> adding,
                             ui::Signal<std::string> add_error, state::AppState s) {
  auto picked = co_await dialogs->open_file({{"Font", {"*.ttf", "*.otf"}}});
  // A cancelled dialog ends here, so an earlier error message stays on screen.
  if (!picked) co_return;
  adding.set(true);
  add_error.set("");
  std::expected<fonts::FontFile, std::string> result =
      std::unexpected(std::string("The import stopped unexpectedly"));
  try {
    // Copying and flushing a file can take a while, so it runs on the blocking pool. An exception
    // is turned into the same kind of error text as an ordinary failure.
    result = co_await rt::spawn_blocking(
        [path = *picked] { return import_font_file(path, fonts::user_fonts_dir()); });
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  // Reset before the result is looked at, so the button is enabled again after success and failure
  // alike.
  adding.set(false);
  if (!result) {
    font_log.warn("settings: font import failed: {}", result.error());
    add_error.set(result.error());
    co_return;
  }
  // Copied before `*result` is moved into the list below.
  const std::string family = result->family;
  // Read after the waiting is over, so fonts added or removed while the import ran are not lost.
  auto list = s->prefs.installed_fonts.peek();
  add_installed_font(list, std::move(*result));
  s->prefs.font_installed(std::move(list), family);
}

void remove_font(const state::AppState& s, const std::string& family, const std::string& file_name,
                 const Families& families) {
  // The name comes from stored preferences and is joined to a path that gets deleted, so only a
  // valid file name reaches the disk. The entry leaves the preferences either way.
  if (fonts::valid_file_name(file_name)) {
    std::error_code ignored;
    // A failed deletion is ignored, so a font whose file is already gone can still be taken off
    // the list.
    std::filesystem::remove(fonts::user_fonts_dir() / file_name, ignored);
  }
  s->prefs.font_removed(file_name, family, families ? *families : std::vector<std::string>{});
}

// The prefix keeps keys distinct when one family is in two groups: an added "Geist" is "a-Geist"
// next to the built-in "b-Geist". With no choice stored, `chosen == family` is false for every
// name.
ui::Element family_option(const std::string& prefix, const std::string& family,
                          const std::optional<std::string>& chosen) {
  return option({value(family), selected(chosen == family)}, family).with_key(prefix + family);
}

ui::Element option_group(std::string label, const std::string& prefix, const std::vector<std::string>& names,
                         const std::optional<std::string>& chosen) {
  std::vector<ui::Element> options;
  for (const auto& n : names) options.push_back(family_option(prefix, n, chosen));
  return ui::html::el("optgroup", {attr("label", std::move(label))}, std::move(options));
}

// A chosen family that none of the lists knows gets an option of its own, so the picker still
// shows the stored choice, for instance while the system families load.
ui::Element font_select(const FontLists& lists, std::string label_text, std::string default_label,
                        state::Pref<std::optional<std::string>> edited) {
  const auto& chosen = edited.get();
  // An empty stored string counts as the default, just like no value.
  const bool is_default = !chosen || chosen->empty();
  std::vector<std::string> builtin(std::begin(kBuiltinFamilies), std::end(kBuiltinFamilies));
  return div(
      {cls("settings-row")}, label({cls("settings-label")}, std::move(label_text)),
      select({cls("text-input"), on_input([edited](ui::Event& e) {
                // The default option's value is "", which is stored as no choice at all.
                const std::string v = e.value();
                state::set_pref(edited, v.empty() ? std::nullopt : std::optional(v));
              })},
             option({value(""), selected(is_default)}, std::move(default_label)).with_key("default"),
             !is_default && !lists.knows(*chosen)
                 ? option({value(*chosen), selected(true)}, *chosen).with_key("x-" + *chosen)
                 : ui::none(),
             option_group("Built-in", "b-", builtin, chosen),
             lists.added.empty() ? ui::none() : option_group("Added", "a-", lists.added, chosen),
             lists.loading ? option({disabled(true)}, "Loading installed fonts\u2026").with_key("loading")
                           : option_group("Installed", "i-", lists.installed, chosen)));
}

// Regular faces get no suffix. Weight 700 italic gives " 700 italic", and an italic of weight 400
// still names its weight.
std::string face_suffix(const fonts::FontFile& f) {
  if (f.weight == 400 && !f.italic) return "";
  return fmt::format(" {}{}", f.weight, f.italic ? " italic" : "");
}

}  // namespace

ui::Element FontSettings(const state::AppState& s) {
  auto families = ui::use_signal(Families{});
  auto adding = ui::use_signal(false);
  auto add_error = ui::use_signal(std::string{});
  const auto dialogs = use_settings_dialogs();
  // Runs on the first render only, so the families are requested once per mount. The returned
  // value is just something for the hook to keep.
  ui::use_hook([&] {
    ui::spawn(load_font_families(families));
    return true;
  });

  const auto& files = s->prefs.installed_fonts.get();
  const Families loaded = families.get();
  const FontLists lists = lists_of(files, loaded);
  const bool busy = adding.get();
  const std::string error = add_error.get();
  const bool app_font_chosen = s->prefs.ui_font.get().has_value();

  std::vector<ui::Element> rows;
  for (const auto& f : files) {
    rows.push_back(div({cls("sound-choice-body")},
                       span({cls("sound-choice-file"), title(f.file_name)}, f.family + face_suffix(f)),
                       button({cls("ghost-btn small"), title("Remove font"),
                               on_click([s, family = f.family, file = f.file_name, families](ui::Event&) {
                                 // Peeked at click time, so a system list that arrived after this
                                 // render is still passed on.
                                 remove_font(s, family, file, families.peek());
                               })},
                              common::line_icon("x", 14)))
                       .with_key(f.file_name));
  }

  return fragment(
      font_select(lists, "App font", "Default (Kestrune Brush)", s->prefs.ui_font),
      font_select(lists, "Chat font", app_font_chosen ? "Same as app font" : "Default (Kestrune Brush Text)",
                  s->prefs.chat_font),
      div({cls("settings-row")}, label({cls("settings-label")}, "Added fonts"),
          button(
              {cls("ghost-btn small"), disabled(busy), on_click([s, dialogs, adding, add_error](ui::Event&) {
                 // Stops a click that arrives after an import has begun but before the button is
                 // redrawn as disabled.
                 if (adding.peek()) return;
                 ui::spawn(add_font_file(dialogs, adding, add_error, s));
               })},
              common::line_icon("folder-open", 14), busy ? "Adding\u2026" : "Add font file\u2026")),
      std::move(rows), error.empty() ? ui::none() : div({cls("error-text")}, error),
      div({cls("settings-hint")},
          "Pick an installed font, or add a .ttf/.otf file. Added fonts are copied into Kestrune's settings "
          "folder."));
}

}  // namespace kestrune::components::settings
