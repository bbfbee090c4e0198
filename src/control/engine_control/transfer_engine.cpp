/*
 * Drives file transfers from the rows in host.transfers, which the UI shows, and the session map
 * in Running, which holds the handles of live sessions. An action or a signalling event checks the
 * row's state first, then changes the row, sends a frame or starts a session through
 * spawn_session. Sessions never touch the rows: they queue updates, and drain_updates applies them
 * and drops the handle of a session that stopped running. Pointers into the row list hold only
 * until the list changes, so code that needs a row afterwards copies it first.
 */
#include "engine_control/transfer_engine.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"

#include "api/client.hpp"
#include "rt/runtime.hpp"
#include "state/transfer_history.hpp"
#include "tls/trust.hpp"
#include "transfer/disk.hpp"
#include "transfer/log.hpp"
#include "transfer/relay.hpp"

namespace kestrune::engine_control::transfers {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace batch = transfer::batch;

Running::Running() : Running(rt::unbounded<Update>()) {}

// Both halves must come from the same rt::unbounded call, so the public constructor makes the pair
// and delegates here to split it.
Running::Running(std::pair<rt::Sender<Update>, rt::Receiver<Update>> queue)
    : updates_(std::move(queue.first)) {
  receiver_->receiver.emplace(std::move(queue.second));
}

std::optional<rt::Receiver<Update>> Running::take_update_receiver() const {
  std::lock_guard lock(receiver_->mutex);
  // The exchange leaves the slot empty. A plain move would leave the optional engaged with a
  // moved-from receiver, and a second caller would get that instead of none.
  return std::exchange(receiver_->receiver, std::nullopt);
}

namespace {

// Failures met before a session exists take the same queue as the sessions' own reports, so the
// drain handles the notification, the handle and the row in one place.
void report(const Host& host, const std::string& id, Status status) {
  (void)host.running.updates().send(StatusUpdate{id, std::move(status)});
}

const Transfer* find_row(const std::vector<Transfer>& rows, std::string_view id) {
  auto it = std::ranges::find(rows, id, &Transfer::id);
  return it == rows.end() ? nullptr : &*it;
}

// Removes what a receive row received so far: the staging folder of a batch
// or the partial file of a single file.
void delete_partial(const Transfer& row) {
  // With the error code, a file that is already gone or can't be removed raises no exception, and
  // the result is ignored. A batch without a path matches neither branch, so nothing is deleted.
  std::error_code ec;
  if (row.files && row.path)
    fs::remove_all(batch::staging_dir(*row.path, row.id), ec);
  else if (!row.files && row.partial)
    fs::remove(*row.partial, ec);
}

// What an offer's name becomes: the outside-name file rule over its last path
// part, "file" when nothing but dots is left. The row shows it and the save
// dialog proposes it, so both read the same.
std::string offer_name(std::string_view raw) {
  return base::outside_name::file_name(base::outside_name::last_path_part(raw), "file");
}

}  // namespace

// The two lookups come first because a session can't run without a queue to the server and a
// token. When one is missing, a failed status is queued and neither a handle nor a thread is made.
void spawn_session(const Host& host, const Transfer& row, Job job) {
  auto outgoing = host.outgoing ? host.outgoing(row.server) : std::nullopt;
  if (!outgoing) return report(host, row.id, Status::failed("Not connected to that server"));
  auto token = host.token ? host.token(row.server) : std::nullopt;
  if (!token) return report(host, row.id, Status::failed("Not logged in to that server"));

  // Three channels link the UI side to the session: frames for its inbox, a cancel signal that can
  // be sent once, and a watched limit. The sending ends go into the map, the receiving ends into
  // the session.
  auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
  auto [cancel_tx, cancel_rx] = rt::oneshot<>();
  const auto& prefs = host.transfers.prefs.peek();
  std::uint32_t kbps = row.direction == Direction::Send ? prefs.upload_limit_kbps : prefs.download_limit_kbps;
  // The limit is read from the list and not from the passed row, which may be an older copy. A
  // limit set on the row wins over the preference for its direction.
  if (const auto* current = find_row(host.transfers.rows.peek(), row.id); current && current->limit_kbps)
    kbps = *current->limit_kbps;
  // Kilobits per second become bytes per second: 800 * 125 = 100000. Widening to 64 bits comes
  // first because a large 32-bit limit would overflow in the product.
  auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(std::uint64_t{kbps} * 125);
  {
    auto& map = host.running.sessions();
    std::lock_guard lock(map.mutex);
    // The handle is stored before the thread starts, so a cancel, a new limit or a frame can reach
    // the session from its first moment. An earlier handle under the same id is replaced.
    map.by_id.insert_or_assign(row.id,
                               SessionHandle{std::move(cancel_tx), std::move(inbox_tx), std::move(limit_tx)});
  }
  transfer::Session session{
      .id = row.id,
      .server = row.server,
      .token = *token,
      .peer_id = row.peer_id,
      .file_name = row.file_name,
      .files = row.files,
      .outgoing = *outgoing,
      .updates = host.running.updates(),
      .inbox = std::move(inbox_rx),
      .limit = std::move(limit_rx),
      .size = row.size,
      .cancel = std::move(cancel_rx),
      .relay = row.via_server || prefs.always_relay,
      .direct = host.direct,
      .open_relay = host.open_relay ? host.open_relay : RelayOpener(&connect_relay),
  };
  if (!transfer::start_session(host.running.threads(), std::move(session), std::move(job)))
    report(host, row.id, Status::failed("Couldn't start the transfer"));
}

// The strings are taken by value because a coroutine outlives the call that made it, and
// references could dangle across the await. If building the request fails, that error is returned
// and no connection is tried.
rt::Task<Result<transfer::proto::Link>> connect_relay(std::string address, std::string token,
                                                      std::string transfer_id) {
  api::Api server{address, token};
  KESTRUNE_CO_TRY(auto request, server.ws_request_for("/ws/transfer/" + transfer_id));
  co_return co_await transfer::relay::connect(std::move(request), tls::ws_connector(address));
}

void spawn_send(const Host& host, const Transfer& row, bool resume,
                std::shared_ptr<const batch::Outgoing> list) {
  // A row without a path has nothing to read, so no session starts and its status stays as it was.
  if (!row.path) return;
  spawn_session(host, row, SendJob{*row.path, std::move(list), resume});
}

rt::Task<void> drain_updates(Host host) {
  auto receiver = host.running.take_update_receiver();
  // The receiver is handed out once, so a second drain ends here without taking updates from the
  // first.
  if (!receiver) co_return;
  for (;;) {
    auto update = co_await receiver->recv();
    if (!update) break;
    if (auto* s = std::get_if<StatusUpdate>(&*update)) {
      // Only a status that isn't running ends the handle's life; until then cancel and set_limit
      // can still find it. The lock covers just the map and is released before the notification
      // and the row change.
      if (!s->status.running()) {
        std::optional<SessionHandle> dropped;  // released after the lock
        auto& map = host.running.sessions();
        std::lock_guard lock(map.mutex);
        if (auto it = map.by_id.find(s->id); it != map.by_id.end()) {
          dropped.emplace(std::move(it->second));
          map.by_id.erase(it);
        }
      }
      // The row still holds the old status here, which is why this comes before set_status. A
      // repeated report, such as Failed twice with the same detail, compares equal and isn't
      // announced again.
      if (const auto* row = find_row(host.transfers.rows.peek(), s->id);
          row && row->status != s->status && host.notify) {
        const std::string peer = base::outside_name::isolated(row->peer_name);
        switch (s->status.state) {
          case State::Done:
            if (row->direction == Direction::Receive)
              host.notify(fmt::format("Received a file from {}", peer), row->file_name);
            else
              host.notify(fmt::format("{} received your file", peer), row->file_name);
            break;
          case State::Failed:
            host.notify(fmt::format("File transfer with {} failed", peer),
                        row->file_name + "\n" + s->status.detail.value_or(""));
            break;
          case State::Interrupted:
            host.notify(fmt::format("File transfer with {} was interrupted", peer),
                        row->file_name + "\nYou can resume it from Transfers");
            break;
          default:
            break;
        }
      }
      set_status(host.transfers.rows, s->id, s->status);
    } else if (auto* r = std::get_if<RouteUpdate>(&*update)) {
      // An update for a row that was removed in the meantime matches nothing and is dropped, and
      // the same holds for progress and partial paths.
      host.transfers.rows.update([&](std::vector<Transfer>& rows) {
        for (auto& row : rows)
          if (row.id == r->id) row.relayed = r->relayed;
      });
    } else if (auto* p = std::get_if<ProgressUpdate>(&*update)) {
      host.transfers.rows.update([&](std::vector<Transfer>& rows) {
        for (auto& row : rows)
          if (row.id == p->id) {
            row.bytes = p->bytes;
            row.speed = p->rate;
          }
      });
    } else if (auto* f = std::get_if<PartialUpdate>(&*update)) {
      // Saved at once: a resume after a restart needs to know it.
      host.transfers.rows.update([&](std::vector<Transfer>& rows) {
        for (auto& row : rows)
          if (row.id == f->id) row.partial = f->path;
      });
      save_history(host.transfers.rows.peek());
    }
  }
}

void send_ws(const Host& host, const std::string& server, const Json& value) {
  if (!host.outgoing) return;
  // Without a queue for that server the frame is dropped silently, so callers change the row
  // whether or not it was sent.
  if (auto q = host.outgoing(server)) (void)q->send(transfer::compact(value));
}

void decline(const Host& host, const std::string& id) {
  const auto* row = find_row(host.transfers.rows.peek(), id);
  // Only an open offer can be declined, so a second call or a late click does nothing. The answer
  // is sent before set_status because it reads the server through the row pointer.
  if (!row || row->status.state != State::Offered) return;
  send_ws(host, row->server, Json{{"accept", false}, {"action", "file_answer"}, {"transfer_id", id}});
  set_status(host.transfers.rows, id, Status::of(State::Declined));
}

void on_offer(const Host& host, const std::string& server, const std::string& transfer_id,
              const Json& event) {
  // A missing field or one of another type counts as absent, so the defaults below apply instead
  // of an exception from the JSON library.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    return transfer::non_negative(event, key);
  };
  const auto from = text("from_user").value_or("");
  const auto name = text("name").value_or("");
  const auto size = number("size").value_or(0);
  std::optional<std::uint32_t> files;
  // The count is clamped before the cast: 5000000000 becomes 4294967295, where a bare cast would
  // wrap to 705032704. An absent count stays absent, which marks a single file.
  if (auto n = number("files")) files = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, UINT32_MAX));
  // Only the JSON value true counts. A missing member reads as null, and neither 1 nor "true"
  // compares equal to it.
  const bool resume = event.value("resume", Json()) == true;
  const auto& rows = host.transfers.rows.peek();
  if (const auto* row = find_row(rows, transfer_id)) {
    // A resume is taken without asking only when it is the same transfer:
    // same server, peer, name, size, file count, and a destination to put it.
    bool matches =
        resume && row->direction == Direction::Receive && row->server == server && row->peer_id == from &&
        row->file_name == offer_name(name) && row->size == size && row->files == files &&
        (row->status.state == State::Waiting || row->status.state == State::Interrupted) && row->path;
    // An offer that reuses a known id without matching is ignored, so it can't change the existing
    // row or add a second one with that id.
    if (!matches) return;
    // Only the partial file this transfer recorded is continued; without
    // one the reception starts again into a new one.
    ReceiveJob job{*row->path, 0, std::nullopt};
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link at the recorded path isn't a regular file
    // here and the reception starts from 0.
    if (!files && row->partial && ::lstat(row->partial->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The offset is what the disk holds, at most the full size: with a size of 1000, a partial
      // file of 700 bytes gives 700 and one of 1200 gives 1000.
      job.offset = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), size);
      job.partial = *row->partial;
    }
    // The session needs the row after set_status has changed the list, when the pointer may no
    // longer hold.
    Transfer copy = *row;
    set_status(host.transfers.rows, transfer_id, Status::of(State::Connecting));
    spawn_session(host, copy, std::move(job));
    host.transfers.popover_hidden.set(false);
    return;
  }
  // A new offer only adds a row at the top of the list and announces it. No session starts and no
  // file is touched until accept finds the row still Offered.
  Transfer row;
  row.id = transfer_id;
  row.direction = Direction::Receive;
  row.server = server;
  row.peer_id = from;
  row.peer_name = base::outside_name::shown(text("from_name").value_or(""));
  if (row.peer_name.empty()) row.peer_name = "Someone";
  row.file_name = offer_name(name);
  row.size = size;
  row.files = files;
  row.status = Status::of(State::Offered);
  row.started = now_secs();
  if (host.notify)
    host.notify(fmt::format("{} wants to send you a file", base::outside_name::isolated(row.peer_name)),
                row.file_name);
  if (host.offer_sound) host.offer_sound();
  host.transfers.rows.update([&](std::vector<Transfer>& list) { list.insert(list.begin(), row); });
  host.transfers.popover_hidden.set(false);
}

