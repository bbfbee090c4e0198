#pragma once
// One running transfer on its own thread: its signalling over the server's
// event connection, the link it obtains (direct or relayed), the stream, and
// the status it ends with. Sessions reach the UI only through the update
// queue and the server's outgoing queue.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "models/transfer_record.hpp"
#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"
#include "transfer/file_list.hpp"
#include "transfer/proto.hpp"
#include "transfer/running.hpp"

namespace kestrune::transfer {

// What a session is to do.
struct SendJob {
  std::filesystem::path source;
  std::shared_ptr<const batch::Outgoing> list;  // a batch when present
  bool resume = false;
};
struct ReceiveJob {
  std::filesystem::path destination;  // the file, or the folder receiving a batch
  std::uint64_t offset = 0;
  // A single file's partial file recorded by an earlier session of this
  // transfer, continued from `offset`; none: a new one is created.
  std::optional<std::filesystem::path> partial;
};
using Job = std::variant<SendJob, ReceiveJob>;

// The values of "file_accepted".
struct Acceptance {
  std::uint64_t offset = 0;
  bool relay = false;
  bool relay_allowed = false;
  std::uint16_t stun_port = 0;
};

// Reports progress with a smoothed rate; never blocks, never fails.
class ProgressReporter {
 public:
  ProgressReporter(std::string id, rt::Sender<Update> updates)
      : id_(std::move(id)), updates_(std::move(updates)) {}
  void operator()(std::uint64_t bytes);
  [[nodiscard]] double rate() const { return rate_; }

 private:
  std::string id_;
  rt::Sender<Update> updates_;
  std::optional<rt::Instant> last_;
  std::uint64_t last_bytes_ = 0;
  double rate_ = 0.0;
};

struct Session;

// How a session reaches the other side directly: a link, none (go to the
// relay), or the status the session ends with. Replaceable so that tests and
// builds without the direct path can run the relay alone.
using DirectPath = std::function<rt::Task<std::expected<std::optional<proto::Link>, Status>>(
    Session& session, const Acceptance& acceptance, bool offering)>;
// Opens the relay of the server at `address` for the transfer, with the
// user's token; the error text is shown to the user. The layer that knows the
// server's address form and pinned certificate hands it down.
using RelayOpener = std::function<rt::Task<Result<proto::Link>>(std::string address, std::string token,
                                                                std::string transfer_id)>;

struct Session {
  std::string id;
  std::string server;
  std::string token;
  std::string peer_id;
  std::string file_name;
  std::optional<std::uint32_t> files;
  rt::Sender<std::string> outgoing;
  rt::Sender<Update> updates;
  rt::Receiver<nlohmann::json> inbox;
  rt::WatchReceiver<std::uint64_t> limit;
  std::uint64_t size = 0;
  rt::OneshotReceiver<> cancel;
  bool relay = false;
  DirectPath direct;       // none: no direct path
  RelayOpener open_relay;  // none: no relay
  // The partial file a single-file receive writes, once it is chosen; what a
  // cancelled receive deletes.
  std::optional<std::filesystem::path> partial;
  // The other side's signals that came while the acceptance was awaited (it
  // may answer the server's acceptance before this side has read it): the
  // next waits read them first.
  std::deque<nlohmann::json> early{};

  // Signalling.
  void ws(const nlohmann::json& value) const;
  void signal(nlohmann::json payload) const;
  void status(Status status) const;
  [[nodiscard]] rt::Task<std::expected<nlohmann::json, Status>> next_signal(rt::Duration timeout);
  [[nodiscard]] rt::Task<std::expected<Acceptance, Status>> wait_accepted(rt::Duration timeout);
  // The other side's "offer" or "answer" description, none when it goes to
  // the relay (or sent one that cannot be read).
  [[nodiscard]] rt::Task<std::expected<std::optional<nlohmann::json>, Status>> wait_payload(
      std::string_view kind);

  [[nodiscard]] ProgressReporter progress() const { return ProgressReporter(id, updates); }

  // A link to the other side, or the status to end with.
  [[nodiscard]] rt::Task<std::expected<proto::Link, Status>> establish(const Acceptance& acceptance,
                                                                       bool offering);

  // The two sides; none when the transfer is done.
  [[nodiscard]] rt::Task<std::optional<Status>> send(SendJob job);
  [[nodiscard]] rt::Task<std::optional<Status>> receive(ReceiveJob job);
};

// Builds "file_offer" etc. as sorted compact JSON (nlohmann::json keeps keys sorted).
[[nodiscard]] std::string compact(const nlohmann::json& value);

// A member that is a non-negative integer, whichever way the JSON holds it.
[[nodiscard]] std::optional<std::uint64_t> non_negative(const nlohmann::json& object, const char* key);

// The acceptance read leniently from a "file_accepted" event.
[[nodiscard]] Acceptance read_acceptance(const nlohmann::json& event);

// A stream failure as the transfer's end status.
[[nodiscard]] Status status_of(const proto::Failure& failure);

// The body of a session: runs the job, tells the other side how it ended,
// cleans up after a cancelled receive, and posts the final status.
[[nodiscard]] rt::Task<void> run_session(Session session, Job job);

// Runs the session on a "file-transfer" thread of its own, owned by
// `threads` (the program's owner keeps them); false when the thread could
// not be started.
[[nodiscard]] bool start_session(rt::SessionThreads& threads, Session session, Job job);

// Waits until every session thread of `threads` has ended and every partial
// file holds what its session received, the latter at most until
// `writers_deadline` (for tests and the quit path).
void join_sessions(rt::SessionThreads& threads, std::chrono::steady_clock::time_point writers_deadline =
                                                    std::chrono::steady_clock::time_point::max());

}  // namespace kestrune::transfer
