/*
 * Shows the state's sticker packs in one virtual list and sends creates, imports and moves to the
 * server. Packs are flattened into rows, a head followed by rows of up to five tiles, and one row
 * table serves the list's count, its keys and the drawing of a row. The tab owns the signals for
 * edits, uploads and the open move menu and passes them to the cards and tiles. The tasks here
 * report through one status signal and do not touch the pack list; what shows is what the state
 * holds.
 */
#include "components/settings/server_stickers.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/media_proxy.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/settings/scroll_menu.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/sticker_files.hpp"
#include "components/settings/sticker_pack_card.hpp"
#include "components/settings/sticker_upload.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

const base::log::Logger stickers_logger("server_settings");

struct TabValues {
  // One message for the whole tab: empty shows nothing, otherwise the flag says success or failure
  // and the string is the text. Cards, tiles and the move menu are handed this signal too.
  ui::Signal<StatusNote> status;
  ui::Signal<bool> importing;
  ui::Signal<std::string> new_pack_name;
  // A create on its way: one name makes one pack, however often it is sent.
  ui::Signal<bool> creating;
  bool operator==(const TabValues&) const = default;
};

rt::Task<void> create_pack(api::Api api, TabValues v, std::string name) {
  auto created = co_await api.create_sticker_pack(std::move(name));
  // Released on both outcomes. After a failure the typed name stays in the field for another try;
  // only a success clears it.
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
  // Enter in the name field comes here without passing the button's disabled state, so a running
  // create and a blank name are turned away in this function as well.
  if (v.creating.peek()) return;
  std::string name(base::unicode::trim(v.new_pack_name.peek()));
  if (name.empty()) return;
  auto api = api_for(state);
  if (!api) return;
  // Set before the task starts, so a second Enter already finds it.
  v.creating.set(true);
  ui::spawn(create_pack(std::move(*api), v, std::move(name)));
}

rt::Task<void> import_pack(api::Api api, TabValues v,
                           std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  auto path = co_await dialogs->open_file({{"Sticker pack", {"*.zip"}}});
  // Cancelling the dialog ends the task with nothing to undo, since importing and status are set
  // only after a file is chosen.
  if (!path) co_return;
  std::string name = sticker_name_from_file(file_name_text(*path));
  v.importing.set(true);
  v.status.set(std::nullopt);
  // Both branches below fill this in, so it can be dereferenced for the log. The importing flag is
  // reset at a single place after them, whichever step failed.
  StatusNote outcome;
  auto archive = co_await read_picked_file(*path, kMaxArchiveBytes, std::string(kZipTooLarge));
  if (!archive) {
    // The text for an archive over the limit is handed to read_picked_file and shown as it comes
    // back; other read errors get an opening that says what failed.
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

// The tab's rows: each pack's head, then its stickers five to a row (the
// stylesheet's columns; a row's height is fixed there too).
constexpr std::size_t kStickerColumns = 5;
constexpr double kStickerTileRowPitch = 164;

// Maps flat row numbers to packs. Packs of 7, 0 and 5 stickers take 3, 1 and 2 rows, so first is
// 0, 3, 4 and total is 6. Each pack has at least its head, so the values in first strictly rise,
// which the binary search relies on.
struct PackRows {
  std::vector<std::size_t> first;  // by pack: the row of its head
  std::size_t total = 0;
  std::size_t stickers = 0;  // in all packs

  [[nodiscard]] std::size_t rows() const { return total; }
  // Row `i`: its pack, and which row of tiles (none: the head).
  [[nodiscard]] std::pair<std::size_t, std::optional<std::size_t>> at(std::size_t i) const {
    // Finds the first pack that starts after row i; the one before it holds the row. With packs of
    // 7, 0 and 5 stickers, row 5 is past the last start, 4, so it is in pack 2, and 5 - 4 - 1
    // gives its tile row 0. Row i must be below total: with no packs there is nothing to step back
    // to.
    const auto next = std::ranges::upper_bound(first, i);
    const auto pack = static_cast<std::size_t>(next - first.begin()) - 1;
    if (i == first[pack]) return {pack, std::nullopt};
    return {pack, i - first[pack] - 1};
  }
  // Keys by pack id and row number, so rows stay put while the stickers
  // before them change.
  [[nodiscard]] std::string key(const std::vector<models::StickerPack>& packs, std::size_t i) const {
    const auto [pack, tiles] = at(i);
    if (!tiles) return "h:" + packs[pack].id;
    return fmt::format("t:{}:{}", packs[pack].id, *tiles);
  }
};

PackRows pack_rows(const std::vector<models::StickerPack>& packs) {
  PackRows rows;
  rows.first.reserve(packs.size());
  for (const auto& pack : packs) {
    rows.first.push_back(rows.total);
    // One head plus the tile rows rounded up: 7 stickers give (7 + 4) / 5 = 2, 5 give 1, and an
    // empty pack gives 4 / 5 = 0, leaving just the head.
    rows.total += 1 + (pack.stickers.size() + kStickerColumns - 1) / kStickerColumns;
    rows.stickers += pack.stickers.size();
  }
  return rows;
}

// The menu of a sticker's move button: the other packs as the list holds
// them while it is open; picking one moves the sticker there.
ui::Element move_menu(const state::AppState& state, const ui::Signal<StatusNote>& status,
                      const StickerEdits& edits) {
  const auto open = edits.move_menu.get();
  if (!open) return ui::none();
  // The pack the sticker is in is left out, as a move there would change nothing.
  std::vector<ScrollMenuEntry> entries;
  for (const auto& pack : state->chat.sticker_packs.read())
    if (pack.id != open->pack_id) entries.push_back({pack.id, pack.name, std::nullopt});
  const auto menu = edits.move_menu;
  return ui::component(
      ScrollMenu,
      ScrollMenuProps{
          state, open->x, open->y, std::move(entries),
          ui::Callback<std::string>([state, status, sticker = open->sticker_id](std::string pack) {
            auto api = api_for(state);
            if (!api) return;
            ui::spawn(
                report_failure(api->update_sticker(sticker, std::nullopt, std::move(pack)), status, ""));
          }),
          ui::Callback<>([menu] { menu.set(std::nullopt); })});
}

}  // namespace

std::string import_message(const models::StickerImport& imported) {
  std::string message =
      fmt::format("Imported {} into \u201c{}\u201d.", sticker_count_text(imported.pack.stickers.size()),
                  base::outside_name::isolated(imported.pack.name));
  const std::size_t skipped = imported.skipped.size();
  if (skipped == 0) return message;
  // At most five entries are listed, and the min keeps the end iterator inside a shorter list.
  // With 7 skipped the text ends in five of them and (+2 more); with 2 there is no such tail.
  const std::vector<std::string> shown(
      imported.skipped.begin(),
      imported.skipped.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(skipped, 5)));
  const std::string more = skipped > 5 ? fmt::format(" (+{} more)", skipped - 5) : std::string();
  return message + fmt::format(" Skipped {}: {}{}", skipped, fmt::join(shown, "; "), more);
}

