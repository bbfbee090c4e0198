/*
 * Renders the General tab and runs its requests. Each render lays the user's own drafts over the
 * server's name and limit, and from those drafts decides whether the save bar shows. Clicks start
 * coroutines that send an icon, or first the name and then the limit, and report through one
 * status signal. Limits pass as byte counts between the server, a per-server memory and the text
 * field, with a pair of conversions for the field. A save ends by loading the limit again, and an
 * answer whose ticket is no longer current is dropped.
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
#include "components/common/draft.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/settings/server_backup.hpp"
#include "components/settings/server_invites.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/settings_reload.hpp"
#include "desktop/clipboard.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

constexpr std::uint64_t kLimitMb = 1ull << 20;
constexpr std::uint64_t kLimitGb = 1ull << 30;
// This is 2^40 bytes. The bound is inclusive: "1024" in GB and "1048576" in MB both give exactly
// this value and are accepted.
constexpr std::uint64_t kMaxUploadLimit = 1024 * kLimitGb;
// An icon is read whole before it is sent; the server decides what it accepts.
constexpr std::uintmax_t kMaxServerIconRead = 64ull << 20;

// The name and the limit field (its text and unit together) hold only what
// the user changed: otherwise they show the server's name and limit as they
// are now, also after someone else changed them.
struct GeneralValues {
  common::DraftField<std::string> name;
  ui::Signal<std::optional<Outcome>> status;
  ui::Signal<bool> uploading;
  // Empty until a limit is known. The tab reads that as still loading: it disables the input,
  // hides parse errors and reports no limit change.
  ui::Signal<std::optional<std::uint64_t>> saved_limit;
  common::DraftField<LimitField> limit;
  ui::Signal<bool> saving;
};

// What the limit field shows for the limit as known (nothing while unknown).
LimitField limit_record(const std::optional<std::uint64_t>& limit) {
  return limit ? limit_to_field(*limit) : LimitField{};
}

// What a save takes along, each field with the record it goes over.
struct GeneralSave {
  // An empty optional means the value is not sent. The pending records below are handed back to
  // the drafts even then, so a draft that came to the same value is settled too.
  std::optional<std::string> name;
  std::optional<std::uint64_t> limit;
  common::DraftField<std::string>::Pending name_field;
  common::DraftField<LimitField>::Pending limit_field;
};

// Goes by the extension alone, without regard to case: "Logo.PNG" gives image/png. An unlisted or
// absent extension is still sent, as a generic byte stream.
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

// The address is the one the tab was rendered for, so the answer is remembered under that server.
// With no client, a failed request or no limit in the answer, the value shown so far stays.
rt::Task<void> load_upload_limit(state::AppState state, GeneralValues v, std::string address,
                                 LoadTicket ticket) {
  auto api = api_for(state);
  if (!api) co_return;
  auto info = co_await api->get_server_info();
  // Checked after the wait, because a newer load may have started meanwhile; an outdated answer
  // must reach neither the memory nor the tab.
  if (!ticket.current() || !info || !info->max_upload_bytes) co_return;
  const std::uint64_t limit = *info->max_upload_bytes;
  known_limits()[address] = limit;
  // What the user typed over the limit shown before the answer stays theirs.
  if (v.saved_limit.peek() != limit) v.saved_limit.set(limit);
}

// Parameters are taken by value: the coroutine outlives the click handler that starts it, and its
// frame must own what it uses after each wait.
rt::Task<void> upload_server_icon(api::Api api, state::AppState state, GeneralValues v,
                                  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs,
                                  std::string address) {
  auto picked = co_await dialogs->open_file({{"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}});
  // The flag is set only once a file is chosen, so two dialogs can be open together. The first
  // choice goes ahead, and one made while it uploads is dropped. Cancelling ends here with no
  // message.
  if (!picked || v.uploading.peek()) co_return;
  v.uploading.set(true);
  const std::filesystem::path path = *picked;
  // The read runs off the UI thread, since a large file or slow disk would stall the window. The
  // closure holds its own copy of the path.
  auto bytes = co_await rt::spawn_blocking([path] { return base::files::read(path, kMaxServerIconRead); });
  std::optional<std::string> failure;
  if (!bytes) {
    failure = fmt::format("Couldn't read that file: {}", bytes.error().message());
  } else {
    auto sent = co_await api.upload_server_avatar(std::move(*bytes), icon_media_type(path));
    if (!sent) failure = fmt::format("Couldn't upload the icon: {}", sent.error().message());
  }
  // Cleared on success and failure alike before the outcome is shown; left set, it would make
  // every later click on the icon do nothing.
  v.uploading.set(false);
  if (failure) {
    settings_log().warn("server settings: {}", *failure);
    v.status.set(Outcome{false, *failure});
    co_return;
  }
  // Uses the address taken at the click, as another server may have become active during the
  // upload.
  state->server.icon_added(address);
  v.status.set(Outcome{true, "Server icon updated."});
}

// The two values are separate requests, not one transaction. If the name succeeds and the limit
// fails, the new name stays in place, its draft is settled, and only the limit's draft and error
// remain.
rt::Task<void> send_general(api::Api api, state::AppState state, GeneralValues v, GeneralSave save) {
  const auto& name = save.name;
  const auto& limit = save.limit;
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
    state->server.renamed(*name);
  }
  // Reached when the name was accepted or needed no sending. It comes before the limit's request
  // so that a refusal there doesn't leave the name marked as unsaved.
  v.name.saved(save.name_field);
  if (limit) {
    auto saved = co_await api.update_max_upload_bytes(*limit);
    if (!saved) {
      v.saving.set(false);
      const auto text = fmt::format("Couldn't save the upload limit: {}", saved.error().message());
      settings_log().warn("server settings: {}", text);
      v.status.set(Outcome{false, text});
      co_return;
    }
    v.saved_limit.set(*limit);
    // Remembered under the address of the client that sent it, which stays right if the active
    // server changes during the wait.
    known_limits()[api.address] = *limit;
  }
  v.limit.saved(save.limit_field);
  v.saving.set(false);
  v.status.set(Outcome{true, "Changes saved."});
}

// Once a save ended, whatever its outcome, the tab loads the limit again to
// show what the server kept.
rt::Task<void> save_general_task(api::Api api, state::AppState state, GeneralValues v, GeneralSave save,
                                 SettingsReload reload) {
  // Sending is a coroutine of its own so that its early returns on failure still come back here
  // and lead to the reload.
  co_await send_general(std::move(api), std::move(state), v, std::move(save));
  reload.again();
}

}  // namespace

// Looks up a context, so it belongs in a render. A context that is provided but holds no dialogs
// also falls back to the desktop's, which are made once and shared by later calls.
std::shared_ptr<desktop::file_chooser::Dialogs> settings_dialogs() {
  const auto provided = ui::try_use_context<ServerSettingsDesktop>();
  static const auto portal = desktop::file_chooser::desktop_dialogs();
  return provided && provided->dialogs ? provided->dialogs : portal;
}

std::shared_ptr<CopyText> settings_clipboard() {
  const auto provided = ui::try_use_context<ServerSettingsDesktop>();
  static const auto system =
      std::make_shared<CopyText>([](std::string_view text) { desktop::clipboard::set_text(text); });
  return provided && provided->copy_text ? provided->copy_text : system;
}

LimitField limit_to_field(std::uint64_t limit) {
  // The first test keeps zero out, which is a multiple of everything. 2147483648 gives "2" in GB;
  // 1610612736, one and a half GB, goes on to give "1536" in MB.
  if (limit >= kLimitGb && limit % kLimitGb == 0) return {std::to_string(limit / kLimitGb), true};
  // Two decimals can lose bytes: 10000000 shows as "9.54", which reads back as 10003415. The text
  // is for display and must not be taken for the exact limit.
  std::string text = fmt::format("{:.2f}", static_cast<double>(limit) / static_cast<double>(kLimitMb));
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return {text, false};
}

std::variant<std::uint64_t, std::string> parse_limit(std::string_view text, bool in_gb) {
  // strtod needs a terminated string, which a view doesn't promise, hence the copy.
  const std::string trimmed(base::unicode::trim(text));
  char* end = nullptr;
  const double number = trimmed.empty() ? 0.0 : std::strtod(trimmed.c_str(), &end);
  // The number must use up the whole text: "12abc" stops at the "a" and is refused rather than
  // read as 12.
  if (trimmed.empty() || end != trimmed.c_str() + trimmed.size()) return std::string("Enter a number.");
  // strtod also accepts "inf" and "nan" and gives infinity for "1e999"; none of these may reach
  // the arithmetic below.
  if (!std::isfinite(number) || number <= 0) return std::string("Enter a number above zero.");
  const double scaled = std::round(number * static_cast<double>(in_gb ? kLimitGb : kLimitMb));
  // Converting a double of 2^64 or more to this type is undefined, so it is capped first; the cap
  // then fails the upper bound below. In range, "0.1" GB is 107374182.4, rounded to 107374182.
  const std::uint64_t bytes =
      scaled >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
  if (bytes < kLimitMb) return std::string("The limit can't be less than 1 MB.");
  if (bytes > kMaxUploadLimit) return std::string("The limit can't be more than 1024 GB.");
  return bytes;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at GB, the last unit, so larger sizes only grow in number: 2^41 bytes read "2048.0 GB".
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
  const auto known = [&]() -> std::optional<std::uint64_t> {
    const auto& limits = known_limits();
    const auto it = limits.find(address);
    return it == limits.end() ? std::nullopt : std::optional(it->second);
  };
  const auto name_draft = common::use_draft_field(current);
  const auto status = ui::use_signal(std::optional<Outcome>{});
  const auto uploading_now = ui::use_signal(false);
  const auto saved_limit_now = ui::use_signal([&] { return known(); });
  const GeneralValues v{name_draft,
                        status,
                        uploading_now,
                        saved_limit_now,
                        common::use_draft_field(limit_record(saved_limit_now.get())),
                        ui::use_signal(false)};
  const auto dialogs = settings_dialogs();
  const auto reload = use_settings_reload(
      state, [state, v, address](LoadTicket ticket) { return load_upload_limit(state, v, address, ticket); });

  const auto saved_limit = v.saved_limit.get();
  const LimitField shown_limit = v.limit.shown(limit_record(saved_limit));
  const bool in_gb = shown_limit.in_gb;
  const std::string& limit_text = shown_limit.text;
  const auto check = parse_limit(limit_text, in_gb);
  const auto* checked_bytes = std::get_if<std::uint64_t>(&check);
  // Only the user's own unsaved values count as changes.
  const auto own_limit = v.limit.own();
  // Parsed apart from the shown text because of the rounding in limit_to_field: a limit of
  // 10000000 read back from its own display would look like an edit nobody made.
  const auto own_check = own_limit ? parse_limit(own_limit->text, own_limit->in_gb) : check;
  const auto* own_bytes = std::get_if<std::uint64_t>(&own_check);
  // Compares bytes, not text: "1024" in MB over a saved 1 GB is no change. Text that can't be read
  // does count, so the save bar appears and offers Reset.
  const bool limit_changed = saved_limit && own_limit && (!own_bytes || *own_bytes != *saved_limit);
  // While the limit is unknown the field is empty, which parses as an error; that one is not
  // shown.
  const std::optional<std::string> shown_error =
      saved_limit && !checked_bytes ? std::optional(std::get<std::string>(check)) : std::nullopt;
  const std::string name_text = v.name.shown(current);
  const std::string trimmed(base::unicode::trim(v.name.own().value_or(current)));
  // A blank name is not a change and is never sent.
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
  // Only what the user changed is sent: a name or limit someone else set
  // while the tab was open stays theirs.
  auto on_save = [state, v, current, limit_changed, reload](ui::Event&) {
    // The button isn't disabled during a save, so this keeps a second click from sending
    // everything twice.
    if (v.saving.peek()) return;
    const auto saved = v.saved_limit.peek();
    // Takes the drafts as they are at the click. The save later hands these same records back,
    // telling the drafts which values were sent.
    GeneralSave save{std::nullopt, std::nullopt, v.name.pending(current),
                     v.limit.pending(limit_record(saved))};
    const std::string name(base::unicode::trim(save.name_field.value.value_or(current)));
    const std::uint64_t* bytes = nullptr;
    // Declared outside the block because `bytes` points into it and is read further down.
    std::variant<std::uint64_t, std::string> again = std::string();
    if (save.limit_field.value) {
      again = parse_limit(save.limit_field.value->text, save.limit_field.value->in_gb);
      bytes = std::get_if<std::uint64_t>(&again);
    }
    const bool send_limit = bytes && (!saved || *bytes != *saved);
    // The render saw a changed limit, but at the click it no longer parses or already equals the
    // saved one. Nothing is sent then, not even the name.
    if (limit_changed && !send_limit) return;
    auto api = api_for(state);
    if (!api) return;
    if (!name.empty() && name != current) save.name = name;
    if (send_limit) save.limit = *bytes;
    ui::spawn(save_general_task(std::move(*api), state, v, std::move(save), reload));
  };
  auto on_reset = [v](ui::Event&) {
    v.name.reset();
    // Before the limit is known there is nothing to go back to.
    if (v.saved_limit.peek()) v.limit.reset();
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
                          value(name_text), on_input([v](ui::Event& e) { v.name.set(e.value()); })})
                 : div({cls("ss-readonly"), common::isolated_name()}, current);

  auto unit_button = [&](const char* label, bool gb) {
    return button({role("radio"), attr("aria-checked", in_gb == gb ? "true" : "false"),
                   cls(in_gb == gb ? "active" : ""), on_click([v, gb](ui::Event&) {
                     // Switching the unit keeps the number as typed: "500" in MB becomes 500 GB,
                     // it is not converted. Text and unit form one draft, so the current text is
                     // carried along.
                     auto field = v.limit.shown_now(limit_record(v.saved_limit.peek()));
                     field.in_gb = gb;
                     v.limit.set(std::move(field));
                   })},
                  label);
  };
  ui::Element limit_field =
      p.is_admin ? fragment(div({cls("ss-size-row")},
                                input({id("ss-upload-limit"), type("number"), attr("min", "0"),
                                       cls(shown_error ? "text-input invalid" : "text-input"),
                                       attr("step", in_gb ? "0.1" : "1"), disabled(!saved_limit),
                                       placeholder(saved_limit ? "" : "Loading…"), value(limit_text),
                                       on_input([v](ui::Event& e) {
                                         auto field = v.limit.shown_now(limit_record(v.saved_limit.peek()));
                                         field.text = e.value();
                                         v.limit.set(std::move(field));
                                       })}),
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
                 // Built for administrators only, so for others the sections are never created and
                 // start no loading of their own.
                 return fragment(ui::component(RegistrationSection, state),
                                 ui::component(BackupSection, state));
               }),
      outcome_line(v.status.get()), ui::when(dirty, [&] {
        // An unreadable limit disables only the save button; Reset stays usable as the way back to
        // the server's values.
        return div({cls("ss-savebar")}, span({}, "You have unsaved changes."),
                   button({cls("ghost-btn"), on_click(on_reset)}, "Reset"),
                   button({cls("primary-btn"), disabled(shown_error.has_value()), on_click(on_save)},
                          "Save changes"));
      }));
}

}  // namespace kestrune::components::settings