rt::Task<void> accept(Host host, Transfer row) {
  std::optional<fs::path> destination;
  if (host.dialogs) {
    if (row.files)
      destination =
          co_await host.dialogs->choose_folder(fmt::format("Choose where to save {}", row.file_name));
    else
      destination = co_await host.dialogs->save_file(row.file_name);
  }
  // A dismissed dialog leaves the row Offered, so the user can still accept or decline it.
  if (!destination) co_return;
  // The offer may have been declined, cancelled or removed while the dialog was open, so the row
  // is looked up again instead of trusting the copy passed in.
  const auto* current = find_row(host.transfers.rows.peek(), row.id);
  if (!current || current->status.state != State::Offered) co_return;
  host.transfers.rows.update([&](std::vector<Transfer>& rows) {
    for (auto& r : rows)
      if (r.id == row.id) {
        r.path = destination->string();
        r.status = Status::of(State::Connecting);
        // The copy takes over the stored row, so the session starts with the path and status just
        // written.
        row = r;
      }
  });
  save_history(host.transfers.rows.peek());
  spawn_session(host, row, ReceiveJob{*destination, 0, std::nullopt});
}

void cancel(const Host& host, const std::string& id) {
  {
    auto& map = host.running.sessions();
    std::lock_guard lock(map.mutex);
    if (auto it = map.by_id.find(id); it != map.by_id.end()) {
      // With a live session this only signals; the row changes when the session's report reaches
      // the drain. The exchange uses the signal up, so a second cancel finds none and just
      // returns.
      if (auto signal = std::exchange(it->second.cancel, std::nullopt)) signal->send();
      return;
    }
  }
  const auto* row = find_row(host.transfers.rows.peek(), id);
  if (!row) return;
  if (row->status.state == State::Offered) return decline(host, id);
  // From here no session exists. Only Waiting and Interrupted rows have something to give up; rows
  // in other states stay as they are.
  if (row->status.state != State::Waiting && row->status.state != State::Interrupted) return;
  if (row->direction == Direction::Receive) delete_partial(*row);
  // A Waiting row may have a request open with the other side, so that side is told. An
  // Interrupted one is cancelled locally without a frame.
  if (row->status.state == State::Waiting)
    send_ws(host, row->server, Json{{"action", "file_cancel"}, {"transfer_id", id}});
  set_status(host.transfers.rows, id, Status::cancelled());
}

