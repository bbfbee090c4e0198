#pragma once
// The local control API for a Stream Deck plug-in: a websocket server on the
// loopback address. Upgrades that carry an Origin (a web page's) are refused. A client proves itself with the
// token that the service writes, with the port, into "streamdeck.json" (owner-only) at every start; it then
// follows mute, deafen and the soundboard clips and may toggle mute and deafen and play a clip. Everything
// runs as tasks on the UI thread.
//
// The program's owner starts it with its desktop services,
// engine_control::streamdeck::setup(state) (engine_control/desktop_links.hpp), in their
// scope: it ends with them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "models/emoji.hpp"
#include "rt/task.hpp"

namespace kestrune::net {
class Socket;
}

namespace kestrune::desktop::streamdeck {

inline constexpr std::uint16_t kPort = 38217;
// The environment variable that puts the listener on another port at run
// time ("0": any free one; "streamdeck.json" names the port bound).
inline constexpr const char* kPortVariable = "KESTRUNE_STREAMDECK_PORT";
// A port as that variable gives it: decimal digits alone, 0 to 65535.
[[nodiscard]] std::optional<std::uint16_t> read_port(std::string_view text);
// Connections that have not yet given the token, at most: a local process
// cannot hold the service up with idle connections.
inline constexpr std::size_t kMaxUnauthenticated = 16;
// How long a refused connection's close frame may take to go out before the
// socket is cut.
inline constexpr std::chrono::milliseconds kRefusalGrace{200};

// What a connection reads of the application state and does to it (UI thread).
struct Link {
  std::function<bool()> muted;
  std::function<bool()> deafened;
  std::function<std::vector<models::SoundboardClip>()> clips;
  std::function<void()> toggle_mute;
  std::function<void()> toggle_deafen;
  // Plays a clip on the open server: none on success, else the message.
  std::function<rt::Task<std::optional<std::string>>(std::string clip_id)> play;
};

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = kPort;
  std::filesystem::path config_dir;  // where "streamdeck.json" goes
  std::chrono::milliseconds auth_timeout{5000};
  std::chrono::milliseconds voice_period{200};
  std::chrono::milliseconds clip_period{2000};
};

// ---- messages ----
namespace action {
struct ToggleMute {};
struct ToggleDeafen {};
struct PlaySoundboard {
  std::string id;
  std::optional<std::string> request_id;
};
struct ListSoundboard {};
}  // namespace action
using ClientAction =
    std::variant<action::ToggleMute, action::ToggleDeafen, action::PlaySoundboard, action::ListSoundboard>;

// One client frame's action; none for anything else (dropped without reply).
[[nodiscard]] std::optional<ClientAction> parse_client_action(std::string_view text);
// The token of {"auth": token}; none when the text is no such object.
[[nodiscard]] std::optional<std::string> parse_auth(std::string_view text);
// Same length and bytes, compared in constant time.
[[nodiscard]] bool token_matches(std::string_view given, std::string_view token);

// The server messages, compact, members in ascending key order.
[[nodiscard]] std::string voice_state(bool muted, bool deafened);
[[nodiscard]] std::string soundboard_list(const std::vector<models::SoundboardClip>& clips);
[[nodiscard]] std::string soundboard_result(const std::optional<std::string>& request_id, bool ok,
                                            const std::optional<std::string>& message);

// Carries out one client frame; fails only when a reply cannot be sent.
[[nodiscard]] rt::Task<Result<void>> handle_client_message(net::Socket& socket, const Link& link,
                                                           std::string text);

// ---- service ----
// A random version-4 UUID in its 36-character form.
[[nodiscard]] std::string make_token();
// "streamdeck.json": {"port": ..., "token": ...} on four lines, mode 0600.
// run() writes the port it is bound to.
[[nodiscard]] Result<void> write_token_file(const std::filesystem::path& dir, std::uint16_t port,
                                            const std::string& token);

// The service: token, listener, file, accept loop. Ends at once when the
// listener cannot be bound; otherwise runs until its task is cancelled (its
// owner's scope ends), which closes the listener and cuts its connections.
[[nodiscard]] rt::Task<void> run(Link link, Options options);

}  // namespace kestrune::desktop::streamdeck
