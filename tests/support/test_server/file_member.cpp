/*
 * Plays a member of the test server who offers a file and takes or declines the files offered to
 * it. Server events enter through `State::deliver`, which starts a receiving session, feeds a
 * running one or offers a file again. `start` registers each session and gives it a thread, and
 * `run` drives it while its actions go back to the server through `act`. `mutex` guards the shared
 * session records and `act_mutex` the server pointer; neither is recursive, so methods that lock
 * must be called without that lock held.
 */
#include "support/test_server/file_member.hpp"

#include <boost/asio/ssl/context.hpp>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_write.hpp"
#include "net/websocket.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "transfer/relay.hpp"
#include "transfer/transfer_session.hpp"

namespace kestrune::testing::test_server {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kGeneratedName = "hello-from-the-test-server.txt";

// The text depends only on the name, so it has the same size and bytes on each run.
std::string generated_text(std::string_view name) {
  std::string text = fmt::format("Hello! This file comes from {} on the Kestrune test server.\n", name);
  for (int line = 1; line <= 40; ++line)
    text += fmt::format("Line {:02}: the quick brown fox jumps over the lazy dog.\n", line);
  return text;
}

// The name an offered file is kept under in the inbox: its last path part,
// never one that climbs out, and never over a file already there.
fs::path inbox_place(const fs::path& inbox, const std::string& offered) {
  // An offer of "../notes/a.txt" is kept as "a.txt". A trailing slash leaves an empty name, and
  // ".." survives `filename()`, hence the fallback. If "a.txt" is taken, the next tries are "a.txt
  // (2)" and "a.txt (3)".
  std::string name = fs::path(offered).filename().string();
  if (name.empty() || name == "." || name == "..") name = "file";
  fs::path place = inbox / name;
  for (int n = 2; fs::exists(place); ++n) place = inbox / fmt::format("{} ({})", name, n);
  return place;
}

// The relay of this very server: its certificate is the one it made itself,
// so the member's own connection over loopback needs no pin.
rt::Task<Result<transfer::proto::Link>> open_own_relay(bool plain, std::string address, std::string token,
                                                       std::string transfer_id) {
  // The strings are parameters by value so that the coroutine owns them across its suspension.
  auto request =
      net::make_ws_request(fmt::format("{}://{}/ws/transfer/{}", plain ? "ws" : "wss", address, transfer_id));
  if (!request) co_return std::unexpected(request.error());
  if (auto set = request->set_header("Authorization", "Bearer " + token); !set)
    co_return std::unexpected(set.error());
  net::WsConnector connector;
  if (!plain) {
    connector.tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    connector.tls->set_verify_mode(boost::asio::ssl::verify_none);
  }
  co_return co_await transfer::relay::connect(std::move(*request), std::move(connector));
}

}  // namespace

struct FileMember::State {
  TransferPeerServer* transfers;  // null once the member is gone
  std::string address;
  bool plain;
  std::string user_id, name, token;
  FileMemberOptions options;
  fs::path offered;  // the file every offer sends
  std::optional<fs::path> generated_dir;
  rt::SessionThreads threads;

  std::mutex act_mutex;  // held while an action reaches `transfers`
  std::mutex mutex;      // guards `running` and `ids`
  // An entry exists from just before the session's thread starts until `run` has seen both of its
  // tasks end.
  std::map<std::string, transfer::SessionHandle> running;
  // Entries stay after a session ends, since a request to resume may come later and must be
  // matched to its recipient.
  std::map<std::string, std::string> offered_to;  // every offer's id: to whom
  std::set<std::string> resume_wanted;            // asked for while the cut session still ran
  std::mt19937_64 ids{std::random_device{}()};

  std::string new_id() {
    std::lock_guard lock(mutex);
    // The number is padded to 16 hex digits: 255 gives "kts-00000000000000ff".
    return fmt::format("kts-{:016x}", ids());
  }

  // The member's file_* action to the server.
  void act(const std::string& action) {
    // The lock is held through the call, so the destructor cannot clear the pointer while an
    // action is using it. Later actions are dropped.
    std::lock_guard lock(act_mutex);
    if (transfers) transfers->act_as(user_id, action);
  }

