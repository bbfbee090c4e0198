#pragma once
// The transfer engine driven from the application state: starting sessions on
// their threads, applying their reports to the rows, and the user's actions
// (accept, decline, cancel, resume, limits, remove, clear). Everything here
// runs on the UI thread. It reaches the rest of the program only through the
// Host it is given; the sessions get from it what they need of the servers
// (their outgoing queue, the token, the relay opener) as values.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/file_chooser.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/transfers.hpp"
#include "transfer/file_list.hpp"
#include "transfer/running.hpp"
#include "transfer/transfer_session.hpp"

namespace kestrune::engine_control::transfers {

// The records this side drives (the rows, their history file), by their short names.
using namespace state::transfers;

using transfer::DirectPath;
using transfer::Job;
using transfer::PartialUpdate;
using transfer::ProgressUpdate;
using transfer::ReceiveJob;
using transfer::RelayOpener;
using transfer::RouteUpdate;
using transfer::SendJob;
using transfer::SessionHandle;
using transfer::SessionMap;
using transfer::StatusUpdate;
using transfer::Update;

// The running sessions, shared with their threads and the event router,
// and the queue by which they report; one per state, copies share it.
class Running {
 public:
  Running();

  // Frames of running transfers go to their session's inbox.
  [[nodiscard]] SessionMap& sessions() const { return *sessions_; }
  // Cloned into every session.
  [[nodiscard]] const rt::Sender<Update>& updates() const { return updates_; }
  // The queue's receiver, once, for the update drain; none afterwards.
  [[nodiscard]] std::optional<rt::Receiver<Update>> take_update_receiver() const;
  // The sessions' threads, joined at the quit (join_sessions).
  [[nodiscard]] rt::SessionThreads& threads() const { return *threads_; }

 private:
  struct ReceiverSlot {
    std::mutex mutex;
    std::optional<rt::Receiver<Update>> receiver;
  };
  explicit Running(std::pair<rt::Sender<Update>, rt::Receiver<Update>> queue);

  std::shared_ptr<SessionMap> sessions_ = std::make_shared<SessionMap>();
  rt::Sender<Update> updates_;
  std::shared_ptr<ReceiverSlot> receiver_ = std::make_shared<ReceiverSlot>();
  std::shared_ptr<rt::SessionThreads> threads_ = std::make_shared<rt::SessionThreads>();
};

// What the engine needs of the application: its transfer state, the
// server's outgoing event queues and sign-ins, notifications, dialogs.
struct Host {
  TransferState transfers;
  Running running{};
  std::function<std::optional<rt::Sender<std::string>>(const std::string& server)> outgoing{};
  std::function<std::optional<std::string>(const std::string& server)> token{};
  std::function<void(const std::string& title, const std::string& body)> notify{};
  // The sound of a new offer; the user's sound settings decide whether it plays.
  std::function<void()> offer_sound{};
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs{};
  // What opening a send reads and leaves: the notice line, the open
  // server's display name, a member's avatar.
  std::function<void(std::string text)> notice{};
  std::function<std::string()> server_name{};
  std::function<std::optional<std::string>(const std::string& user_id)> avatar_url{};
  // How sessions connect: no direct path when `direct` is empty (the
  // program installs quic::direct_path()); connect_relay when `open_relay`
  // is empty.
  DirectPath direct{};
  RelayOpener open_relay{};
};

// Sessions.
void spawn_session(const Host& host, const Transfer& row, Job job);
void spawn_send(const Host& host, const Transfer& row, bool resume,
                std::shared_ptr<const transfer::batch::Outgoing> list);
// The long-lived task applying the sessions' reports; at most one runs.
[[nodiscard]] rt::Task<void> drain_updates(Host host);

// Signalling without a session.
void send_ws(const Host& host, const std::string& server, const nlohmann::json& value);
void on_offer(const Host& host, const std::string& server, const std::string& transfer_id,
              const nlohmann::json& event);
void decline(const Host& host, const std::string& id);

// The user's actions.
[[nodiscard]] rt::Task<void> accept(Host host, Transfer row);
void cancel(const Host& host, const std::string& id);
void set_limit(const Host& host, const std::string& id, std::uint32_t kbps);
void resume(const Host& host, const std::string& id);
void remove(const Host& host, const std::string& id);
void clear(const Host& host);

// Opens the transfer's relay on the server: "/ws/transfer/{id}" with the
// user's token, over TLS with the server's pinned trust (a plain server's
// plainly).
[[nodiscard]] rt::Task<Result<transfer::proto::Link>> connect_relay(std::string address, std::string token,
                                                                    std::string transfer_id);

// Waits until every session thread started so far has ended and the partial
// files hold what they received (for tests and the quit path).
using transfer::join_sessions;

// The quit path's, once the sessions have stopped without a word to the
// other side: every running row becomes interrupted at the offset it
// reached (a single received file: the length of its partial file, which
// stays for the resume), and the history is saved with them.
void keep_cut_for_resume(const TransferState& transfers);

}  // namespace kestrune::engine_control::transfers
