/*
 * Draws one pack as a head row of actions above a grid of sticker tiles, and carries out those
 * actions. A card keeps only its passing state in signals: a rename draft, a delete question and
 * upload progress. The name and order shown come from the props, and the handlers send requests
 * without changing them. A handler that needs a client asks api_for when it runs and gives up
 * quietly if there is none.
 */
#include "components/settings/sticker_pack_card.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/settings/rename_field.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/sticker_tile.hpp"
#include "components/settings/sticker_upload.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

const base::log::Logger card_logger("server_settings");

// editing holds the rename draft and is empty outside a rename, which differs from a draft of no
// characters. progress has a value during an upload and is shown as first/second, such as 2/5.
struct CardValues {
  ui::Signal<std::optional<std::string>> editing;
  ui::Signal<bool> confirming;
  ui::Signal<UploadProgress> progress;
  bool operator==(const CardValues&) const = default;
};

// Asks for a target file, has the client write the archive there and leaves a note either way; a
// dialog that yields no path ends it without one. The name serves both the suggested file name and
// the success note.
rt::Task<void> export_pack(api::Api api, std::string pack_id, std::string pack_name,
                           ui::Signal<StatusNote> status,
                           std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  auto path = co_await dialogs->save_file_as(pack_export_file_name(pack_name), {{"Sticker pack", {"*.zip"}}});
  if (!path) co_return;
  // Streamed beside the chosen file and renamed over it once complete.
  auto written = co_await api.export_sticker_pack_to(std::move(pack_id), std::move(*path));
  if (!written) {
    card_logger.warn("sticker packs: export failed: {}", written.error().message());
    status.set(std::pair{false, "Couldn't export it: " + written.error().message()});
    co_return;
  }
  status.set(
      std::pair{true, fmt::format("Exported \u201c{}\u201d.", base::outside_name::isolated(pack_name))});
}

// What the card's handlers hold: ids, not the pack or the list they were drawn from.
struct CardTarget {
  state::AppState state;
  ui::Signal<StatusNote> status;
  std::string pack_id;
};

// Ends the edit first and sends the trimmed name after. Since the draft is cleared before anything
// else, a second commit from the same edit returns at once and one rename gives one request. A
// blank draft drops the edit and keeps the old name.
void commit_rename(const CardTarget& t, const CardValues& v) {
  const auto edited = v.editing.peek();
  if (!edited) return;
  v.editing.set(std::nullopt);
  std::string name(base::unicode::trim(*edited));
  if (name.empty()) return;
  auto api = api_for(t.state);
  if (!api) return;
  ui::spawn(report_failure(api->rename_sticker_pack(t.pack_id, std::move(name)), t.status, ""));
}

// Swaps the pack with its neighbour on one side, in the order the state
// holds when the click comes.
void move_pack(const CardTarget& t, bool later) {
  const auto& packs = t.state->chat.sticker_packs.peek();
  std::vector<std::string> ids;
  ids.reserve(packs.size());
  for (const auto& pack : packs) ids.push_back(pack.id);
  const auto at = std::ranges::find(ids, t.pack_id);
  // The pack may have gone since the card was drawn. The first pack has no earlier neighbour, and
  // from - 1 on an unsigned 0 would wrap round to the largest value.
  if (at == ids.end() || (!later && at == ids.begin())) return;
  const auto from = static_cast<std::size_t>(at - ids.begin());
  // With ids a, b, c and the card of b, later gives from 1 and to 2, so the whole order a, c, b is
  // sent. For c, to is 3 and swapped_order returns nothing.
  auto order = swapped_order(std::move(ids), from, later ? from + 1 : from - 1);
  if (!order) return;
  auto api = api_for(t.state);
  if (!api) return;
  ui::spawn(report_failure(api->reorder_sticker_packs(std::move(*order)), t.status, ""));
}

// Shows the name with a pen button, or the rename field while a draft exists. The pen button seeds
// the draft with the name as drawn, and commit_rename closes the field by clearing it.
ui::Element name_area(const StickerPackCardProps& p, const CardTarget& t, const CardValues& v) {
  const auto editing = v.editing.get();
  if (!editing) {
    const std::string current = p.pack.name;
    return fragment(span({cls("sticker-pack-name"), common::isolated_name()}, p.pack.name),
                    button({cls("ghost-btn small"), title("Rename pack"),
                            on_click([v, current](ui::Event&) { v.editing.set(current); })},
                           common::line_icon("pen", 14)));
  }
  return rename_field("text-input sticker-pack-name-input", 48, v.editing, [t, v] { commit_rename(t, v); });
}