  // An event the server sent the member.
  void deliver(const std::string& text) {
    // With exceptions off, broken JSON becomes a discarded value, which is not an object, so the
    // event is ignored.
    const Json event = Json::parse(text, nullptr, false);
    if (!event.is_object() || !event.contains("transfer_id") || !event["transfer_id"].is_string()) return;
    const std::string id = event["transfer_id"];
    // Handled before `mutex` is taken, because `take_offer` leads to `start`, which locks it.
    if (event.value("event", "") == "file_offer") return take_offer(id, event);
    const bool resume = event.value("event", "") == "file_resume";
    std::unique_lock lock(mutex);
    // The other side asks for the rest of a file it was sent: offered again,
    // as a resume, under the same id, once the cut session has ended.
    auto sent = offered_to.find(id);
    // Only the user the file was offered to may ask for its rest; an unknown id fails the first
    // test before `sent` is read.
    const bool ours = sent != offered_to.end() && event.value("from_user", "") == sent->second;
    // Our resume is only noted while the session runs, and `run` acts on it afterwards. Other
    // events go to the session itself.
    if (auto session = running.find(id); session != running.end()) {
      if (resume && ours)
        resume_wanted.insert(id);
      else
        (void)session->second.inbox.send(event);
      return;
    }
    if (!resume || !ours) return;
    // The recipient is copied while the lock protects the map, and the lock is released because
    // `offer_as` takes it again.
    const std::string to_user = sent->second;
    lock.unlock();
    offer_as(id, to_user, true);
  }

  void take_offer(const std::string& id, const Json& offer) {
    // Without an inbox, or with no current runtime to run a session on, the offer is declined at
    // once.
    if (!options.inbox || !rt::Runtime::try_current()) {
      act(transfer::compact(Json{{"accept", false}, {"action", "file_answer"}, {"transfer_id", id}}));
      return;
    }
    // An offer listing 3 files gives a count of 3 and the inbox folder itself as the target.
    // Without a list it is a single file, with a free name picked for it.
    std::optional<std::uint32_t> files;
    if (auto list = offer.find("files"); list != offer.end() && list->is_array())
      files = static_cast<std::uint32_t>(list->size());
    const std::string file_name = offer.value("name", "file");
    transfer::ReceiveJob job{files ? *options.inbox : inbox_place(*options.inbox, file_name), 0,
                             std::nullopt};
    start(id, offer.value("from_user", ""), file_name, files,
          transfer::non_negative(offer, "size").value_or(0), std::move(job));
  }

  void offer(const std::string& to_user) { offer_as(new_id(), to_user, false); }

  void offer_as(const std::string& id, const std::string& to_user, bool resume) {
    if (!rt::Runtime::try_current()) return;
    std::error_code failed;
    // The size is read anew for each offer, and if the file can't be measured nothing is recorded
    // or sent.
    const std::uint64_t size = fs::file_size(offered, failed);
    if (failed) return;
    {
      std::lock_guard lock(mutex);
      offered_to.insert_or_assign(id, to_user);
    }
    start(id, to_user, offered.filename().string(), std::nullopt, size,
          transfer::SendJob{offered, nullptr, resume});
  }

  void start(const std::string& id, const std::string& peer, const std::string& file_name,
             std::optional<std::uint32_t> files, std::uint64_t size, transfer::Job job);
  rt::Task<void> run(std::string id, transfer::Session session, transfer::Job job,
                     rt::Receiver<std::string> outgoing);
};

namespace {

// The plain pointer holds because the destructor joins the threads while it still owns the state.
rt::Task<void> pass_actions(rt::Receiver<std::string> outgoing, FileMember::State* state) {
  while (auto action = co_await outgoing.recv()) state->act(*action);
}

}  // namespace

rt::Task<void> FileMember::State::run(std::string id, transfer::Session session, transfer::Job job,
                                      rt::Receiver<std::string> outgoing) {
  // The pump ends when the session, the last sender of its actions, is gone,
  // so its closing "file_done" or "file_cancel" still goes out.
  std::vector<rt::Task<void>> both;
  both.push_back(transfer::run_session(std::move(session), std::move(job)));
  both.push_back(pass_actions(std::move(outgoing), this));
  co_await rt::join_all(std::move(both));
  std::string resume_to;
  {
    // Removing the session and checking for a wanted resume under one lock means a request is
    // either noted before this or finds no session and is served by `deliver`. Repeated requests
    // collapse into one.
    std::lock_guard lock(mutex);
    running.erase(id);
    if (resume_wanted.erase(id) != 0) resume_to = offered_to[id];
  }
  if (!resume_to.empty()) offer_as(id, resume_to, true);
}

