/*
 * Shows the dialog for sending files to one person and turns its choices into a transfer row. A
 * pending send request in the state makes the dialog appear, and clearing that request closes it.
 * Picking runs as a task owned by the dialog and reports through the dialog's signals. Sending
 * closes the dialog, adds the row to the state and then starts the session, so that work must not
 * depend on the dialog staying open. A single file takes a detour to read its modification time
 * first.
 */
#include "components/transfers/send_dialog.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "api/install_id.hpp"
#include "base/log.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/transfers/modal_frame.hpp"
#include "components/transfers/transfer_host.hpp"
#include "components/transfers/transfer_row.hpp"
#include "components/transfers/transfers.hpp"
#include "engine_control/transfer_send.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "state/transfer_history.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::transfers {

using namespace ui::html;
using common::line_icon;
using engine_control::transfers::Picked;
using transfer::SendRequest;
using transfer::Transfer;

namespace {

const base::log::Logger log_send("transfers");

constexpr const char* kSingleFileOnly =
    "This server can only pass on one file at a time. It needs an update for folders and several files.";
constexpr const char* kRelayOnly = "This server sends every file through itself";

// The dialog's own state, made on its first render and dropped when it closes.
struct DialogValues {
  // Empty until a pick succeeds. A cancelled or failed later pick leaves the earlier one in place.
  ui::Signal<std::optional<Picked>> picked;
  ui::Signal<std::optional<std::string>> error;
  ui::Signal<bool> picking;  // a file dialog of this dialog is open
  ui::Signal<bool> via_server;
  // Starts from the preference; a change in the dialog applies to this send and does not write the
  // preference back.
  ui::Signal<std::uint32_t> upload_limit;
};

// Owned by the dialog: closing it drops the task, and its result with it.
rt::Task<void> pick_task(DialogValues v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs,
                         std::string title, bool folder) {
  auto chosen = co_await dialogs->pick_to_send(std::move(title), folder);
  // Cancelling the chooser changes neither the pick nor the error. The picking flag still has to
  // be cleared, or both pick buttons would stay disabled.
  if (!chosen || chosen->empty()) {
    v.picking.set(false);
    co_return;
  }
  // Ends in one of three ways: still empty when the pick threw, with the reason in failure; a
  // Result holding an error; or a Result holding the pick. Exceptions are caught here so that the
  // last line still clears the picking flag.
  std::optional<Result<Picked>> outcome;
  std::string failure;
  try {
    outcome = co_await engine_control::transfers::pick(std::move(*chosen));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "The pick stopped unexpectedly";
  }
  if (!outcome) {
    log_send.warn("transfers: the pick failed: {}", failure);
    v.error.set(failure);
  } else if (!*outcome) {
    log_send.warn("transfers: the pick failed: {}", outcome->error().message());
    v.error.set(outcome->error().message());
  } else {
    // The first star opens the optional, the second the Result. A good pick also removes the error
    // of an earlier one.
    v.picked.set(std::move(**outcome));
    v.error.set(std::nullopt);
  }
  v.picking.set(false);
}

// A single file's modification time is read on the blocking pool (a hung
// mount or a FIFO must not freeze the window); the session starts after it,
// unless the row was cancelled or removed meanwhile.
rt::Task<void> send_single(state::AppState s, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs,
                           Transfer row) {
  // Stays empty when the time can't be read, by error code or by exception. The send goes on
  // without it.
  std::optional<std::uint64_t> modified;
  try {
    // The path is copied into the lambda because it runs on another thread. The caller has checked
    // that row.path is set, so the dereference holds.
    auto read_time = [path = std::filesystem::path(*row.path)]() -> std::optional<std::uint64_t> {
      std::error_code ec;
      const auto time = std::filesystem::last_write_time(path, ec);
      if (ec) return std::nullopt;
      return state::transfers::modified_secs(time);
    };
    modified = co_await rt::spawn_blocking(std::move(read_time));
  } catch (const std::exception& e) {
    log_send.warn("transfers: can't read the time of {}: {}", *row.path, e.what());
  }
  // No row comes back when it was cancelled or removed during the read, and then nothing starts.
  // Otherwise the session gets the row the state returned, not the copy this task began with.
  if (auto waiting = s->transfers.note_source_modified(row.id, modified))
    engine_control::transfers::spawn_send(engine(s, dialogs), *waiting, false, nullptr);
}

// Builds the row from the request, the pick and the dialog's choices, then hands it to the engine.
// Without a pick it does nothing and leaves the dialog open.
void send(const state::AppState& s, const std::shared_ptr<desktop::file_chooser::Dialogs>& dialogs,
          const SendRequest& request, const DialogValues& v) {
  // A copy, so the pick is still at hand after the request is closed below.
  const auto picked = v.picked.peek();
  if (!picked) return;
  s->transfers.close_send_request();
  // A file count marks a folder or several files; a single file has none. It is the presence that
  // counts, so a folder holding one file is still a batch.
  const bool batch = picked->files.has_value();
  Transfer row;
  row.id = api::device::new_uuid();
  row.direction = transfer::Direction::Send;
  row.server = request.server;
  row.peer_id = request.peer_id;
  row.peer_name = request.peer_name;
  row.file_name = picked->name;
  row.size = picked->size;
  // For a batch this is just the first path; the full list goes into sources below.
  if (!picked->paths.empty()) row.path = picked->paths.front().string();
  row.status = transfer::Status::of(transfer::State::Waiting);
  row.started = state::transfers::now_secs();
  row.via_server = v.via_server.peek();
  row.files = picked->files;
  if (batch) {
    for (const auto& path : picked->paths) row.sources.push_back(path.string());
    if (picked->batch) row.fingerprint = transfer::batch::Outgoing::fingerprint(picked->batch->list);
  }
  row.limit_kbps = v.upload_limit.peek();
  // The row must be in the state before a task starts, because send_single looks it up by its id
  // once the time is read.
  s->transfers.add_outgoing(row);
  // Started at the root because the dialog is closing, and a task owned by it would be dropped
  // along with it. Batches skip the time read and go straight to the engine with their file list.
  if (!batch && row.path)
    ui::spawn_root(send_single(s, dialogs, row));
  else
    engine_control::transfers::spawn_send(engine(s, dialogs), row, false, picked->batch);
}

// Three files read as "3 files · " and the size, a folder with one file as "1 file · " and the
// size, and a single file as the size alone.
std::string pick_summary(const Picked& picked) {
  const std::string size = human_size(picked.size);
  if (!picked.files) return size;
  return fmt::format("{} {} · {}", *picked.files, *picked.files == 1 ? "file" : "files", size);
}

// Without an avatar the name's initial stands in, or "?" when the name yields none. The server
// line is left out when its name is empty.
ui::Element recipient(const SendRequest& r) {
  std::string letter = common::upper_initial(r.peer_name);
  if (letter.empty()) letter = "?";
  return div({cls("send-recipient")},
             r.avatar_url ? img({cls("send-recipient-avatar"), src(*r.avatar_url)})
                          : div({cls("send-recipient-avatar")}, letter),
             div({cls("send-recipient-text")},
                 span({cls("send-recipient-name"), common::isolated_name()}, r.peer_name),
                 ui::when(!r.server_name.empty(), [&] {
                   return span({cls("send-recipient-server"), common::cleaned_text()}, "on " + r.server_name);
                 })));
}

ui::Element note_line(std::string text) {
  return ui::html::p({cls("transfer-note")}, line_icon("shield-check", 13), std::move(text));
}

}  // namespace

