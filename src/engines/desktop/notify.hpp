#pragma once
// Desktop notifications. The request side (this header's free functions) runs
// on the UI thread: it decides whether a notification is wanted, builds its
// title and body, files it under its group key and posts it to the worker's
// queue; it never blocks and never touches D-Bus. The worker ("desktop-notify",
// notify_worker.cpp) talks to org.freedesktop.Notifications, replaces a
// group's notification with its newer one, withdraws a group when asked and
// reports clicks on the click queue, which the root component drains.
//
// The worker and its queues belong to a Notifier, which the program's desktop
// services hold: the program serves its click receiver. The requests reach
// the worker through a WorkerSlot that its owner keeps (the engines') and
// the Notifier fills while it lives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/slots.hpp"
#include "rt/channel.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"

namespace kestrune::desktop::notify {

struct ChannelTarget {
  std::string address;
  std::string channel_id;
  bool operator==(const ChannelTarget&) const = default;
};
// A direct-message conversation, by its key (the peer's DM public key as hex).
struct DmTarget {
  std::string key;
  bool operator==(const DmTarget&) const = default;
};
// The file-transfer panel.
struct TransfersTarget {
  bool operator==(const TransfersTarget&) const = default;
};
// A sign-in request of another device.
struct SignInTarget {
  bool operator==(const SignInTarget&) const = default;
};
using NotifyTarget = std::variant<ChannelTarget, DmTarget, TransfersTarget, SignInTarget>;

// "ch:{address}:{channel id}", "dm:{key}", "transfers" or "sign-in". Nothing
// is escaped: an address with a port adds one more ":".
[[nodiscard]] std::string group(const NotifyTarget& target);

// One notification to show; `body` is plain text (the worker escapes it).
struct Notice {
  std::string group;
  std::string title;
  std::string body;
  NotifyTarget target;
};

namespace job {
struct CloseGroup {
  std::string group;
};
struct Show {
  Notice notice;
};
}  // namespace job
using Job = std::variant<job::CloseGroup, job::Show>;

// The worker's queue, present while a Notifier fills it.
class WorkerSlot {
 public:
  void install(std::optional<rt::Sender<Job>> sender);
  // False when no worker runs or it has gone; the job is then dropped.
  bool send(Job job);

 private:
  std::mutex mutex_;
  std::optional<rt::Sender<Job>> sender_;
};

// The worker thread ("desktop-notify") with its job and click queues. While
// it lives, the requests posted to `jobs` reach its worker; its end withdraws
// the job queue, and the worker, which serves it until no sender is left,
// ends with it. The slot outlives it. The quit's thread stop ends the
// worker within the quit's deadline, so it is dropped after that: a bus
// call under way never holds up the quit beyond it.
class Notifier {
 public:
  // Without a thread for the worker, requests are dropped (logged once).
  explicit Notifier(WorkerSlot& jobs);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The clicks on its notifications, for the one task that serves them.
  [[nodiscard]] rt::Receiver<NotifyTarget> take_clicks();

 private:
  WorkerSlot& jobs_;
  std::optional<rt::Receiver<NotifyTarget>> clicks_;
  std::unique_ptr<rt::SessionThread> worker_;
};

// What the requests read of the application state, taken once per request.
struct Conditions {
  bool desktop_enabled = true;
  bool desktop_dms = true;
  bool desktop_channel_messages = true;
  bool desktop_mentions = true;
  bool desktop_preview = true;
  bool window_focused = true;
  std::optional<std::string> manual_status;
};

enum class MessageKind : std::uint8_t { Dm = 0, Channel = 1, Mention = 2 };

// At most 200 characters (code points); a longer text is cut to 200 and "…" follows.
[[nodiscard]] std::string truncate(std::string_view text);

// How much of a body a notification reads at all, in code points: a few
// times what it shows, so that what its control characters, white space or
// decoded tokens take away still leaves enough, while a message of megabytes
// costs no more than a short one.
inline constexpr std::size_t kBodyScan = 4 * 200;

// Whether a message of this kind would be shown at all: a caller can leave
// its texts unmade (the body reads the member list) when it would not.
[[nodiscard]] bool message_shows(const Conditions& conditions, MessageKind kind);

// The decisions and texts of the requests, on values already read (the
// application state's are read by engine_control/desktop_links.hpp), posted to `to`.
void message(WorkerSlot& to, const Conditions& conditions, MessageKind kind, NotifyTarget target,
             std::string_view title, const std::optional<std::string>& context,
             const std::optional<std::string>& preview);
void file_transfer(WorkerSlot& to, const Conditions& conditions, std::string title, std::string_view body);
void sign_in_request(WorkerSlot& to, bool focused, std::string_view who);

// "Sign-in request": "{device} wants to sign in with your Kestrune ID", for a
// caller that knows no window focus (counted as unfocused).
void sign_in_request(WorkerSlot& to, const std::string& device);

// Withdraws the target's notification; posted whatever the settings (any thread).
void dismiss(WorkerSlot& to, const NotifyTarget& target);
// Posts a job to the worker; dropped silently while none runs (any thread).
void submit(WorkerSlot& to, Job job);

namespace platform {
// The body as the notification service's markup expects it: "&", "<" and ">" escaped.
[[nodiscard]] std::string escape_body(std::string_view body);
// The worker's body, the main task of its thread: serves the jobs until every
// sender is gone, and reports the clicks on its notifications to `clicks`.
[[nodiscard]] rt::Task<void> run(rt::Receiver<Job> jobs, rt::Sender<NotifyTarget> clicks);
}  // namespace platform

}  // namespace kestrune::desktop::notify