// The row keeps the limit for a session started later, and the watch channel passes it to one
// already running.
void set_limit(const Host& host, const std::string& id, std::uint32_t kbps) {
  host.transfers.rows.update([&](std::vector<Transfer>& rows) {
    for (auto& r : rows)
      if (r.id == id) r.limit_kbps = kbps;
  });
  auto& map = host.running.sessions();
  std::lock_guard lock(map.mutex);
  if (auto it = map.by_id.find(id); it != map.by_id.end()) it->second.limit.send(std::uint64_t{kbps} * 125);
}

namespace {

rt::Task<void> resume_batch(Host host, Transfer row) {
  // The worker's lambda owns its own copy of the sources, so the scan doesn't depend on this
  // coroutine's frame.
  auto sources = row.sources;
  std::optional<Result<batch::Outgoing>> scanned;
  try {
    auto scan = [sources] {
      std::vector<fs::path> picked(sources.begin(), sources.end());
      return batch::scan(picked);
    };
    scanned = co_await rt::spawn_blocking(std::move(scan));
  } catch (...) {
    base::log::log_current_exception(transfer::logger, "transfers: rescanning the files to send failed",
                                     base::log::Level::warn);
  }
  // A scan that threw, a scan that returned an error, a row without a fingerprint and a changed
  // file list all end the same way. The resumed send must offer the same list, because the
  // receiver already holds part of it.
  if (!scanned || !*scanned || !row.fingerprint ||
      batch::Outgoing::fingerprint((**scanned).list) != *row.fingerprint) {
    set_status(host.transfers.rows, row.id, Status::failed("Some of the files were changed or moved since"));
    co_return;
  }
  spawn_send(host, row, true, std::make_shared<const batch::Outgoing>(std::move(**scanned)));
}

}  // namespace

