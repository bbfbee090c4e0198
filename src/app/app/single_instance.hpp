#pragma once
// One running instance per configuration directory. The first instance holds
// an exclusive lock on "instance.lock" and listens on a loopback port written
// to "instance.port"; a later launch sends that port one line, asking the
// running instance to show its window or to open a join link, and ends.
//
// The listener admits only connections from processes of our own user, and a
// later launch sends its line only to a listener of our own user, so neither
// another user nor a stale port number picked up by a stranger can take part.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "models/invite_link.hpp"
#include "rt/channel.hpp"

namespace kestrune::app::single_instance {

namespace wake {
struct Show {
  bool operator==(const Show&) const = default;
};
struct Open {
  models::invite_link::JoinLink link;
  bool operator==(const Open&) const = default;
};
}  // namespace wake
using Wake = std::variant<wake::Show, wake::Open>;

inline constexpr std::string_view kShowLine = "kestrune:show\n";
inline constexpr std::string_view kOpenPrefix = "kestrune:open ";
inline constexpr std::size_t kMaxLine = 1024;
inline constexpr std::chrono::milliseconds kReadTimeout{1000};
inline constexpr std::chrono::milliseconds kConnectTimeout{500};
inline constexpr std::chrono::seconds kRestartWait{15};
inline constexpr std::string_view kAlreadyRunning =
    "Kestrune is already running. Look for it in the system tray.";
// How long a later launch waits for the running instance to take its line.
inline constexpr std::chrono::milliseconds kTakenWait{3000};
// Hand-over connections served at once; more wait to be accepted.
inline constexpr std::size_t kMaxServed = 32;
inline constexpr std::string_view kNotTaken =
    "Kestrune is already running but did not take this request. Try again in a moment.";

enum class Outcome { first_instance, unguarded, handed_over };

// How a hand-over ended: the line taken by the running instance, no running
// instance reached, or the line sent but not taken in time.
enum class Delivery { taken, unreachable, not_taken };
struct Sent {
  Delivery delivery = Delivery::unreachable;
  std::string reason;
  explicit operator bool() const { return delivery == Delivery::taken; }
};

struct Acquired {
  Outcome outcome = Outcome::unguarded;
  // Set when handing over failed: the caller shows the already-running dialog.
  bool hand_over_failed = false;
  // Set when the running instance was reached but did not take the line: the
  // caller says so and ends with a failure status.
  bool line_not_taken = false;
  // Said before logging exists; the caller logs them once it does.
  std::vector<std::string> warnings;
  // The first instance's: what later launches ask for, for the program's
  // owner to serve.
  std::optional<rt::Receiver<Wake>> launches;
};

// Every launch: takes the lock and starts the listener, or hands `launch_arg`
// (the raw join link argument, or nothing for a show request) over to the
// instance that holds it. With KESTRUNE_RESTARTED set a busy lock is retried
// every 100 ms for 15 s.
[[nodiscard]] Acquired acquire(const std::filesystem::path& config_dir,
                               const std::optional<std::string>& launch_arg);

// The line a later launch sends.
[[nodiscard]] std::string hand_over_line(const std::optional<std::string>& launch_arg);

// What a received line asks for, or nothing for anything malformed.
[[nodiscard]] std::optional<Wake> classify(std::string_view bytes);

// "instance.port": trimmed, one optional "+", decimal digits, 0-65535.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

// Sends `line` to 127.0.0.1:`port` if the listener there belongs to our user,
// and waits up to kTakenWait for it to read the line and close.
[[nodiscard]] Sent send_line(std::uint16_t port, std::string_view line);

// The listener on its own; the port it bound, or the warning. Exposed for tests.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};
[[nodiscard]] Result<Listener> bind_listener();
// Accepts one connection of `listener` and serves it on a thread of its own
// (checks its owner, reads the line, posts what it asks for), so a sender
// that holds its connection idle delays no other. Waits while kMaxServed are
// being served. False when accept failed.
bool serve_one(int listener_fd, const rt::Sender<Wake>& wakes);

}  // namespace kestrune::app::single_instance
