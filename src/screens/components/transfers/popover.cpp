#include <set>

#include <fmt/format.h>

#include "components/common/icons.hpp"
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
  if (ts.popover_hidden.get() || ts.panel_open.get()) return ui::none();
  const std::uint64_t started = app_started();
  const auto& gone = dismissed.read();

  std::vector<ui::Element> rows;
  std::size_t running = 0;
  for (const Transfer& t : ts.rows.read()) {
    if (rows.size() == kShown) break;
    const auto& status = t.status;
    const bool ended = status.ended();
    if (ended && !(t.finished && *t.finished >= started && !gone.contains(t.id))) continue;
    if (status.running()) ++running;
    rows.push_back(
        ui::component(TransferRow,
                      TransferRowPropsWithOwner{s, t, ended ? removes.for_id(t.id) : ui::Callback<>{}})
            .with_key(t.id));
  }
  removes.prune();
  if (rows.empty()) return ui::none();

  const std::string header = running > 0 ? fmt::format("Transfers · {} active", running) : "Transfers";
  return div({cls("transfer-popover")},
             div({cls("transfer-popover-header")}, span(header),
                 button({cls("icon-btn"), title("Open transfers"),
                         on_click([open = ts.panel_open](ui::Event&) { open.set(true); })},
                        common::line_icon("folder-open", 15)),
                 button({cls("icon-btn"), title("Hide (transfers keep going)"),
                         on_click([hidden = ts.popover_hidden](ui::Event&) { hidden.set(true); })},
                        common::line_icon("minus", 15))),
             std::move(rows));
}

}  // namespace kestrune::components::transfers
