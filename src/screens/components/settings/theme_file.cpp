#include "components/settings/theme_file.hpp"

#include <algorithm>
#include <cmath>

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

constexpr std::string_view kRequiredColours[] = {"bg_primary", "bg_secondary", "bg_tertiary", "bg_hover",
                                                 "bg_active"};

[[nodiscard]] std::vector<desktop::file_chooser::FileFilter> json_filter() { return {{"JSON", {"*.json"}}}; }

// A seed figure as the file holds it: the float widened exactly, null when not finite.
[[nodiscard]] nlohmann::json seed_number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

// A file's seed as the editor can hold it: a strength outside 0..1 clamped
// into it, a tint hue taken round the circle into 0..360; a figure that is
// no number, or an accent that is no hex colour, refuses the file (the
// editor's sliders and hex field could show neither).
Result<void> check_seed(models::ThemeSeed& seed) {
  if (!is_short_or_long_hex(seed.accent))
    return base::fail(
        fmt::format("the seed's accent is no hex colour: {}", base::unicode::debug_quote(seed.accent)));
  const std::pair<const char*, float*> strengths[] = {
      {"tint", &seed.tint}, {"brightness", &seed.brightness}, {"contrast", &seed.contrast}};
  for (auto [name, value] : strengths) {
    if (!std::isfinite(*value)) return base::fail(fmt::format("the seed's {} is no number", name));
    *value = std::clamp(*value, 0.0f, 1.0f);
  }
  if (seed.tint_hue) {
    if (!std::isfinite(*seed.tint_hue)) return base::fail("the seed's tint hue is no number");
    float hue = std::fmod(*seed.tint_hue, 360.0f);
    if (hue < 0) hue += 360.0f;
    seed.tint_hue = hue >= 360.0f ? 0.0f : hue;
  }
  return {};
}

rt::Task<void> run_import(ThemeFileDialogs dialogs, ui::Signal<std::vector<models::SavedTheme>> saved,
                          ui::Signal<std::string> theme, bool default_fancy, ui::Signal<std::string> error) {
  std::optional<fs::path> picked = co_await (*dialogs.open)();
  if (!picked) co_return;
  error.set("");
  const fs::path path = *picked;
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

rt::Task<void> run_export(ThemeFileDialogs dialogs, ui::Signal<std::optional<std::string>> notice,
                          std::string text, std::string suggested) {
  std::optional<fs::path> picked = co_await (*dialogs.save)(std::move(suggested));
  if (!picked) co_return;
  const fs::path path = *picked;
  auto write = [path, text = std::move(text)] {
    return base::files::replace(path, text, base::files::Access::ordinary);
  };
  auto written = co_await rt::spawn_blocking(std::move(write));
  if (written) co_return;
  logger.warn("theme export: couldn't write {}: {}", common::path_text(path), written.error().message());
  notice.set(fmt::format("Couldn't export the theme: {}", written.error().message()));
}

// Runs `task` with `busy` set, unless one runs already.
void start_busy(ui::Signal<bool> busy, rt::Task<void> task) {
  if (busy.peek()) return;
  busy.set(true);
  auto guarded = [](ui::Signal<bool> flag, rt::Task<void> inner) -> rt::Task<void> {
    co_await std::move(inner);
    flag.set(false);
  };
  ui::spawn(guarded(busy, std::move(task)));
}

}  // namespace

std::string theme_file_text(const models::CustomTheme& palette, bool fancy) {
  nlohmann::json file = nlohmann::json::object();  // its members in byte order
  for (std::string_view key : models::CustomTheme::kColorKeys) file[std::string(key)] = *palette.field(key);
  file["fancy"] = fancy;
  if (palette.seed) {
    const models::ThemeSeed& seed = *palette.seed;
    file["seed"] = {{"accent", seed.accent},
                    {"tint_hue", seed.tint_hue ? seed_number(*seed.tint_hue) : nlohmann::json(nullptr)},
                    {"tint", seed_number(seed.tint)},
                    {"brightness", seed_number(seed.brightness)},
                    {"contrast", seed_number(seed.contrast)}};
  }
  if (!palette.pinned.empty()) {
    nlohmann::json pinned = nlohmann::json::array();
    for (const std::string& key : palette.pinned) pinned.push_back(key);
    file["pinned"] = std::move(pinned);
  }
  json::Writer w(json::Layout::pretty);
  json::write_value(w, file);
  return w.take();
}

std::string export_file_name(const std::optional<std::string>& saved_name) {
  return base::outside_name::file_name(saved_name.value_or(""), "kestrune-theme.json", ".json");
}

base::Result<ThemeFileContent> read_theme_file(std::string_view text, bool default_fancy) {
  auto value = json::from_str<nlohmann::json>(text);
  if (!value) return base::fail(value.error().message());
  // The file's own backgrounds are required, even where the preferences
  // reader would fill them in (an array form holds them first).
  for (std::size_t i = 0; i < std::size(kRequiredColours); ++i) {
    const bool present =
        value->is_object() ? value->contains(kRequiredColours[i]) : value->is_array() && value->size() > i;
    if (!present) return base::fail(fmt::format("missing field `{}`", kRequiredColours[i]));
  }
  auto palette = json::from_value<models::CustomTheme>(*value);
  if (!palette) return base::fail(palette.error().message());
  for (std::string_view key : models::CustomTheme::kColorKeys) {
    const std::string& colour = *palette->field(key);
    if (!is_short_or_long_hex(colour))
      return base::fail(fmt::format("`{}` is no hex colour: {}", key, base::unicode::debug_quote(colour)));
  }
  if (palette->seed)
    if (auto checked = check_seed(*palette->seed); !checked) return std::unexpected(checked.error());
  bool fancy = default_fancy;
  if (value->is_object()) {
    auto flag = value->find("fancy");
    if (flag != value->end() && flag->is_boolean()) fancy = flag->get<bool>();
  }
  return ThemeFileContent{std::move(*palette), fancy};
}

std::string imported_theme_name(const fs::path& picked) {
  std::string name = common::path_text(picked.filename());
  if (name.ends_with(".json")) name.resize(name.size() - 5);
  return std::string(base::unicode::trim(name));
}

void add_imported_theme(ui::Signal<std::vector<models::SavedTheme>> saved, ui::Signal<std::string> theme,
                        ThemeFileContent content, std::string name) {
  models::SavedTheme added;
  added.id = next_saved_theme_id(saved.peek());
  added.name = std::move(name);
  added.fancy = content.fancy;
  added.palette = std::move(content.palette);
  const std::uint64_t id = added.id;
  saved.write()->push_back(std::move(added));
  theme.set(saved_theme_id(id));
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
  static const ThemeFileDialogs portal = portal_theme_dialogs();
  auto provided = ui::try_use_context<ThemeFileDialogs>();
  return provided && provided->save && provided->open ? *provided : portal;
}

void import_theme(ui::Signal<std::vector<models::SavedTheme>> saved, ui::Signal<std::string> theme,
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
  start_busy(busy, run_export(dialogs, state->desktop.notice, theme_file_text(palette, fancy),
                              export_file_name(saved_name)));
}

}  // namespace kestrune::components::settings
