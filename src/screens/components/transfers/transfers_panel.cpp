/*
 * Shows the transfers modal and connects its controls to the engine and the stored preferences.
 * TransfersPanel only checks the open flag; TransfersPanelInner does the work, sorting the rows
 * into running and history and then assembling the body, the default limits and the relay switch.
 * Removing and clearing go through the engine, while the limits and the switch edit the
 * preferences signal directly. Closing only lowers the flag.
 */
#include "components/transfers/transfers_panel.hpp"

#include "components/common/overlay_backdrop.hpp"
#include "components/common/switch.hpp"
#include "components/transfers/modal_frame.hpp"
#include "components/transfers/transfer_host.hpp"
#include "components/transfers/transfer_row.hpp"
#include "components/transfers/transfers.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::transfers {

using namespace ui::html;
using transfer::State;
using transfer::Transfer;

namespace {

// An interrupted transfer stays under "In progress" whatever ended() says of it, because its row
// still offers Resume and Cancel.
bool in_history(const transfer::Status& status) {
  return status.ended() && status.state != State::Interrupted;
}

}  // namespace

ui::Element TransfersPanel(const state::AppState& s) {
  // The check sits outside the component that uses the hooks, so the inner one runs the same hooks
  // on each of its renders.
  if (!s->transfers.panel_open.get()) return ui::none();
  return ui::component(TransfersPanelInner, s);
}

ui::Element TransfersPanelInner(const state::AppState& s) {
  common::use_video_suppression_if(s, true);
  const auto dialogs = use_transfer_dialogs();
  // The action is renewed on each render, but the per-id callbacks stay the same, so an unchanged
  // history row keeps equal props.
  auto& removes = use_row_callbacks(
      [s, dialogs](const std::string& id) { engine_control::transfers::remove(engine(s, dialogs), id); });
  const auto prefs_signal = s->transfers.prefs;
  // This handler and the two after it each change one field and leave the other preferences as
  // they are.
  auto on_upload = ui::use_callback([prefs_signal](std::uint32_t kbps) {
    state::edit_pref(prefs_signal, [&](models::TransferPrefs& p) { p.upload_limit_kbps = kbps; });
  });
  auto on_download = ui::use_callback([prefs_signal](std::uint32_t kbps) {
    state::edit_pref(prefs_signal, [&](models::TransferPrefs& p) { p.download_limit_kbps = kbps; });
  });
  auto on_relay = ui::use_callback([prefs_signal](bool on) {
    state::edit_pref(prefs_signal, [&](models::TransferPrefs& p) { p.always_relay = on; });
  });

  std::vector<ui::Element> running;
  std::vector<ui::Element> history;
  // One pass keeps the stored order within both sections. Keys come from the transfer's id rather
  // than its position, so a row keeps its identity when one above it goes.
  for (const Transfer& t : s->transfers.rows.read()) {
    if (in_history(t.status))
      history.push_back(
          ui::component(TransferRow, TransferRowPropsWithOwner{s, t, removes.for_id(t.id)}).with_key(t.id));
    else
      running.push_back(ui::component(TransferRow, TransferRowPropsWithOwner{s, t, {}}).with_key(t.id));
  }
  // Comes after the loop, when the history ids on show have been marked; callbacks of rows that
  // have gone are dropped here.
  removes.prune();
  const auto& prefs = prefs_signal.read();
  // Shared by the Escape key and the modal frame, so both close the panel the same way.
  const auto close = [s] { s->transfers.show_panel(false); };
  use_escape_anywhere(close);

  std::vector<ui::Element> body;
  if (running.empty() && history.empty())
    body.push_back(
        div({cls("empty-hint")},
            "Nothing sent or received yet. Right-click someone in the member list and pick Send file."));
  // Each section is tested for content before its rows are moved out; an empty one gets no
  // heading.
  if (!running.empty()) {
    body.push_back(div({cls("transfers-section-label")}, "In progress"));
    body.push_back(ui::fragment(std::move(running)));
  }
  if (!history.empty()) {
    body.push_back(div({cls("transfers-section-label")}, span("History"),
                       button({cls("ghost-btn small"), on_click([s, dialogs](ui::Event&) {
                                 // No ids are passed: the engine decides which transfers to clear,
                                 // not the history list built here.
                                 engine_control::transfers::clear(engine(s, dialogs));
                               })},
                              "Clear")));
    body.push_back(ui::fragment(std::move(history)));
  }

  std::vector<ui::Element> children;
  children.push_back(div({cls("modal-body transfers-body")}, std::move(body)));
  // These edit the defaults, not a transfer's own limit. A row without a limit of its own displays
  // the default for its direction.
  children.push_back(div(
      {cls("transfers-limits")}, span({cls("transfers-limits-label")}, "Speed limits for new transfers"),
      label({cls("transfer-limit-row")}, span("Upload"),
            ui::component(LimitSelect,
                          LimitSelectPropsWithOwner{
                              prefs.upload_limit_kbps,
                              "Applies to each file you send. You can change it on a transfer while it runs.",
                              on_upload})),
      label({cls("transfer-limit-row")}, span("Download"),
            ui::component(LimitSelect, LimitSelectPropsWithOwner{prefs.download_limit_kbps,
                                                                 "Applies to each file you receive. You can "
                                                                 "change it on a transfer while it runs.",
                                                                 on_download}))));
  children.push_back(
      div({cls("transfers-footer")},
          label({cls("perm-row"), title("Slower, and uses the server's bandwidth, but nobody you send to or "
                                        "receive from sees your IP address")},
                ui::component(common::Switch, common::SwitchProps{prefs.always_relay, false, on_relay}),
                "Always go through the server (hides my IP address)")));
  return modal_frame("transfers-modal", "File transfers", close, std::move(children));
}

}  // namespace kestrune::components::transfers