// Kept apart from the inner component so that the dialog's signals exist only while a request is
// pending. Each newly opened dialog thus starts with no pick and fresh preferences.
ui::Element SendDialog(const state::AppState& s) {
  const auto& request = s->transfers.pending_send.read();
  if (!request) return ui::none();
  return ui::component(SendDialogInner, SendDialogInnerProps{*request, s});
}

ui::Element SendDialogInner(const SendDialogInnerProps& p) {
  const state::AppState s = p.state;
  const SendRequest& r = p.request;
  const auto dialogs = use_transfer_dialogs();
  // The initial values are taken on the first render only. Via-server starts on if the server only
  // relays or the user prefers relaying, so with relay_only false and always_relay true the route
  // starts on the server but can still be switched to Direct.
  const DialogValues v{
      .picked = ui::use_signal([] { return std::optional<Picked>{}; }),
      .error = ui::use_signal([] { return std::optional<std::string>{}; }),
      .picking = ui::use_signal(false),
      .via_server = ui::use_signal([&] { return r.relay_only || s->transfers.prefs.peek().always_relay; }),
      .upload_limit = ui::use_signal([&] { return s->transfers.prefs.peek().upload_limit_kbps; }),
  };
  common::use_video_suppression_if(s, true);
  auto on_limit = ui::use_callback([limit = v.upload_limit](std::uint32_t kbps) { limit.set(kbps); });

  const auto& picked = v.picked.read();
  const bool picking = v.picking.read();
  const bool via_server = v.via_server.read();
  // True when a folder or several files were picked but the server takes one file at a time. It
  // shows the warning and disables Send, while the pick stays visible and can be replaced.
  const bool single_only = picked && picked->files && !r.batches;
  // The flag is checked and set before the task is spawned, so a second click can't open another
  // chooser even before the buttons are drawn as disabled.
  const auto pick = [s, dialogs, v, peer = r.peer_name](bool folder) {
    if (v.picking.peek()) return;
    v.picking.set(true);
    ui::spawn(pick_task(v, dialogs, "Send to " + peer, folder));
  };

  ui::Element pick_text =
      picked ? div({cls("send-file-text")},
                   span({cls("transfer-name"), common::isolated_name(), title(picked->name)}, picked->name),
                   span({cls("transfer-status")}, pick_summary(*picked)))
             : div({cls("send-file-text")}, span({cls("transfer-name")}, "Nothing picked yet"),
                   span({cls("transfer-status")}, "One or more files, or a whole folder"));
  ui::Element pick_box = div(
      {cls(picked ? "send-file has-file" : "send-file")},
      line_icon(picked && picked->files ? "folder" : "file-up", 20), std::move(pick_text),
      div({cls("send-file-buttons")},
          button({cls("ghost-btn small"), disabled(picking), on_click([pick](ui::Event&) { pick(false); })},
                 "Files…"),
          button({cls("ghost-btn small"), disabled(picking), on_click([pick](ui::Event&) { pick(true); })},
                 "Folder…")));

  // Follows the chosen route: a relay-only server explains itself, a relay by choice names what
  // the recipient won't see, and Direct warns about the IP address.
  ui::Element note =
      via_server
          ? note_line(r.relay_only ? std::string(kRelayOnly) + ", so your IP address stays private."
                                   : fmt::format("{} won't see your IP address.", r.peer_name))
          : ui::html::p({cls("transfer-warning")},
                        fmt::format("Direct means {} can see your IP address. Only send to people you trust.",
                                    r.peer_name));

  std::vector<ui::Element> body;
  body.push_back(recipient(r));
  body.push_back(std::move(pick_box));
  if (const auto& error = v.error.read()) body.push_back(ui::html::p({cls("transfer-warning")}, *error));
  if (single_only) body.push_back(ui::html::p({cls("transfer-warning")}, kSingleFileOnly));
  body.push_back(div({cls("send-field-label")}, "Route"));
  // With a relay-only server the Direct button is disabled. As via_server started out true,
  // nothing in the dialog can then turn it off.
  body.push_back(div(
      {cls("send-routes")},
      button({cls(via_server ? "send-route" : "send-route active"), disabled(r.relay_only),
              title(r.relay_only ? kRelayOnly : ""),
              on_click([flag = v.via_server](ui::Event&) { flag.set(false); })},
             span({cls("send-route-title")}, line_icon("zap", 14), "Direct"),
             span({cls("send-route-sub")}, "Fastest. Uses the server if a direct link can't be made.")),
      button({cls(via_server ? "send-route active" : "send-route"),
              on_click([flag = v.via_server](ui::Event&) { flag.set(true); })},
             span({cls("send-route-title")}, line_icon("shield-check", 14), "Through the server"),
             span({cls("send-route-sub")}, "Your IP address stays private. Speed depends on the server."))));
  body.push_back(
      label({cls("transfer-limit-row send-limit")}, span({cls("send-field-label")}, "Upload speed"),
            ui::component(LimitSelect,
                          LimitSelectPropsWithOwner{v.upload_limit.read(),
                                                    "You can change it while it sends. Handy if you start a "
                                                    "game or call.",
                                                    on_limit})));
  body.push_back(std::move(note));
  // Cancel, the frame and the window listener share this one close. It clears the request, which
  // makes SendDialog render nothing.
  const auto close = [s] { s->transfers.close_send_request(); };
  // This is a hook, so it must run on every render and not move into a condition.
  use_escape_anywhere(close);
  // The disabled state is what holds back a batch the server can't pass on; send itself checks
  // only that something was picked. The handler keeps its own copy of the request, which outlives
  // the closing of the dialog.
  body.push_back(div({cls("transfer-confirm-buttons")},
                     button({cls("ghost-btn"), on_click([close](ui::Event&) { close(); })}, "Cancel"),
                     button({cls("primary-btn"), disabled(!picked || single_only),
                             on_click([s, dialogs, r, v](ui::Event&) { send(s, dialogs, r, v); })},
                            "Send")));

  std::vector<ui::Element> children;
  children.push_back(div({cls("modal-body")}, std::move(body)));
  return modal_frame("send-dialog", "Send a file", close, std::move(children));
}

}  // namespace kestrune::components::transfers