ui::Element StickersTab(const state::AppState& state) {
  const TabValues v{ui::use_signal(StatusNote{}), ui::use_signal(false), ui::use_signal(std::string{}),
                    ui::use_signal(false)};
  const auto dialogs = use_file_dialogs();
  const auto run = ui::use_callback([](rt::Task<void> task) { ui::spawn(std::move(task)); });
  // These signals belong to the tab and not to the rows: a row that scrolls far out of view is no
  // longer built, and edits kept in it would go with it.
  const StickerEdits edits{
      .packs = {ui::use_signal([] { return std::map<std::string, std::string, std::less<>>{}; }),
                ui::use_signal([] { return std::set<std::string, std::less<>>{}; })},
      .stickers = {ui::use_signal([] { return std::map<std::string, std::string, std::less<>>{}; }),
                   ui::use_signal([] { return std::set<std::string, std::less<>>{}; })},
      .uploads = ui::use_signal(
          [] { return std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>>{}; }),
      .move_menu = ui::use_signal(std::optional<MoveMenuAt>{}),
      .run = run};
  const std::vector<models::StickerPack>& packs = state->chat.sticker_packs.read();
  const std::string address = state->server.active_server.get().value_or("");
  // Built from the same packs reference that the keys and the rows use, so a row number means the
  // same in all of them during one render.
  const PackRows layout = pack_rows(packs);
  const std::size_t stickers = layout.stickers;
  const std::size_t count = packs.size();
  // Tested as at or over the limit, so create and import stay disabled even if the state holds
  // more packs than allowed.
  const bool full = count >= kMaxStickerPacks;
  const bool at_limit = stickers >= kMaxStickers;
  const bool importing = v.importing.get();
  const std::string typed = v.new_pack_name.get();
  // Trimmed as in create_action, so a name of spaces alone leaves the button disabled.
  const bool blank = base::unicode::trim(typed).empty();
  const auto status = v.status.get();

  // Only the rows in and near the view are built: a server may hold
  // thousands of stickers.
  const auto list = ui::use_virtual_list({.count = layout.rows(), .row_height = kStickerTileRowPitch},
                                         [&](std::size_t i) { return layout.key(packs, i); });
  auto row = [&](std::size_t i) -> ui::Element {
    const auto [p, r] = layout.at(i);
    const auto& pack = packs[p];
    if (!r)
      return ui::component(StickerPackCard, StickerPackCardProps{.state = state,
                                                                 .pack_id = pack.id,
                                                                 .name = pack.name,
                                                                 .count = pack.stickers.size(),
                                                                 .index = p,
                                                                 .pack_count = count,
                                                                 .at_limit = at_limit,
                                                                 .status = v.status,
                                                                 .edits = edits});
    // Row 1 of a pack with 7 stickers covers indexes 5 and 6: first is 5, and end is 7 rather than
    // 10. The index and count given to a tile are those of the whole pack, not of the row.
    const std::size_t first = *r * kStickerColumns;
    const std::size_t end = std::min(pack.stickers.size(), first + kStickerColumns);
    std::vector<ui::Element> tiles;
    tiles.reserve(end - first);
    for (std::size_t k = first; k < end; ++k) {
      const auto& sticker = pack.stickers[k];
      tiles.push_back(
          ui::component(
              StickerTile,
              StickerTileProps{.state = state,
                               .sticker = sticker,
                               .src = api::media_proxy::media_url(
                                   address, "/api/v1/stickers/" + net::path_segment(sticker.id) + "/image"),
                               .index = k,
                               .count = pack.stickers.size(),
                               .movable = count > 1,
                               .status = v.status,
                               .edits = edits})
              .with_key(sticker.id));
    }
    // The row that reaches the pack's last sticker gets the extra class; a pack of 5 has it on its
    // only row.
    return div({cls(end == pack.stickers.size() ? "sticker-admin-grid last" : "sticker-admin-grid")},
               std::move(tiles));
  };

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
                    // Read at the click itself, as the disabled state on screen dates from the
                    // last render.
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
      list.view({cls("sticker-pack-list")}, row), move_menu(state, v.status, edits));
}

}  // namespace kestrune::components::settings
