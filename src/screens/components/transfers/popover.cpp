#include <set>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/transfers/transfer_row.hpp"
#include "components/transfers/transfers.hpp"
#include "state/app_state.hpp"
#include "state/transfer_history.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::transfers {

using namespace ui::html;
using transfer::Transfer;

namespace {

constexpr std::size_t kShown = 5;

}  // namespace

std::uint64_t app_started() {
  static const std::uint64_t started = state::transfers::now_secs();
  return started;
}

ui::Element TransferPopover(const state::AppState& s) {
  auto dismissed = ui::use_signal([] { return std::set<std::string, std::less<>>{}; });
  auto& removes = use_row_callbacks(
      [dismissed](const std::string& id) { dismissed.update([&](auto& ids) { ids.insert(id); }); });
  const auto& ts = s->transfers;
  // "Hide", Escape in it, and a click outside it once it only records ended
  // transfers; the next offer, send or resume shows it again.
  auto hide = ui::use_callback([s] { s->transfers.hide_popover(); });
  if (ts.popover_hidden.get() || ts.panel_open.get()) return ui::none();
  const std::uint64_t started = app_started();
  const auto& gone = dismissed.read();

  std::vector<ui::Element> rows;
  std::size_t running = 0;
  bool all_ended = true;
  for (const Transfer& t : ts.rows.read()) {
    if (rows.size() == kShown) break;
    const auto& status = t.status;
    const bool ended = status.ended();
    if (ended && !(t.finished && *t.finished >= started && !gone.contains(t.id))) continue;
    if (status.running()) ++running;
    all_ended = all_ended && ended;
    rows.push_back(
        ui::component(TransferRow,
                      TransferRowPropsWithOwner{s, t, ended ? removes.for_id(t.id) : ui::Callback<>{}})
            .with_key(t.id));
  }
  removes.prune();
  if (rows.empty()) return ui::none();

  const std::string header = running > 0 ? fmt::format("Transfers · {} active", running) : "Transfers";
  // Once every row it shows has ended it is only a record, and it goes with
  // a click outside it like every other popover. While an offer waits or a
  // transfer runs it stays, and clicks reach what they aim at. The backdrop
  // comes as a transfer ends, not from a click of the user's: it leaves the
  // focus where they type, and docked video keeps playing.
  return fragment(
      ui::when(all_ended,
               [&] {
                 return ui::component(
                     common::OverlayBackdrop,
                     common::OverlayBackdropProps{
                         .state = s, .onclose = hide, .suppress_video = false, .take_focus = false});
               }),
      div({cls("transfer-popover"), common::escape_closes(hide)},
          div({cls("transfer-popover-header")}, span(header),
              button({cls("icon-btn"), title("Open transfers"),
                      on_click([s](ui::Event&) { s->transfers.show_panel(true); })},
                     common::line_icon("folder-open", 15)),
              button({cls("icon-btn"), title("Hide (transfers keep going)"),
                      on_click([hide](ui::Event&) { hide(); })},
                     common::line_icon("minus", 15))),
          std::move(rows)));
}

}  // namespace kestrune::components::transfers