// Deleting takes two clicks: the first only raises confirming, which swaps the trash button for
// "Delete pack" and "Keep".
ui::Element delete_area(const StickerPackCardProps& p, const CardValues& v) {
  if (!v.confirming.get())
    return button({cls("ghost-btn small"), title("Delete pack and its stickers"),
                   on_click([v](ui::Event&) { v.confirming.set(true); })},
                  common::line_icon("trash", 14));
  const std::string id = p.pack.id;
  const auto state = p.state;
  const auto status = p.status;
  return fragment(
      button({cls("ghost-btn small danger"), on_click([v, state, status, id](ui::Event&) {
                // Lowered before the request goes out, so the question is gone even when no client
                // is found or the server refuses.
                v.confirming.set(false);
                auto api = api_for(state);
                if (!api) return;
                ui::spawn(report_failure(api->delete_sticker_pack(id), status, "Couldn't delete it: "));
              })},
             "Delete pack"),
      button({cls("ghost-btn small"), on_click([v](ui::Event&) { v.confirming.set(false); })}, "Keep"));
}

}  // namespace

ui::Element StickerPackCard(const StickerPackCardProps& p) {
  const CardValues v{ui::use_signal(std::optional<std::string>{}), ui::use_signal(false),
                     ui::use_signal(UploadProgress{})};
  const auto dialogs = use_file_dialogs();
  const std::size_t count = p.pack.stickers.size();
  // The guard keeps 0 - 1 from wrapping in unsigned arithmetic. With 3 packs last is 2, so the
  // card at index 2 has its down button disabled.
  const std::size_t last = p.pack_count == 0 ? 0 : p.pack_count - 1;
  const std::string address = p.state->server.active_server.get().value_or("");
  // The targets a tile can move its sticker to, so this pack itself is left out.
  std::vector<std::pair<std::string, std::string>> other_packs;
  for (const auto& entry : p.packs)
    if (entry.first != p.pack.id) other_packs.push_back(entry);
  const auto progress = v.progress.get();
  const std::size_t index = p.index;
  const auto state = p.state;
  const auto status = p.status;
  const std::string pack_id = p.pack.id;
  const std::string pack_name = p.pack.name;
  const CardTarget target{state, status, pack_id};

  std::vector<ui::Element> tiles;
  // Tiles are keyed by sticker id, not by place, so an open rename stays with its sticker after a
  // reorder.
  for (std::size_t i = 0; i < count; ++i) {
    const auto& sticker = p.pack.stickers[i];
    tiles.push_back(ui::component(StickerTile,
                                  StickerTileProps{.state = p.state,
                                                   .sticker = sticker,
                                                   .src = api::media_proxy::media_url(
                                                       address, "/api/v1/stickers/" +
                                                                    net::path_segment(sticker.id) + "/image"),
                                                   .index = i,
                                                   .count = count,
                                                   .other_packs = other_packs,
                                                   .status = p.status})
                        .with_key(sticker.id));
  }

  return div(
      {cls("sticker-pack-card")},
      div({cls("sticker-pack-head")}, name_area(p, target, v),
          span({cls("sticker-pack-count")}, sticker_count_text(count)),
          button({cls("ghost-btn small"), title("Move pack up"), disabled(index == 0),
                  on_click([target](ui::Event&) { move_pack(target, false); })},
                 common::line_icon("arrow-up", 14)),
          button({cls("ghost-btn small"), title("Move pack down"), disabled(index >= last),
                  on_click([target](ui::Event&) { move_pack(target, true); })},
                 common::line_icon("arrow-down", 14)),
          button({cls("ghost-btn small"), title("Add stickers (pick several at once)"),
                  disabled(p.at_limit || progress.has_value()),
                  on_click([v, state, status, pack_id, dialogs](ui::Event&) {
                    // A click while this card's upload runs is ignored.
                    if (v.progress.peek()) return;
                    auto api = api_for(state);
                    if (!api) return;
                    // The card hands over its own progress signal, which is what disables this
                    // button and fills its label during the upload.
                    ui::spawn(add_stickers(std::move(*api), pack_id, v.progress, status, dialogs));
                  })},
                 common::line_icon("plus", 14),
                 progress ? fmt::format(" {}/{}", progress->first, progress->second) : std::string(" Add")),
          button({cls("ghost-btn small"), title("Export as .zip"), disabled(count == 0),
                  on_click([state, status, pack_id, pack_name, dialogs](ui::Event&) {
                    auto api = api_for(state);
                    if (!api) return;
                    ui::spawn(export_pack(std::move(*api), pack_id, pack_name, status, dialogs));
                  })},
                 common::line_icon("download", 14)),
          delete_area(p, v)),
      when(count == 0, [] { return div({cls("empty-hint")}, "No stickers in this pack yet."); }),
      div({cls("sticker-admin-grid")}, std::move(tiles)));
}

}  // namespace kestrune::components::settings
