/*
 * Draws the general settings of the open server and carries edits to it. GeneralTab seeds its
 * signals from a cache of upload limits kept per address, and load_upload_limit then replaces the
 * cached figure with the server's. The typed text is parsed on each render to decide whether the
 * save bar and the error show; on_save parses it again and hands save_general_task only what
 * changed. The save and icon coroutines report through one status signal, drawn as a single
 * outcome line. limit_to_field and parse_limit convert between bytes and the field's text and
 * unit.
 */
#include "components/settings/server_general.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/client.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/settings/server_backup.hpp"
#include "components/settings/server_invites.hpp"
#include "components/settings/server_settings.hpp"
#include "desktop/clipboard.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// Units are binary: 1 MB is 1,048,576 bytes and 1 GB is 1,073,741,824. The maximum of 1024 GB is
// therefore 2^40 bytes, well within a 64-bit count.
constexpr std::uint64_t kLimitMb = 1ull << 20;
constexpr std::uint64_t kLimitGb = 1ull << 30;
constexpr std::uint64_t kMaxUploadLimit = 1024 * kLimitGb;
// An icon is read whole before it is sent; the server decides what it accepts.
constexpr std::uintmax_t kMaxServerIconRead = 64ull << 20;

// Handles to the tab's signals, copied into handlers and coroutines so that they all work on the
// same state. GeneralTab fills this by position: limit_in_gb and saving are neighbours of the same
// type, so reordering one side alone would still compile and mix them up.
struct GeneralValues {
  ui::Signal<std::string> name_text;
  ui::Signal<std::optional<Outcome>> status;
  ui::Signal<bool> uploading;
  // Empty until a limit is known. Until then the limit input is disabled, and the limit counts
  // neither as changed nor as wrong.
  ui::Signal<std::optional<std::uint64_t>> saved_limit;
  ui::Signal<std::string> limit_text;
  ui::Signal<bool> limit_in_gb;
  ui::Signal<bool> saving;
};