void resume(const Host& host, const std::string& id) {
  const auto* found = find_row(host.transfers.rows.peek(), id);
  if (!found || found->status.state != State::Interrupted) return;
  Transfer row = *found;
  // The limit is cleared in the list too, since spawn_session reads it there. The resumed session
  // then follows the preferences again.
  row.limit_kbps = std::nullopt;
  host.transfers.rows.update([&](std::vector<Transfer>& rows) {
    for (auto& r : rows)
      if (r.id == id) r.limit_kbps = std::nullopt;
  });
  if (row.direction == Direction::Send && row.files) {
    set_status(host.transfers.rows, id, Status::of(State::Waiting));
    rt::spawn(resume_batch(host, row)).detach();
  } else if (row.direction == Direction::Send) {
    struct stat st {};
    // The file counts as unchanged when its size and its modification time in whole seconds match
    // the row. A time before 1970 becomes absent and matches only a row that recorded none.
    bool same = row.path && ::stat(row.path->c_str(), &st) == 0 &&
                static_cast<std::uint64_t>(st.st_size) == row.size &&
                (st.st_mtim.tv_sec < 0 ? std::nullopt : std::optional<std::uint64_t>(st.st_mtim.tv_sec)) ==
                    row.source_modified;
    if (!same) {
      set_status(host.transfers.rows, id, Status::failed("The file was changed or moved since"));
      return;
    }
    set_status(host.transfers.rows, id, Status::of(State::Waiting));
    spawn_send(host, row, true, nullptr);
  } else {
    // A receiver starts no session here. It asks the sender and waits for an offer with "resume"
    // set, which on_offer accepts only while the row is Waiting or Interrupted.
    set_status(host.transfers.rows, id, Status::of(State::Waiting));
    send_ws(host, row.server, Json{{"action", "file_resume"}, {"to_user", row.peer_id}, {"transfer_id", id}});
  }
  host.transfers.popover_hidden.set(false);
}

