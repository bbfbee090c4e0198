#pragma once
// Listening along to a host's audio-only share on an owned thread
// "listen-party". The session itself comes with screen-share viewing; until then it
// ends at once with an error.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "voice/media_sessions.hpp"

namespace kestrune::screenshare::listen {

struct ListenArgs {
  std::string session_id;
  std::string channel_id;
  std::string producer_id;  // the host's listen-along stream
  models::AudioSettings audio;
  rt::Sender<std::monostate> ended;  // one message when the session ends
  std::shared_ptr<rt::AtomicF32> volume;
  rt::Receiver<nlohmann::json> inbox;
  std::optional<rt::Sender<std::string>> ws;  // the voice server's socket queue
  rt::OneshotReceiver<> stop;
};

// Starts the session on its thread and returns at once. When no thread can be
// made the arguments are dropped: the inbox and the end notice close.
void spawn(ListenArgs args);
// Waits until every session started so far has ended (tests, the quit path).
void join();

// The session on the current task's thread: runs until `stop` or an error,
// then sends the end notice.
[[nodiscard]] rt::Task<void> listen_session(ListenArgs args);

}  // namespace kestrune::screenshare::listen
