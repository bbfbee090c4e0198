#pragma once
// The user interface's side of the transfer engine: starting sessions on
// their threads, applying their reports to the rows, and the user's actions
// (accept, decline, cancel, resume, limits, remove, clear). Everything here
// runs on the UI thread. The engine reaches the rest of the program only
// through the Host it is given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "transfer/record.hpp"
#include "transfer/session.hpp"
#include "transfer/state.hpp"

namespace kestrune::transfer {

// The desktop's choosers and the opener of received files; tests replace them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A folder that receives a batch; none when the user closed the dialog.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> choose_folder(std::string title) = 0;
  // Where a single file is saved.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> save_file(
      std::string suggested_name) = 0;
  virtual void open(const std::filesystem::path& path) = 0;
};

// The desktop portal's FileChooser over D-Bus and xdg-open.
[[nodiscard]] std::shared_ptr<Dialogs> desktop_dialogs();

// A save dialog's filter: its name and glob patterns ("*.pdf").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};
// The portal's save dialog proposing `suggested_name` and offering `filters`
// in order (an empty `title` leaves the portal's own); none when the user
// cancels. Dialogs::save_file of desktop_dialogs() is this without filters.
[[nodiscard]] rt::Task<std::optional<std::filesystem::path>> portal_save_file(
    std::string title, std::string suggested_name, std::vector<FileFilter> filters = {});

// What the engine needs of the application: its transfer state, the
// server's outgoing event queues and sign-ins, notifications, dialogs.
struct Host {
  TransferState transfers;
  std::function<std::optional<rt::Sender<std::string>>(const std::string& server)> outgoing{};
  std::function<std::optional<std::string>(const std::string& server)> token{};
  std::function<void(const std::string& title, const std::string& body)> notify{};
  // The sound of a new offer; the user's sound settings decide whether it plays.
  std::function<void()> offer_sound{};
  std::shared_ptr<Dialogs> dialogs{};
  // What opening a send reads and leaves: the notice line, the open
  // server's display name, a member's avatar.
  std::function<void(std::string text)> notice{};
  std::function<std::string()> server_name{};
  std::function<std::optional<std::string>(const std::string& user_id)> avatar_url{};
  // How sessions connect: no direct path when `direct` is empty (the
  // program installs quic::direct_path()); the built-in relay when
  // `open_relay` is.
  DirectPath direct{};
  RelayOpener open_relay{};
};

// Sessions.
void spawn_session(const Host& host, const Transfer& row, Job job);
void spawn_send(const Host& host, const Transfer& row, bool resume,
                std::shared_ptr<const batch::Outgoing> list);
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

// Waits until every session thread started so far has ended (for tests and
// the quit path).
void join_sessions();

}  // namespace kestrune::transfer