void remove(const Host& host, const std::string& id) {
  host.transfers.rows.update([&](std::vector<Transfer>& rows) {
    std::erase_if(rows, [&](const Transfer& r) { return r.id == id && r.status.ended(); });
  });
  save_history(host.transfers.rows.peek());
}

// Works on the rows directly, without the drain, so nothing is announced. The sessions must have
// ended first, or a partial file could still grow after its length was read.
void keep_cut_for_resume(const TransferState& transfers) {
  {
    auto rows = transfers.rows.write();
    const std::uint64_t now = now_secs();
    for (Transfer& row : *rows) {
      if (!row.status.running()) continue;
      struct stat st {};
      // The file's length replaces the last reported progress, which may lag behind it: 4096 bytes
      // on disk win over a reported 3000. Sends and batches keep their reported count.
      if (row.direction == Direction::Receive && !row.files && row.partial &&
          ::lstat(row.partial->c_str(), &st) == 0 && S_ISREG(st.st_mode))
        row.bytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), row.size);
      row.status = Status::of(State::Interrupted);
      row.finished = now;
      row.speed = 0.0;
    }
  }
  save_history(transfers.rows.peek());
}

void clear(const Host& host) {
  host.transfers.rows.update([&](std::vector<Transfer>& rows) {
    // Interrupted rows stay even when they count as ended, because resume needs the row. remove
    // makes no such exception.
    std::erase_if(rows,
                  [](const Transfer& r) { return r.status.ended() && r.status.state != State::Interrupted; });
  });
  save_history(host.transfers.rows.peek());
}

}  // namespace kestrune::engine_control::transfers