void FileMember::State::start(const std::string& id, const std::string& peer, const std::string& file_name,
                              std::optional<std::uint32_t> files, std::uint64_t size, transfer::Job job) {
  auto [outgoing_tx, outgoing_rx] = rt::unbounded<std::string>();
  auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
  auto [cancel_tx, cancel_rx] = rt::oneshot<>();
  // Nothing here sends a limit; the sending end is kept in the session's handle.
  auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(0);
  // Nobody shows the member's progress: its reports go nowhere.
  auto [updates_tx, updates_rx] = rt::unbounded<transfer::Update>();
  transfer::Session session{
      .id = id,
      .server = address,
      .token = token,
      .peer_id = peer,
      .file_name = file_name,
      .files = files,
      .outgoing = std::move(outgoing_tx),
      .updates = std::move(updates_tx),
      .inbox = std::move(inbox_rx),
      .limit = std::move(limit_rx),
      .size = size,
      .cancel = std::move(cancel_rx),
      // No direct path here: both sides go straight to the relay.
      .relay = true,
      .direct = {},
      .open_relay =
          [plain = plain](std::string address, std::string token, std::string transfer_id) {
            return open_own_relay(plain, std::move(address), std::move(token), std::move(transfer_id));
          },
  };
  {
    // Registered before the thread starts, or a quick session could end first and leave a stale
    // entry behind.
    std::lock_guard lock(mutex);
    running.insert_or_assign(
        id, transfer::SessionHandle{std::move(cancel_tx), std::move(inbox_tx), std::move(limit_tx)});
  }
  threads.start("file-member", run(id, std::move(session), std::move(job), std::move(outgoing_rx)));
}

FileMember::FileMember(TransferPeerServer& transfers, std::string address, bool plain, std::string user_id,
                       std::string name, std::string token, FileMemberOptions options)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.transfers = &transfers;
  s.address = std::move(address);
  s.plain = plain;
  s.user_id = std::move(user_id);
  s.name = std::move(name);
  s.token = std::move(token);
  s.options = std::move(options);
  if (s.options.offer_file) {
    if (!fs::is_regular_file(*s.options.offer_file))
      throw std::runtime_error(fmt::format("--offer-file: {} is no file", s.options.offer_file->string()));
    s.offered = *s.options.offer_file;
  } else {
    // `mkdtemp` writes the chosen name over the X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "kestrune-test-server-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the offered file");
    s.generated_dir = pattern;
    s.offered = *s.generated_dir / kGeneratedName;
    if (auto written = base::files::write_private(s.offered, generated_text(s.name)); !written)
      throw std::runtime_error("cannot write " + s.offered.string() + ": " + written.error().message());
  }
  if (s.options.inbox) {
    std::error_code made;
    fs::create_directories(*s.options.inbox, made);
    // The folder is tested instead of the error code, so one that already exists is accepted.
    if (!fs::is_directory(*s.options.inbox))
      throw std::runtime_error(fmt::format("--inbox: cannot make the folder {}", s.options.inbox->string()));
  }
  // Attached last, when the state is complete, since events may arrive from here on. The weak
  // pointer lets the callback outlive the member and then do nothing.
  std::weak_ptr<State> weak = state_;
  transfers.attach_local(s.user_id, s.name, [weak](const std::string& event) {
    if (auto state = weak.lock()) state->deliver(event);
  });
}

FileMember::~FileMember() {
  {
    // The lock must be released before the join, because each `run` takes it at its end. Emptying
    // the optional uses up the one-shot sender.
    std::lock_guard lock(state_->mutex);
    for (auto& [id, session] : state_->running)
      if (session.cancel) (void)std::exchange(session.cancel, std::nullopt)->send();
  }
  // The server pointer is cleared only after the join, so the sessions' closing actions still
  // reach the server.
  state_->threads.join_all();
  {
    std::lock_guard lock(state_->act_mutex);
    state_->transfers = nullptr;
  }
  // Only the generated folder is removed; a file given by option stays.
  if (state_->generated_dir) {
    std::error_code ec;
    fs::remove_all(*state_->generated_dir, ec);
  }
}

const std::string& FileMember::user_id() const { return state_->user_id; }

void FileMember::offer(const std::string& to_user) { state_->offer(to_user); }

}  // namespace kestrune::testing::test_server
