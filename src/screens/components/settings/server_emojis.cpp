/*
 * Lists the server's custom emojis and lets those who may manage them add and delete. An upload
 * goes through two states of one row: picking a file fills in a suggested name, then the typed
 * name is tidied, checked and sent with the file by a coroutine. Handlers and coroutines share one
 * struct of signals, which the render reads. The list builds only the rows near the view and looks
 * up uploader names for just those.
 */
#include "components/settings/server_emojis.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/path_text.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/sticker_files.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::settings {

using namespace ui::html;
namespace fs = std::filesystem;

namespace {

const base::log::Logger emojis_logger("server_settings");

// Shown when valid_emoji_name refuses a name. The text is fixed while the check uses
// kMaxEmojiName, so a new limit has to be made in both.
constexpr const char* kNameRule = "Names are 2\u201332 letters, digits or underscores.";

// Spelled out as ASCII ranges, so neither the locale nor the sign of char has a say.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The tab's own values, created with it.
struct EmojiValues {
  // Decides the upload row's shape: empty shows the pick button, a path shows the name field.
  ui::Signal<std::optional<fs::path>> picked;
  // Counts picks, so an upload that ends after Cancel and a new pick leaves
  // the new pick alone.
  ui::Signal<std::uint64_t> pick_serial;
  // Kept as typed; it is tidied only when it is sent.
  ui::Signal<std::string> name;
  ui::Signal<bool> busy;
  ui::Signal<StatusNote> status;
  // The id of the emoji whose row asks for confirmation. There is one value for the whole tab, so
  // asking on one row ends the question on another.
  ui::Signal<std::optional<std::string>> pending_delete;
  bool operator==(const EmojiValues&) const = default;
};

bool may_manage(const state::AppState& state) {
  if (state->members.holds(models::Permission::ManageEmojis)) return true;
  const auto auth = state->server.current_auth();
  return auth && auth->role == "admin";
}

rt::Task<void> pick_emoji_file(EmojiValues v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  auto picked = co_await dialogs->open_file({{"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}});
  // A cancelled dialog changes nothing, so an earlier pick and its name stay.
  if (!picked) co_return;
  v.name.set(emoji_name_from_file(file_name_text(*picked)));
  v.pick_serial.set(v.pick_serial.peek() + 1);
  // Set after the name and the serial, so the name field that appears with the path already has
  // its suggestion.
  v.picked.set(std::move(*picked));
  v.status.set(std::nullopt);
}

// `serial` is the pick count at the click. The values are the coroutine's own copies, since it
// outlives the handler that spawned it.
rt::Task<void> upload_emoji(api::Api api, EmojiValues v, fs::path path, std::string name,
                            std::uint64_t serial) {
  auto content = co_await read_picked_file(path);
  // A file that can't be read ends the task before any request. The pick is kept, as it is after a
  // failed upload, so the user can try again.
  if (!content) {
    v.busy.set(false);
    emojis_logger.warn("emojis: couldn't read {}: {}", common::path_text(path), content.error().message());
    v.status.set(std::pair{false, "Couldn't read that file: " + content.error().message()});
    co_return;
  }
  auto created =
      co_await api.upload_emoji(std::move(name), std::move(*content), image_media_type(file_name_text(path)));
  v.busy.set(false);
  if (!created) {
    emojis_logger.warn("emojis: upload failed: {}", created.error().message());
    v.status.set(std::pair{false, created.error().message()});
    co_return;
  }
  // An upload started at serial 4 finds 5 here if the user cancelled and picked another file
  // meanwhile, and then leaves that pick in place.
  if (v.pick_serial.peek() == serial) v.picked.set(std::nullopt);
  // Shows the name from the server's answer, not the one that was typed.
  v.status.set(std::pair{true, fmt::format("Added :{}:", created->name)});
}

rt::Task<void> delete_emoji(api::Api api, EmojiValues v, std::string id) {
  auto deleted = co_await api.delete_emoji(std::move(id));
  if (deleted) co_return;  // the row goes with the server's push
  emojis_logger.warn("emojis: delete failed: {}", deleted.error().message());
  v.status.set(std::pair{false, "Couldn't delete it: " + deleted.error().message()});
}

// Checks the pick, then the name, then the api handle, and only then marks the tab busy. The
// coroutine is what clears `busy`, so setting it before a check that returns would leave the
// button locked.
void upload_click(const state::AppState& state, const EmojiValues& v) {
  const auto picked = v.picked.peek();
  if (!picked) return;
  std::string name = emoji_name_to_send(v.name.peek());
  if (!valid_emoji_name(name)) {
    v.status.set(std::pair{false, std::string(kNameRule)});
    return;
  }
  auto api = api_for(state);
  if (!api) return;
  v.busy.set(true);
  ui::spawn(upload_emoji(std::move(*api), v, *picked, std::move(name), v.pick_serial.peek()));
}

void delete_click(const state::AppState& state, const EmojiValues& v, const std::string& id) {
  auto api = api_for(state);
  if (!api) return;
  // The row goes back to its trash button at once, without waiting for the server; if the delete
  // fails, only the status line tells.
  v.pending_delete.set(std::nullopt);
  ui::spawn(delete_emoji(std::move(*api), v, id));
}

ui::Element upload_row(const state::AppState& state, const EmojiValues& v, std::size_t count,
                       const std::shared_ptr<desktop::file_chooser::Dialogs>& dialogs) {
  const auto picked = v.picked.get();
  if (!picked)
    return div({cls("emoji-upload-row")},
               button({cls("primary-btn"), disabled(count >= kMaxEmojis),
                       on_click([v, dialogs](ui::Event&) { ui::spawn(pick_emoji_file(v, dialogs)); })},
                      common::line_icon("plus", 14), " Upload emoji"),
               span({cls("ss-field-help")}, fmt::format("{} / {}", count, kMaxEmojis)));
  // Locks Upload but not Cancel: cancelling only forgets the pick, and an upload already under way
  // runs on.
  const bool busy = v.busy.get();
  return div({cls("emoji-upload-row")},
             span({cls("emoji-upload-file"), title(common::path_text(*picked))}, file_name_text(*picked)),
             span({cls("emoji-upload-colon")}, ":"),
             input({cls("text-input"), type("text"), attr("maxlength", "32"), value(v.name.get()),
                    on_input([v](ui::Event& e) { v.name.set(e.value()); })}),
             span({cls("emoji-upload-colon")}, ":"),
             button({cls("primary-btn"), disabled(busy),
                     on_click([state, v](ui::Event&) { upload_click(state, v); })},
                    busy ? "Uploading\u2026" : "Upload"),
             button({cls("ghost-btn"), on_click([v](ui::Event&) { v.picked.set(std::nullopt); })}, "Cancel"));
}

ui::Element emoji_row(const state::AppState& state, const EmojiValues& v, const models::CustomEmoji& emoji,
                      const std::string& address, const std::string& uploader, bool manage) {
  ui::Element actions = ui::none();
  if (manage) {
    const std::string id = emoji.id;
    // An empty optional equals no id, so with nothing pending each row shows its trash button.
    if (v.pending_delete.get() == id)
      actions = fragment(
          button({cls("ghost-btn small danger"),
                  on_click([state, v, id](ui::Event&) { delete_click(state, v, id); })},
                 "Delete"),
          button({cls("ghost-btn small"), on_click([v](ui::Event&) { v.pending_delete.set(std::nullopt); })},
                 "Keep"));
    else
      actions = button({cls("ghost-btn small"), title("Delete emoji (also removes its reactions)"),
                        on_click([v, id](ui::Event&) { v.pending_delete.set(id); })},
                       common::line_icon("trash", 14));
  }
  return div({cls("emoji-admin-row")},
             img({cls("emoji-admin-img"),
                  src(api::media_proxy::media_url(
                      address, "/api/v1/emojis/" + net::path_segment(emoji.id) + "/image")),
                  alt(fmt::format(":{}:", emoji.name)), attr("draggable", "false")}),
             span({cls("emoji-admin-name"), common::cleaned_text()}, fmt::format(":{}:", emoji.name)),
             span({cls("emoji-admin-by"), common::cleaned_text()}, "by " + uploader), std::move(actions));
}

// A row's pitch in the list: the 32 px image, 6 px of padding above and
// below it and the 1 px rule under the row (the stylesheet fixes them).
constexpr double kEmojiAdminRowPitch = 6 + 32 + 6 + 1;

// The uploaders' names of the rows `rows` of `emojis`, in one pass over
// the members: the list builds only those rows.
using UploaderNames = std::map<std::string, std::optional<std::string>, std::less<>>;
// Gathers the wanted ids first, then walks the members until all are found. Rows uploaded by A, A
// and B give two entries, and the walk stops at the second match. An uploader who isn't among the
// members keeps an empty value, which the tab shows as "unknown".
UploaderNames uploader_names(const state::AppState& state, const std::vector<models::CustomEmoji>& emojis,
                             ui::RowRange rows) {
  UploaderNames names;
  // Also stops at the end of the list, in case the range reaches past it.
  for (std::size_t i = rows.first; i < rows.last && i < emojis.size(); ++i)
    if (emojis[i].created_by) names.emplace(*emojis[i].created_by, std::nullopt);
  // When no row has a known uploader, the member list isn't read at all.
  if (names.empty()) return names;
  std::size_t found = 0;
  for (const auto& m : state->members.online_users.read()) {
    auto it = names.find(m.id);
    // The first member with an id names it.
    if (it == names.end() || it->second) continue;
    it->second = m.username;
    if (++found == names.size()) break;
  }
  return names;
}

}  // namespace

// Turns a file name into a name that passes valid_emoji_name: "Party Parrot!.png" becomes
// "Party_Parrot_" and, with the end trimmed, "Party_Parrot". Only the last dot starts the
// extension, so "a.b.png" gives "a_b".
std::string emoji_name_from_file(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  // Comes first, because the loop below tells characters apart by their UTF-8 lead bytes and needs
  // well-formed text.
  const std::string valid = base::unicode::replace_invalid(stem);
  // Each code point gives one character of the result, so cutting here keeps the name within the
  // limit.
  const std::string_view first = base::unicode::first_code_points(valid, kMaxEmojiName);
  std::string name;
  // One "_" per character: a multi-byte character is one character.
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto c = static_cast<unsigned char>(first[i]);
    // Skips continuation bytes. In "café" the last letter is two bytes, C3 and A9: the first gives
    // "_", the second nothing, and the name ends up as "caf".
    if ((c & 0xC0) == 0x80) continue;
    name += c < 0x80 && name_char(static_cast<char>(c)) ? static_cast<char>(c) : '_';
  }
  const std::size_t begin = name.find_first_not_of('_');
  // Nothing usable is left, as with ".gif", whose stem is empty, or a name made only of symbols.
  if (begin == std::string::npos) return "emoji";
  // A character other than "_" was found above, so the search from the end finds one too: "_ab_"
  // keeps 2 - 1 + 1 = 2 characters.
  name = name.substr(begin, name.find_last_not_of('_') - begin + 1);
  // One character is too short to be valid: "é1.png" shrinks to "1" and becomes "emoji".
  return name.size() < 2 ? "emoji" : name;
}

// Accepts the name in the form used in messages: " :party: " gives "party". The spaces go first,
// or they would hide the colons. Spaces inside the colons stay, and valid_emoji_name then refuses
// them.
std::string emoji_name_to_send(std::string_view typed) {
  std::string_view name = base::unicode::trim(typed);
  while (!name.empty() && name.front() == ':') name.remove_prefix(1);
  while (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return std::string(name);
}

bool valid_emoji_name(std::string_view name) {
  // Counts bytes, which equal characters in any name that passes, since name_char takes ASCII
  // only.
  return name.size() >= 2 && name.size() <= kMaxEmojiName && std::ranges::all_of(name, name_char);
}

ui::Element EmojisTab(const state::AppState& state) {
  const EmojiValues v{ui::use_signal(std::optional<fs::path>{}),
                      ui::use_signal(std::uint64_t{0}),
                      ui::use_signal(std::string{}),
                      ui::use_signal(false),
                      ui::use_signal(StatusNote{}),
                      ui::use_signal(std::optional<std::string>{})};
  const auto dialogs = use_file_dialogs();
  // Decides whether the upload row and the row buttons are built; the list itself shows either
  // way.
  const bool manage = may_manage(state);
  const std::vector<models::CustomEmoji>& emojis = state->chat.custom_emojis.read();
  const std::string address = state->server.active_server.get().value_or("");
  const auto status = v.status.get();
  // Only the rows in and near the view are built: a server may hold
  // thousands of emoji.
  const auto list = ui::use_virtual_list({.count = emojis.size(), .row_height = kEmojiAdminRowPitch},
                                         [&](std::size_t i) -> const std::string& { return emojis[i].id; });
  // Needs the range the virtual list has just settled, so it comes after it and before the rows
  // are built.
  const auto uploaders = uploader_names(state, emojis, list.rendered());
  auto row = [&](std::size_t i) {
    const auto& emoji = emojis[i];
    // An emoji without an uploader on record takes the same path as one whose uploader wasn't
    // found.
    const auto by = emoji.created_by ? uploaders.find(*emoji.created_by) : uploaders.end();
    const std::string uploader =
        by != uploaders.end() && by->second ? base::outside_name::isolated(*by->second) : "unknown";
    return emoji_row(state, v, emoji, address, uploader, manage);
  };

  return div({cls("ss-section")},
             div({cls("ss-field-help")}, "Custom emojis can be used by everyone on this server: type ",
                 code(":name:"),
                 " in a message, pick them from the emoji picker's \u2b50 tab, or react with them. PNG, "
                 "JPEG, GIF or "
                 "WebP; images are shrunk to 128px, animated ones can be up to 1 MB."),
             when(manage, [&] { return upload_row(state, v, emojis.size(), dialogs); }),
             when(status.has_value(),
                  [&] {
                    return div({cls(status->first ? "settings-msg ok" : "settings-msg error")},
                               status->second);
                  }),
             when(emojis.empty(), [] { return div({cls("empty-hint")}, "No custom emojis yet."); }),
             list.view({cls("emoji-admin-list")}, row));
}

}  // namespace kestrune::components::settings
