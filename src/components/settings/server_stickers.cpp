/*
 * Builds the Stickers tab: a row to create a pack or import one from a zip, the totals against the
 * limits, one status line and a card per pack. The packs are read from the application state, and
 * neither create nor import writes to that list here; both send a request and report through
 * signals. The tab shares its status signal with its cards, so a later note replaces an earlier
 * one.
 */
#include "components/settings/server_stickers.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/sticker_files.hpp"
#include "components/settings/sticker_pack_card.hpp"
#include "components/settings/sticker_upload.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

const base::log::Logger stickers_logger("server_settings");

// Copied into handlers and coroutines, so that a late result still reaches the tab's signals. The
// status is empty for no note, else a pair whose first part is true for success.
struct TabValues {
  ui::Signal<StatusNote> status;
  ui::Signal<bool> importing;
  ui::Signal<std::string> new_pack_name;
  // A create on its way: one name makes one pack, however often it is sent.
  ui::Signal<bool> creating;
  bool operator==(const TabValues&) const = default;
};

// Takes its arguments by value, as the coroutine frame must keep them while the request is
// awaited; references to the caller's locals would dangle.
rt::Task<void> create_pack(api::Api api, TabValues v, std::string name) {
  auto created = co_await api.create_sticker_pack(std::move(name));
  // Cleared before the result is looked at, so a failed create frees the button as well.
  v.creating.set(false);
  if (!created) {
    stickers_logger.warn("sticker packs: create failed: {}", created.error().message());
    v.status.set(std::pair{false, created.error().message()});
    co_return;
  }
  v.new_pack_name.set("");
  v.status.set(std::nullopt);
}

void create_action(const state::AppState& state, const TabValues& v) {
  // The click and the Enter key both land here, and Enter does not pass through the button's
  // disabled state, so the running and blank cases are checked again.
  if (v.creating.peek()) return;
  std::string name(base::unicode::trim(v.new_pack_name.peek()));
  if (name.empty()) return;
  auto api = api_for(state);
  if (!api) return;
  // Raised only once nothing can return early, since create_pack is what lowers it again.
  v.creating.set(true);
  ui::spawn(create_pack(std::move(*api), v, std::move(name)));
}

// Picks an archive, reads it up to kMaxArchiveBytes and sends it, with the pack name derived from
// the file name. Past the dialog each path fills outcome once, and the end clears importing and
// shows the note.
rt::Task<void> import_pack(api::Api api, TabValues v,
                           std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  auto path = co_await dialogs->open_file({{"Sticker pack", {"*.zip"}}});
  // No file was chosen: importing is not yet raised, so there is nothing to undo and the old note
  // stays.
  if (!path) co_return;
  std::string name = sticker_name_from_file(file_name_text(*path));
  v.importing.set(true);
  v.status.set(std::nullopt);
  StatusNote outcome;
  auto archive = co_await read_picked_file(*path, kMaxArchiveBytes, std::string(kZipTooLarge));
  if (!archive) {
    // EFBIG is the system's code for a file that is too large. Its message is shown as it stands,
    // while other read errors get a prefix.
    const bool too_large = archive.error().is(ErrorKind::system) && archive.error().code() == EFBIG;
    outcome = std::pair{false, too_large ? archive.error().message()
                                         : "Couldn't read that file: " + archive.error().message()};
  } else {
    auto imported = co_await api.import_sticker_pack(std::move(name), std::move(*archive));
    if (imported)
      outcome = std::pair{true, import_message(*imported)};
    else
      outcome = std::pair{false, imported.error().message()};
  }
  if (!outcome->first) stickers_logger.warn("sticker packs: import failed: {}", outcome->second);
  v.importing.set(false);
  v.status.set(std::move(outcome));
}

}  // namespace