// Goes by the extension alone, in any letter case: "logo.JPG" gives image/jpeg. The contents are
// not looked at, and an unlisted or absent extension gives the generic type.
std::string icon_media_type(const std::filesystem::path& path) {
  std::string ext = base::unicode::lower(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

// The upload limit each server gave last (UI thread only): the tab opened
// again shows it at once instead of "Loading…" for a round trip, and the
// server's answer then corrects it.
std::map<std::string, std::uint64_t>& known_limits() {
  static std::map<std::string, std::uint64_t> limits;
  return limits;
}

// Without an API, after a failed request or when the answer has no limit, the cache and the field
// stay as they were and nothing is reported.
rt::Task<void> load_upload_limit(state::AppState state, GeneralValues v, std::string address) {
  auto api = api_for(state);
  if (!api) co_return;
  auto info = co_await api->get_server_info();
  if (!info || !info->max_upload_bytes) co_return;
  const std::uint64_t limit = *info->max_upload_bytes;
  // Stored before the early exits below, so the cache is right even when the field is left alone.
  known_limits()[address] = limit;
  const auto shown = v.saved_limit.peek();
  if (shown == limit) co_return;
  // What the user typed over the limit shown before the answer stays.
  const bool untouched = !shown || (v.limit_text.peek() == limit_to_field(*shown).text &&
                                    v.limit_in_gb.peek() == limit_to_field(*shown).in_gb);
  // This moves to the server's figure even when the typed text stays, because the change check
  // compares against it. With 50 MB cached, "75" typed and 100 MB answered, the field keeps 75 and
  // counts as a change from 100.
  v.saved_limit.set(limit);
  if (!untouched) co_return;
  const auto field = limit_to_field(limit);
  v.limit_text.set(field.text);
  v.limit_in_gb.set(field.in_gb);
}

// The address is fixed at the click, so the avatar flag set at the end still lands on that
// server's entry if another server is opened while the dialog is up.
rt::Task<void> upload_server_icon(api::Api api, state::AppState state, GeneralValues v,
                                  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs,
                                  std::string address) {
  auto picked = co_await dialogs->open_file({{"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}});
  // The click handler looked at uploading before the dialog opened, and another upload may have
  // begun since. Nothing suspends between this check and the next line, so two picks can't both
  // get past it on one thread.
  if (!picked || v.uploading.peek()) co_return;
  v.uploading.set(true);
  const std::filesystem::path path = *picked;
  // Reading a file can block, so it is handed to spawn_blocking while the coroutine waits. The
  // lambda carries its own copy of the path.
  auto bytes = co_await rt::spawn_blocking([path] { return base::files::read(path, kMaxServerIconRead); });
  std::optional<std::string> failure;
  if (!bytes) {
    failure = fmt::format("Couldn't read that file: {}", bytes.error().message());
  } else {
    auto sent = co_await api.upload_server_avatar(std::move(*bytes), icon_media_type(path));
    if (!sent) failure = fmt::format("Couldn't upload the icon: {}", sent.error().message());
  }
  // Success and failure both pass here, so the button stops saying "Uploading…" before either is
  // reported.
  v.uploading.set(false);
  if (failure) {
    settings_log().warn("server settings: {}", *failure);
    v.status.set(Outcome{false, *failure});
    co_return;
  }
  state->server.server_has_avatar.update([&](auto& map) { map[address] = true; });
  v.status.set(Outcome{true, "Server icon updated."});
}

// Sends the name first and then the limit, each only if given. They are separate requests: a
// failed name stops before the limit is sent, while a failed limit leaves the new name in place on
// the server and in the state. Every way out clears saving, since on_save ignores presses while it
// is set.
rt::Task<void> save_general_task(api::Api api, state::AppState state, GeneralValues v,
                                 std::optional<std::string> name, std::optional<std::uint64_t> limit) {
  v.saving.set(true);
  if (name) {
    auto saved = co_await api.update_server_name(*name);
    if (!saved) {
      v.saving.set(false);
      const auto text = fmt::format("Couldn't save the name: {}", saved.error().message());
      settings_log().warn("server settings: {}", text);
      v.status.set(Outcome{false, text});
      co_return;
    }
    state->server.server_name.set(*name);
  }
  if (limit) {
    auto saved = co_await api.update_max_upload_bytes(*limit);
    if (!saved) {
      v.saving.set(false);
      const auto text = fmt::format("Couldn't save the upload limit: {}", saved.error().message());
      settings_log().warn("server settings: {}", text);
      v.status.set(Outcome{false, text});
      co_return;
    }
    // Once saved_limit equals the field again, the limit no longer counts as changed and stops
    // holding the save bar open.
    v.saved_limit.set(*limit);
    known_limits()[api.address] = *limit;
  }
  v.saving.set(false);
  v.status.set(Outcome{true, "Changes saved."});
}

}  // namespace

// Dialogs provided through the context win. Otherwise one desktop chooser, made on the first call,
// is shared by all callers; that first call makes it even if the context's dialogs are returned.
std::shared_ptr<desktop::file_chooser::Dialogs> settings_dialogs() {
  const auto provided = ui::try_use_context<ServerSettingsDesktop>();
  static const auto portal = desktop::file_chooser::desktop_dialogs();
  return provided && provided->dialogs ? provided->dialogs : portal;
}

// Chooses as settings_dialogs does: copy_text from the context if it is set, else one shared
// function that writes to the desktop clipboard.
std::shared_ptr<CopyText> settings_clipboard() {
  const auto provided = ui::try_use_context<ServerSettingsDesktop>();
  static const auto system =
      std::make_shared<CopyText>([](std::string_view text) { desktop::clipboard::set_text(text); });
  return provided && provided->copy_text ? provided->copy_text : system;
}

// Whole gigabytes are given in GB and anything else in MB with at most two decimals: 2 GB becomes
// "2" in GB, 1.5 GB becomes "1536" in MB, and 10.5 MB becomes "10.5" in MB.
LimitField limit_to_field(std::uint64_t limit) {
  if (limit >= kLimitGb && limit % kLimitGb == 0) return {std::to_string(limit / kLimitGb), true};
  // The two decimals are always written so that stripping zeros stops at the point: "1500.00"
  // becomes "1500." and then "1500", not "15".
  std::string text = fmt::format("{:.2f}", static_cast<double>(limit) / static_cast<double>(kLimitMb));
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return {text, false};
}

// Returns the bytes, or the message to show under the field. "1.5" in MB gives 1,572,864 and "0.5"
// in GB gives 536,870,912, while "0.5" in MB is refused as below 1 MB. Both bounds are themselves
// allowed.
std::variant<std::uint64_t, std::string> parse_limit(std::string_view text, bool in_gb) {
  const std::string trimmed(base::unicode::trim(text));
  char* end = nullptr;
  const double number = trimmed.empty() ? 0.0 : std::strtod(trimmed.c_str(), &end);
  // strtod stops at the first character it can't use, so it must have reached the end of the text:
  // "12abc" stops after 12 and is refused. For empty text end is still null, which is why
  // emptiness is tested first.
  if (trimmed.empty() || end != trimmed.c_str() + trimmed.size()) return std::string("Enter a number.");
  // strtod also accepts "inf" and "nan"; isfinite turns them away before the rounding and the
  // cast.
  if (!std::isfinite(number) || number <= 0) return std::string("Enter a number above zero.");
  const double scaled = std::round(number * static_cast<double>(in_gb ? kLimitGb : kLimitMb));
  // Casting a double beyond the integer's range is undefined in C++, so anything from 2^64 up
  // becomes UINT64_MAX, which the upper bound below then refuses.
  const std::uint64_t bytes =
      scaled >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
  if (bytes < kLimitMb) return std::string("The limit can't be less than 1 MB.");
  if (bytes > kMaxUploadLimit) return std::string("The limit can't be more than 1024 GB.");
  return bytes;
}

// Divides by 1024 per unit and stops at GB: 1536 gives "1.5 KB", 1,048,576 gives "1.0 MB", and
// 2048 GB stays "2048.0 GB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

ui::Element GeneralTab(const GeneralTabProps& p) {
  const auto state = p.state;
  const auto& s = *state;
  const std::string current = s.server.server_name.get();
  const auto avatar = s.server.server_avatar_url();
  const std::string address = s.server.active_server.get().value_or("");
  // No entry means that no limit has been received from this address, or saved to it, since the
  // program started. The field then begins empty and waits for load_upload_limit.
  const auto known = [&]() -> std::optional<std::uint64_t> {
    const auto& limits = known_limits();
    const auto it = limits.find(address);
    return it == limits.end() ? std::nullopt : std::optional(it->second);
  };
  const GeneralValues v{
      ui::use_signal([&] { return current; }),
      ui::use_signal(std::optional<Outcome>{}),
      ui::use_signal(false),
      ui::use_signal([&] { return known(); }),
      ui::use_signal([&] { return known() ? limit_to_field(*known()).text : std::string(); }),
      ui::use_signal([&] { return known() && limit_to_field(*known()).in_gb; }),
      ui::use_signal(false),
  };
  // Looked up during the render and captured by on_icon, whose coroutine shares ownership while
  // the dialog is open.
  const auto dialogs = settings_dialogs();
  ui::use_future([state, v, address] { return load_upload_limit(state, v, address); });

  const auto saved_limit = v.saved_limit.get();
  const bool in_gb = v.limit_in_gb.get();
  const std::string limit_text = v.limit_text.get();
  const auto check = parse_limit(limit_text, in_gb);
  const auto* checked_bytes = std::get_if<std::uint64_t>(&check);
  // Text that doesn't parse counts as a change too, so the save bar appears and Reset stays within
  // reach.
  const bool limit_changed = saved_limit && (!checked_bytes || *checked_bytes != *saved_limit);
  // Before the first limit arrives the field is empty, and that must not show as an error.
  const std::optional<std::string> shown_error =
      saved_limit && !checked_bytes ? std::optional(std::get<std::string>(check)) : std::nullopt;
  const std::string name_text = v.name_text.get();
  const std::string trimmed(base::unicode::trim(name_text));
  // An emptied name is no change and is not sent. Spaces around it don't count either: " Home "
  // equals "Home".
  const bool name_changed = !trimmed.empty() && trimmed != current;
  const bool dirty = name_changed || limit_changed;
  const bool uploading = v.uploading.get();

  auto on_icon = [state, v, dialogs, is_admin = p.is_admin](ui::Event&) {
    if (!is_admin || v.uploading.peek()) return;
    auto api = api_for(state);
    const auto address = ui::untrack([&] { return state->server.active_server.get(); });
    if (!api || !address) return;
    ui::spawn(upload_server_icon(std::move(*api), state, v, dialogs, *address));
  };
  // Reads the text, the unit and the saved limit as they are at the press; only current and
  // limit_changed come from the render.
  auto on_save = [state, v, current, limit_changed](ui::Event&) {
    if (v.saving.peek()) return;
    const std::string name(base::unicode::trim(v.name_text.peek()));
    const auto again = parse_limit(v.limit_text.peek(), v.limit_in_gb.peek());
    const auto* bytes = std::get_if<std::uint64_t>(&again);
    const auto saved = v.saved_limit.peek();
    const bool send_limit = bytes && (!saved || *bytes != *saved);
    // The limit was drawn as changed, but now there is none to send, because the text is invalid
    // or equals the saved limit. Nothing goes out then, a changed name included.
    if (limit_changed && !send_limit) return;
    auto api = api_for(state);
    if (!api) return;
    std::optional<std::string> send_name;
    if (!name.empty() && name != current) send_name = name;
    ui::spawn(save_general_task(std::move(*api), state, v, std::move(send_name),
                                send_limit ? std::optional(*bytes) : std::nullopt));
  };
  // Puts back the name from the render and the last known limit; while no limit is known, the
  // limit field is left alone.
  auto on_reset = [v, current](ui::Event&) {
    v.name_text.set(current);
    if (const auto saved = v.saved_limit.peek()) {
      const auto field = limit_to_field(*saved);
      v.limit_text.set(field.text);
      v.limit_in_gb.set(field.in_gb);
    }
  };

  ui::Element picture =
      avatar ? img({src(*avatar), alt("")}) : span({cls("ss-icon-initial")}, initial(current));
  ui::Element icon =
      button({cls(p.is_admin ? "ss-icon-picker editable" : "ss-icon-picker"), disabled(!p.is_admin),
              title(p.is_admin ? "Change server icon" : ""), on_click(on_icon)},
             std::move(picture), ui::when(p.is_admin, [&] {
               return span({cls("ss-icon-overlay")}, common::line_icon("camera", 18),
                           uploading ? "Uploading…" : "Change icon");
             }));

  ui::Element name_field =
      p.is_admin ? input({id("ss-server-name"), cls("text-input"), type("text"), attr("maxlength", "64"),
                          value(name_text), on_input([v](ui::Event& e) { v.name_text.set(e.value()); })})
                 : div({cls("ss-readonly"), common::isolated_name()}, current);

  // Switches the unit and keeps the number: "2" in MB becomes "2" in GB, a limit 1024 times as
  // large. The click handler copies v and gb because it outlives this render, while the lambda
  // around it runs within it and may use references.
  auto unit_button = [&](const char* label, bool gb) {
    return button(
        {role("radio"), attr("aria-checked", in_gb == gb ? "true" : "false"),
         cls(in_gb == gb ? "active" : ""), on_click([v, gb](ui::Event&) { v.limit_in_gb.set(gb); })},
        label);
  };
  ui::Element limit_field =
      p.is_admin ? fragment(div({cls("ss-size-row")},
                                input({id("ss-upload-limit"), type("number"), attr("min", "0"),
                                       cls(shown_error ? "text-input invalid" : "text-input"),
                                       attr("step", in_gb ? "0.1" : "1"), disabled(!saved_limit),
                                       placeholder(saved_limit ? "" : "Loading…"), value(limit_text),
                                       on_input([v](ui::Event& e) { v.limit_text.set(e.value()); })}),
                                div({cls("ss-segmented"), role("radiogroup"), attr("aria-label", "Unit")},
                                    unit_button("MB", false), unit_button("GB", true))),
                            shown_error ? div({cls("ss-field-error")}, *shown_error)
                                        : div({cls("ss-field-help")},
                                              "Largest file anyone can drop into chat. Applies to the "
                                              "next upload — no restart needed."))
                 : div({cls("ss-readonly")}, saved_limit ? size_text(*saved_limit) : std::string("…"));

  return div(
      {cls("ss-section")},
      div({cls("ss-profile-card")}, std::move(icon),
          div({cls("ss-profile-fields")},
              label({cls("ss-field-label"), attr("for", "ss-server-name")}, "Server name"),
              std::move(name_field),
              div({cls("ss-field-help")},
                  "Shown at the top of the channel list and in everyone's server rail."),
              label({cls("ss-field-label ss-field-gap"), attr("for", "ss-upload-limit")},
                    "Max file upload size"),
              std::move(limit_field))),
      ui::when(
          !p.is_admin,
          [] { return div({cls("settings-hint")}, "Only admins can change the server's name and icon."); }),
      ui::when(p.is_admin,
               [&] {
                 return fragment(ui::component(RegistrationSection, state),
                                 ui::component(BackupSection, state));
               }),
      outcome_line(v.status.get()), ui::when(dirty, [&] {
        return div({cls("ss-savebar")}, span({}, "You have unsaved changes."),
                   button({cls("ghost-btn"), on_click(on_reset)}, "Reset"),
                   button({cls("primary-btn"), disabled(shown_error.has_value()), on_click(on_save)},
                          "Save changes"));
      }));
}

}  // namespace kestrune::components::settings
