/*
 * Draws the head of one sticker pack and turns its clicks into server requests. Handlers carry a
 * copied `CardTarget` and look up the pack order and running uploads when clicked, since both may
 * have changed after the render. Open renames and delete confirmations are kept in `edits.packs`
 * under the pack's id, so setting them switches what the next render draws. Requests are passed to
 * `edits.run`, mostly wrapped in `report_failure`, and a click does nothing on the server when
 * `api_for` yields no client.
 */
#include "components/settings/sticker_pack_card.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/settings/rename_field.hpp"
#include "components/settings/server_settings.hpp"
#include "components/settings/sticker_upload.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

const base::log::Logger card_logger("server_settings");

// Asks for the destination first, then exports to it. The parameters are taken by value because
// the task goes on after the click handler has returned. Without a chosen path it ends and leaves
// the status line as it was.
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
  // `pack_name` is still needed here, which is why it is not moved into the dialog call above,
  // unlike `pack_id` in the export call.
  status.set(
      std::pair{true, fmt::format("Exported \u201c{}\u201d.", base::outside_name::isolated(pack_name))});
}

// What the card's handlers hold: ids, not the pack or the list they were drawn from.
struct CardTarget {
  state::AppState state;
  ui::Signal<StatusNote> status;
  StickerEdits edits;
  std::string pack_id;
};

// A name that is blank after trimming sends nothing. The target carries no current name to compare
// with, so an unchanged name is sent like a new one.
void rename_pack(const CardTarget& t, const std::string& edited) {
  std::string name(base::unicode::trim(edited));
  if (name.empty()) return;
  auto api = api_for(t.state);
  if (!api) return;
  t.edits.run(report_failure(api->rename_sticker_pack(t.pack_id, std::move(name)), t.status, ""));
}

// Swaps the pack with its neighbour on one side, in the order the state
// holds when the click comes.
void move_pack(const CardTarget& t, bool later) {
  const auto& packs = t.state->chat.sticker_packs.peek();
  std::vector<std::string> ids;
  ids.reserve(packs.size());
  for (const auto& pack : packs) ids.push_back(pack.id);
  const auto at = std::ranges::find(ids, t.pack_id);
  // The pack may have left the list since the render. The first pack cannot move earlier: `from -
  // 1` would wrap around at 0. A move past the end is left to `swapped_order`.
  if (at == ids.end() || (!later && at == ids.begin())) return;
  const auto from = static_cast<std::size_t>(at - ids.begin());
  // With packs a, b, c, moving b later swaps places 1 and 2 and sends a, c, b. Moving c later asks
  // for place 3, which gives no order and no request.
  auto order = swapped_order(std::move(ids), from, later ? from + 1 : from - 1);
  if (!order) return;
  auto api = api_for(t.state);
  if (!api) return;
  // The complete list of ids is sent, and the local list is not touched here.
  t.edits.run(report_failure(api->reorder_sticker_packs(std::move(*order)), t.status, ""));
}

// An entry for the pack in `edits.packs` means the rename is open. The pen button creates that
// entry with the name as drawn, and the next render shows the text field in place of the name and
// pen.
ui::Element pack_name_area(const StickerPackCardProps& p, const CardTarget& t) {
  const OpenEdits& edits = p.edits.packs;
  if (!edits.name(p.pack_id))
    return fragment(span({cls("sticker-pack-name"), common::isolated_name()}, p.name),
                    button({cls("ghost-btn small"), title("Rename pack"),
                            on_click([edits, id = p.pack_id, current = p.name](ui::Event&) {
                              edits.set_name(id, current);
                            })},
                           common::line_icon("pen", 14)));
  return rename_field("text-input sticker-pack-name-input", 48, edits, p.pack_id,
                      [t](std::string edited) { rename_pack(t, edited); });
}

