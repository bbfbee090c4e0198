/*
 * Turns a palette into JSON text and back, and runs the dialogs and file work around that as
 * spawned tasks. An import goes from the dialog through a size-limited read and `read_theme_file`
 * to `add_imported_theme`, and any failure ends it before the saved themes are touched. Reading
 * has three stages that build on each other: the raw JSON is checked so that a message can name
 * the field, the record reader builds the palette, and the seed is brought into range. Import
 * failures go to the editor's error signal, export failures to a notice.
 */
#include "components/settings/theme_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/path_text.hpp"
#include "components/settings/theme_actions.hpp"
#include "components/settings/theme_palette.hpp"
#include "desktop/file_chooser.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace fs = std::filesystem;

namespace {

const base::log::Logger logger("themes");

// The first five colours of the palette record: a file must hold them.
constexpr std::size_t kRequiredColours = 5;
// The palette record's fields after its colours, by place in its list form.
constexpr std::size_t kSeedField = std::size(models::CustomTheme::kColorKeys);
// In the list form the seed follows the colours and the pinned names follow the seed. `field_of`
// uses these numbers as positions, so they must match the order of the palette's record.
constexpr std::size_t kPinnedField = kSeedField + 1;
// The seed record's fields, in its order.
constexpr std::string_view kSeedKeys[] = {"accent", "tint_hue", "tint", "brightness", "contrast"};

[[nodiscard]] std::vector<desktop::file_chooser::FileFilter> json_filter() { return {{"JSON", {"*.json"}}}; }

// A seed figure as the file holds it: the float widened exactly, null when not finite.
[[nodiscard]] nlohmann::json seed_number(float v) {
  // JSON has no infinity or not-a-number. Widening loses nothing: 0.1f becomes the double
  // 0.10000000149011612, which converts back to the same float.
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

// A value as a person reads it in a file: a text in quotes, a number as
// written, true, false, null, an object, a list.
std::string what_it_is(const nlohmann::json& v) {
  // Objects and lists are named by kind and not written out, which keeps the message to one
  // sentence however much they hold.
  if (v.is_string()) return base::unicode::debug_quote(v.get_ref<const std::string&>());
  if (v.is_object()) return "an object";
  if (v.is_array()) return "a list";
  return v.dump();
}

// The field of a record at `index`, named `key`: by key in the object form,
// by place in the list form; none when the file leaves it out.
const nlohmann::json* field_of(const nlohmann::json& record, std::size_t index, std::string_view key) {
  // A null in the file still counts as a field, and only a missing one gives none, so callers
  // judge null themselves. The pointer leads into `record` and is good only while that stays alive
  // and unchanged.
  if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// The type is tested first because `get_ref` throws on a value that is not a string.
bool is_colour(const nlohmann::json& v) {
  return v.is_string() && is_short_or_long_hex(v.get_ref<const std::string&>());
}

// Why the seed can't be read, in a person's words; none when it can.
std::optional<std::string> seed_fault(const nlohmann::json& seed) {
  if (!seed.is_object() && !seed.is_array())
    return fmt::format("\"seed\" should be an object, not {}", what_it_is(seed));
  // Only a list that is too long needs a test of its own; one that is too short shows up below as
  // a missing field. `["#5865f2", null, 0.5, 0.5]` ends as: the seed has no "contrast".
  if (seed.is_array() && seed.size() > std::size(kSeedKeys))
    return "\"seed\" holds more values than a seed has";
  for (std::size_t i = 0; i < std::size(kSeedKeys); ++i) {
    const std::string_view key = kSeedKeys[i];
    const nlohmann::json* v = field_of(seed, i, key);
    const bool optional = key == "tint_hue";
    // "tint_hue" may be missing or null, both meaning that the tint follows the accent. A null in
    // another field goes on to the type checks and is reported there: "tint" should be a number,
    // not null.
    if (!v || (optional && v->is_null())) {
      if (optional) continue;
      return fmt::format("the seed has no \"{}\"", key);
    }
    if (key == "accent") {
      if (!is_colour(*v))
        return fmt::format("the seed's \"accent\" should be a colour like #5865f2, not {}", what_it_is(*v));
    } else if (!v->is_number()) {
      return fmt::format("the seed's \"{}\" should be a number, not {}", key, what_it_is(*v));
    }
  }
  return std::nullopt;
}

// Why `value` can't be a theme's palette, in a person's words; none when the
// palette's record reader takes it. The reader's own words name neither the
// field nor what it should hold.
std::optional<std::string> palette_fault(const nlohmann::json& value) {
  // The checks follow the order of the record and stop at the first fault, so the user is told one
  // thing at a time.
  if (!value.is_object() && !value.is_array())
    return fmt::format("it holds {} where a theme has an object of colours", what_it_is(value));
  // `kPinnedField` is the last position, so one more than it is the full length of the list form.
  if (value.is_array() && value.size() > kPinnedField + 1) return "it holds more values than a theme has";
  for (std::size_t i = 0; i < kSeedField; ++i) {
    const std::string_view key = models::CustomTheme::kColorKeys[i];
    const nlohmann::json* v = field_of(value, i, key);
    if (!v) {
      // A later colour may be left out, but one that is present is checked like the first five, so
      // a null is refused there too.
      if (i < kRequiredColours) return fmt::format("it has no \"{}\" colour", key);
      continue;
    }
    if (!is_colour(*v))
      return fmt::format("\"{}\" should be a colour like #5865f2, not {}", key, what_it_is(*v));
  }
  // A null seed passes as no seed. "pinned" has no such form: when it is present it must be a
  // list, though an empty one will do.
  if (const nlohmann::json* seed = field_of(value, kSeedField, "seed"); seed && !seed->is_null())
    if (auto fault = seed_fault(*seed)) return fault;
  if (const nlohmann::json* pinned = field_of(value, kPinnedField, "pinned")) {
    if (!pinned->is_array())
      return fmt::format("\"pinned\" should be a list of colour names, not {}", what_it_is(*pinned));
    for (const auto& name : *pinned)
      if (!name.is_string())
        return fmt::format("\"pinned\" should list colour names, not {}", what_it_is(name));
  }
  return std::nullopt;
}

// A file's seed as the editor can hold it: a strength outside 0..1 clamped
// into it, a tint hue taken round the circle into 0..360; a figure too large
// for the editor's numbers refuses the file (its sliders could show none).
Result<void> check_seed(models::ThemeSeed& seed) {
  // The pointers lead into `seed`, so the clamp below changes the record in place.
  const std::pair<const char*, float*> strengths[] = {
      {"tint", &seed.tint}, {"brightness", &seed.brightness}, {"contrast", &seed.contrast}};
  for (auto [name, value] : strengths) {
    // Must come before the clamp, which would quietly turn infinity into 1. A figure such as 1e39
    // is valid JSON but beyond the range of a float.
    if (!std::isfinite(*value))
      return base::fail(fmt::format("the seed's \"{}\" is too large a number", name));
    *value = std::clamp(*value, 0.0f, 1.0f);
  }
  if (seed.tint_hue) {
    if (!std::isfinite(*seed.tint_hue)) return base::fail("the seed's \"tint_hue\" is too large a number");
    // `fmod` keeps the sign: 725 gives 5, while -30 stays -30 and becomes 330 on the next line.
    // The last test is for a tiny negative hue such as -0.000001: adding 360 rounds to exactly 360
    // in a float, which is then stored as 0.
    float hue = std::fmod(*seed.tint_hue, 360.0f);
    if (hue < 0) hue += 360.0f;
    seed.tint_hue = hue >= 360.0f ? 0.0f : hue;
  }
  return {};
}

// "it isn't valid JSON", with the place the reader stopped at when it says one.
std::string not_json(const std::string& reader_words) {
  constexpr std::string_view kAt = " at line ";
  // Searches from the end, in case the words before the position contain the same phrase.
  const std::size_t at = reader_words.rfind(kAt);
  std::size_t line = 0, column = 0;
  if (at != std::string::npos &&
      std::sscanf(reader_words.c_str() + at + kAt.size(), "%zu column %zu", &line, &column) == 2)
    return fmt::format("it isn't valid JSON (look at line {}, column {})", line, column);
  return "it isn't valid JSON";
}

// The parameters are taken by value because the task outlives the click that started it. Its copy
// of `dialogs` also keeps the dialog function alive while its result is awaited.
rt::Task<void> run_import(ThemeFileDialogs dialogs, state::Pref<std::vector<models::SavedTheme>> saved,
                          state::Pref<std::string> theme, bool default_fancy, ui::Signal<std::string> error) {
  std::optional<fs::path> picked = co_await (*dialogs.open)();
  if (!picked) co_return;
  // Cleared only once a file is picked: closing the dialog leaves the last error in view.
  error.set("");
  const fs::path path = *picked;
  // The read blocks, so it runs through `spawn_blocking` with its own copy of the path. A file
  // over the limit comes back as `file_too_large`, which is told apart below so the message can
  // state the limit.
  auto read = [path] { return base::files::read(path, kMaxThemeFileBytes); };
  auto bytes = co_await rt::spawn_blocking(std::move(read));
  if (!bytes) {
    const bool too_large = bytes.error() == std::errc::file_too_large;
    logger.warn("theme import: couldn't read {}: {}", common::path_text(path),
                too_large ? std::string("the file is larger than 1 MiB") : bytes.error().message());
    error.set(too_large ? fmt::format("File is too large (max {} MB)", kMaxThemeFileBytes / (1024 * 1024))
                        : fmt::format("Couldn't read the file: {}", bytes.error().message()));
    co_return;
  }
  auto content = read_theme_file(*bytes, default_fancy);
  if (!content) {
    logger.warn("theme import: {} is no theme file: {}", common::path_text(path), content.error().message());
    error.set(fmt::format("That file isn't a theme Kestrune can read: {}", content.error().message()));
    co_return;
  }
  add_imported_theme(saved, theme, std::move(*content), imported_theme_name(path));
}

// `text` is finished before the dialog opens, so the file holds the palette as it was at the
// click, even if it is edited while the user picks a place.
rt::Task<void> run_export(ThemeFileDialogs dialogs, state::AppState state, std::string text,
                          std::string suggested) {
  std::optional<fs::path> picked = co_await (*dialogs.save)(std::move(suggested));
  if (!picked) co_return;
  const fs::path path = *picked;
  auto write = [path, text = std::move(text)] {
    return base::files::replace(path, text, base::files::Access::ordinary);
  };
  auto written = co_await rt::spawn_blocking(std::move(write));
  if (written) co_return;
  // The path goes to the log and only the reason to the user; a successful export says nothing.
  logger.warn("theme export: couldn't write {}: {}", common::path_text(path), written.error().message());
  state->desktop.show_notice(fmt::format("Couldn't export the theme: {}", written.error().message()));
}

// Runs `task` with `busy` set, unless one runs already.
void start_busy(ui::Signal<bool> busy, rt::Task<void> task) {
  // Nothing suspends between this test and the set below, so two quick clicks can't both get
  // through. When the flag is set already, `task` is dropped without being awaited.
  if (busy.peek()) return;
  busy.set(true);
  // The flag and the task are parameters so that they live in the coroutine's frame after
  // `start_busy` returns. Every `co_return` of the inner task leads back here, so a cancelled
  // dialog or a failed read frees the flag too.
  auto guarded = [](ui::Signal<bool> flag, rt::Task<void> inner) -> rt::Task<void> {
    co_await std::move(inner);
    flag.set(false);
  };
  ui::spawn(guarded(busy, std::move(task)));
}

}  // namespace

std::string theme_file_text(const models::CustomTheme& palette, bool fancy) {
  nlohmann::json file = nlohmann::json::object();  // its members in byte order
  // Writes the object form; the list form is only ever read.
  for (std::string_view key : models::CustomTheme::kColorKeys) file[std::string(key)] = *palette.field(key);
  file["fancy"] = fancy;
  if (palette.seed) {
    const models::ThemeSeed& seed = *palette.seed;
    // nlohmann makes an object of a braced list whose entries are all pairs that start with a
    // text. The null is spelled as a `json` value because both branches of the conditional must
    // have the same type.
    file["seed"] = {{"accent", seed.accent},
                    {"tint_hue", seed.tint_hue ? seed_number(*seed.tint_hue) : nlohmann::json(nullptr)},
                    {"tint", seed_number(seed.tint)},
                    {"brightness", seed_number(seed.brightness)},
                    {"contrast", seed_number(seed.contrast)}};
  }
  // Nothing pinned means no "pinned" member, which the import accepts as well.
  if (!palette.pinned.empty()) {
    nlohmann::json pinned = nlohmann::json::array();
    for (const std::string& key : palette.pinned) pinned.push_back(key);
    file["pinned"] = std::move(pinned);
  }
  json::Writer w(json::Layout::pretty);
  json::write_value(w, file);
  return w.take();
}

// A saved name is free text, so it goes through `base::outside_name` before it is offered as a
// file name.
std::string export_file_name(const std::optional<std::string>& saved_name) {
  return base::outside_name::file_name(saved_name.value_or(""), "kestrune-theme.json", ".json");
}

base::Result<ThemeFileContent> read_theme_file(std::string_view text, bool default_fancy) {
  auto value = json::from_str<nlohmann::json>(text);
  if (!value) return base::fail(not_json(value.error().message()));
  // The file's own backgrounds are required, even where the preferences
  // reader would fill them in.
  if (auto fault = palette_fault(*value)) return base::fail(std::move(*fault));
  auto palette = json::from_value<models::CustomTheme>(*value);
  // Reached only if `palette_fault` and the record reader disagree about what is valid; the log
  // keeps the reader's own words, while the user gets a general sentence.
  if (!palette) {
    logger.warn("theme import: the palette reader refused what the file check let pass: {}",
                palette.error().message());
    return base::fail("it holds values a theme can't have");
  }
  // Runs on the built record and not on the JSON, because what counts is the figure as the float
  // the editor will use.
  if (palette->seed)
    if (auto checked = check_seed(*palette->seed); !checked) return std::unexpected(checked.error());
  bool fancy = default_fancy;
  // Only the object form can carry the flag. A list, a missing flag or one that is not true or
  // false falls back to `default_fancy` and doesn't refuse the file.
  if (value->is_object()) {
    auto flag = value->find("fancy");
    if (flag != value->end() && flag->is_boolean()) fancy = flag->get<bool>();
  }
  return ThemeFileContent{std::move(*palette), fancy};
}

std::string imported_theme_name(const fs::path& picked) {
  std::string name = common::path_text(picked.filename());
  // The match is exact: "Dusk.json" becomes "Dusk", but "Dusk.JSON" keeps its ending. A file
  // called just ".json" gives an empty name, which `display_name` shows as "Untitled".
  if (name.ends_with(".json")) name.resize(name.size() - 5);
  return std::string(base::unicode::trim(name));
}

void add_imported_theme(state::Pref<std::vector<models::SavedTheme>> saved, state::Pref<std::string> theme,
                        ThemeFileContent content, std::string name) {
  // The name is not made unique, unlike that of a theme saved from the editor: importing a file
  // twice gives two themes of the same name, told apart by their ids.
  models::SavedTheme added;
  added.id = next_saved_theme_id(saved.peek());
  added.name = std::move(name);
  added.fancy = content.fancy;
  added.palette = std::move(content.palette);
  const std::uint64_t id = added.id;
  state::edit_pref(saved, [&](std::vector<models::SavedTheme>& all) { all.push_back(std::move(added)); });
  state::set_pref(theme, saved_theme_id(id));
}

ThemeFileDialogs portal_theme_dialogs() {
  ThemeFileDialogs dialogs;
  dialogs.save = std::make_shared<const ThemeFileDialogs::Save>([](std::string suggested) {
    return desktop::file_chooser::portal_save_file(std::string(), std::move(suggested), json_filter());
  });
  dialogs.open = std::make_shared<const ThemeFileDialogs::Open>(
      [] { return desktop::file_chooser::portal_open_file(std::string(), json_filter()); });
  return dialogs;
}

ThemeFileDialogs use_theme_file_dialogs() {
  // Built once and shared by all callers. A pair from the context replaces it only when both
  // functions are set, since the import and export tasks call through these pointers without
  // testing them.
  static const ThemeFileDialogs portal = portal_theme_dialogs();
  auto provided = ui::try_use_context<ThemeFileDialogs>();
  return provided && provided->save && provided->open ? *provided : portal;
}

void import_theme(state::Pref<std::vector<models::SavedTheme>> saved, state::Pref<std::string> theme,
                  bool default_fancy, const ThemeFileDialogs& dialogs, ui::Signal<bool> busy,
                  ui::Signal<std::string> error) {
  start_busy(busy, run_import(dialogs, saved, theme, default_fancy, error));
}

ui::Element import_error_line(const std::string& error) {
  using namespace ui::html;
  return ui::when(!error.empty(), [&] {
    return div({cls("error-text theme-import-error"), role("alert")}, error);
  });
}

void export_theme(const state::AppState& state, models::CustomTheme palette,
                  std::optional<std::string> saved_name, bool fancy, const ThemeFileDialogs& dialogs,
                  ui::Signal<bool> busy) {
  // The text and the file name are made here, during the click, and not inside the task.
  start_busy(busy, run_export(dialogs, state, theme_file_text(palette, fancy), export_file_name(saved_name)));
}

}  // namespace kestrune::components::settings