std::string import_message(const models::StickerImport& imported) {
  std::string message =
      fmt::format("Imported {} into \u201c{}\u201d.", sticker_count_text(imported.pack.stickers.size()),
                  base::outside_name::isolated(imported.pack.name));
  const std::size_t skipped = imported.skipped.size();
  if (skipped == 0) return message;
  // At most five skipped entries are spelled out: with 7 skipped the text ends "Skipped 7: a; b;
  // c; d; e (+2 more)", and with 5 or fewer there is no tail.
  const std::vector<std::string> shown(
      imported.skipped.begin(),
      imported.skipped.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(skipped, 5)));
  const std::string more = skipped > 5 ? fmt::format(" (+{} more)", skipped - 5) : std::string();
  return message + fmt::format(" Skipped {}: {}{}", skipped, fmt::join(shown, "; "), more);
}

ui::Element StickersTab(const state::AppState& state) {
  // Filled by position, in field order: the first false is importing, the second creating. Both
  // have the same type, so swapping the fields would still compile.
  const TabValues v{ui::use_signal(StatusNote{}), ui::use_signal(false), ui::use_signal(std::string{}),
                    ui::use_signal(false)};
  const auto dialogs = use_file_dialogs();
  const std::vector<models::StickerPack>& packs = state->chat.sticker_packs.read();
  std::size_t stickers = 0;
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& pack : packs) {
    stickers += pack.stickers.size();
    names.emplace_back(pack.id, pack.name);
  }
  const std::size_t count = packs.size();
  const bool full = count >= kMaxStickerPacks;
  const bool importing = v.importing.get();
  const std::string typed = v.new_pack_name.get();
  const bool blank = base::unicode::trim(typed).empty();
  const auto status = v.status.get();

  std::vector<ui::Element> cards;
  // Keyed by pack id, so a card's open rename or upload progress follows its pack when the order
  // changes.
  for (std::size_t i = 0; i < count; ++i)
    cards.push_back(ui::component(StickerPackCard, StickerPackCardProps{.state = state,
                                                                        .pack = packs[i],
                                                                        .index = i,
                                                                        .pack_count = count,
                                                                        .packs = names,
                                                                        .at_limit = stickers >= kMaxStickers,
                                                                        .status = v.status})
                        .with_key(packs[i].id));

  return div(
      {cls("ss-section")},
      div({cls("ss-field-help")},
          "Stickers are sent as a message of their own, from the Stickers side of the emoji picker. PNG, "
          "APNG, "
          "JPEG, GIF or WebP; images are shrunk to 320px, animated ones can be up to 1 MB. A pack exports as "
          "a "
          ".zip that any Kestrune server can import."),
      div({cls("emoji-upload-row")},
          input({cls("text-input"), type("text"), attr("maxlength", "48"), placeholder("New pack name"),
                 value(typed), decided_keys("Enter"),
                 on_input([v](ui::Event& e) { v.new_pack_name.set(e.value()); }),
                 on_keydown([state, v](ui::Event& e) {
                   if (e.key() == "Enter") create_action(state, v);
                 })}),
          button({cls("primary-btn"), disabled(full || blank || v.creating.get()),
                  on_click([state, v](ui::Event&) { create_action(state, v); })},
                 common::line_icon("plus", 14), " Create pack"),
          button({cls("ghost-btn"), disabled(full || stickers >= kMaxStickers || importing),
                  on_click([state, v, dialogs](ui::Event&) {
                    // Peeked at click time, since the importing value read above is only as fresh
                    // as the last draw.
                    if (v.importing.peek()) return;
                    auto api = api_for(state);
                    if (!api) return;
                    ui::spawn(import_pack(std::move(*api), v, dialogs));
                  })},
                 common::line_icon("upload", 14), importing ? " Importing\u2026" : " Import pack (.zip)")),
      div({cls("ss-field-help")}, fmt::format("{} / {} packs \u00b7 {} / {} stickers", count,
                                              kMaxStickerPacks, stickers, kMaxStickers)),
      when(status.has_value(),
           [&] {
             return div({cls(status->first ? "settings-msg ok" : "settings-msg error")}, status->second);
           }),
      when(packs.empty(), [] { return div({cls("empty-hint")}, "No sticker packs yet."); }),
      std::move(cards));
}

}  // namespace kestrune::components::settings