// Deleting takes two clicks: the trash button only marks the id as awaiting confirmation, and the
// request is sent by the "Delete pack" button that then replaces it. "Keep" clears the mark.
ui::Element pack_delete_area(const StickerPackCardProps& p, const CardTarget& t) {
  const OpenEdits& edits = p.edits.packs;
  const std::string id = p.pack_id;
  if (!edits.confirms(id))
    return button({cls("ghost-btn small"), title("Delete pack and its stickers"),
                   on_click([edits, id](ui::Event&) { edits.confirm(id, true); })},
                  common::line_icon("trash", 14));
  return fragment(
      button({cls("ghost-btn small danger"), on_click([t](ui::Event&) {
                // Cleared before the client is looked up, so the confirmation closes even when no
                // request can be sent.
                t.edits.packs.confirm(t.pack_id, false);
                auto api = api_for(t.state);
                if (!api) return;
                t.edits.run(
                    report_failure(api->delete_sticker_pack(t.pack_id), t.status, "Couldn't delete it: "));
              })},
             "Delete pack"),
      button({cls("ghost-btn small"), on_click([edits, id](ui::Event&) { edits.confirm(id, false); })},
             "Keep"));
}

}  // namespace

ui::Element StickerPackCard(const StickerPackCardProps& p) {
  // The hook runs in the render itself; the click handlers hold its result and must not call it.
  const auto dialogs = use_file_dialogs();
  const std::size_t count = p.count;
  // The test for zero keeps the unsigned subtraction from wrapping. With three packs `last` is 2,
  // so the pack at index 2 cannot move down; with a single pack both move buttons are disabled.
  const std::size_t last = p.pack_count == 0 ? 0 : p.pack_count - 1;
  const auto& uploads = p.edits.uploads.read();
  // `upload` may be the end iterator, so it is dereferenced below only when `uploading` is true.
  const auto upload = uploads.find(p.pack_id);
  const bool uploading = upload != uploads.end();
  const std::size_t index = p.index;
  // Copied out of the props, because the handlers run after this call has returned and `p` is only
  // a reference.
  const CardTarget target{p.state, p.status, p.edits, p.pack_id};
  const std::string pack_name = p.name;

  return div(
      {cls(count == 0 ? "sticker-pack-card" : "sticker-pack-card has-stickers")},
      div({cls("sticker-pack-head")}, pack_name_area(p, target),
          span({cls("sticker-pack-count")}, sticker_count_text(count)),
          button({cls("ghost-btn small"), title("Move pack up"), disabled(index == 0),
                  on_click([target](ui::Event&) { move_pack(target, false); })},
                 common::line_icon("arrow-up", 14)),
          button({cls("ghost-btn small"), title("Move pack down"), disabled(index >= last),
                  on_click([target](ui::Event&) { move_pack(target, true); })},
                 common::line_icon("arrow-down", 14)),
          button({cls("ghost-btn small"), title("Add stickers (pick several at once)"),
                  disabled(p.at_limit || uploading), on_click([target, dialogs](ui::Event&) {
                    // The button's disabled state dates from the last render, so the handler
                    // checks the uploads again before it starts one.
                    const auto& t = target;
                    // A click while this pack's upload runs is ignored.
                    if (t.edits.uploads.peek().contains(t.pack_id)) return;
                    auto api = api_for(t.state);
                    if (!api) return;
                    // Progress is stored under the pack's id, so uploads to different packs do not
                    // overwrite each other. A pair such as 3 and 10 makes the button read " 3/10";
                    // an empty progress erases the entry, which brings back " Add" and lets a new
                    // upload start.
                    auto report = [uploads = t.edits.uploads, id = t.pack_id](UploadProgress progress) {
                      uploads.update([&](auto& by_pack) {
                        if (progress)
                          by_pack.insert_or_assign(id, *progress);
                        else
                          by_pack.erase(id);
                      });
                    };
                    t.edits.run(add_stickers(std::move(*api), t.pack_id, report, t.status, dialogs));
                  })},
                 common::line_icon("plus", 14),
                 uploading ? fmt::format(" {}/{}", upload->second.first, upload->second.second)
                           : std::string(" Add")),
          button({cls("ghost-btn small"), title("Export as .zip"), disabled(count == 0),
                  on_click([target, pack_name, dialogs](ui::Event&) {
                    // Looked up at the click, then moved into the task, which owns it until the
                    // export ends.
                    auto api = api_for(target.state);
                    if (!api) return;
                    target.edits.run(
                        export_pack(std::move(*api), target.pack_id, pack_name, target.status, dialogs));
                  })},
                 common::line_icon("download", 14)),
          pack_delete_area(p, target)),
      when(count == 0, [] { return div({cls("empty-hint")}, "No stickers in this pack yet."); }));
}

}  // namespace kestrune::components::settings
