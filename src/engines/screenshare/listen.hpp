#pragma once
// Listening along to a host's audio-only share, on an owned thread
// "listen-party" with its own single-threaded runtime. The session asks the
// forwarding unit (the voice signalling over the server's "/ws") to forward
// the host's share-audio producer to a new receive transport, then decodes
// the Opus it receives over WebRTC and plays it on a share-audio output.
// It reports nothing but its end (one message on `ended`); progress and
// failures go to the log.
//
//   auto started = spawn_listener(ListenArgs{...});   // "failed to spawn listen-party thread"
//   stop_tx.send();                                   // or drop it: the session ends

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "media/device.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"

namespace kestrune::screenshare::listen {

struct ListenArgs {
  std::string session_id;  // a fresh UUID: the inbox's key and every request's "session_id"
  std::string channel_id;
  std::string producer_id;  // the host's share-audio producer
  models::AudioSettings audio;
  std::shared_ptr<media::Host> audio_host = media::alsa_host();  // where the share audio plays
  rt::Sender<std::monostate> ended;                              // one message when the session ends
  std::shared_ptr<rt::AtomicF32> volume;
  rt::Receiver<nlohmann::json> inbox;         // the replies for this session id
  std::optional<rt::Sender<std::string>> ws;  // the voice server's socket queue; none: requests go nowhere
  rt::OneshotReceiver<> stop;                 // a message or a dropped sender
};

// Starts the session on its thread and returns at once. When no thread can be
// made, fails with "failed to spawn listen-party thread"; the arguments are
// then dropped, so the inbox and the end notice close. `threads` owns the
// thread (the program's owner keeps them, and joins them at the quit).
[[nodiscard]] Result<void> spawn_listener(rt::SessionThreads& threads, ListenArgs args);

// The thread's body: the session, its log line unless it was stopped, then
// the end notice.
[[nodiscard]] rt::Task<void> run_listener(ListenArgs args);

// The session on the current task's thread: the signalling (every wait
// limited to 10 s), the receive loop until stop or a transport error, then
// "close_consumer" once a consumer exists.
[[nodiscard]] rt::Task<Result<void>> listen_session(ListenArgs& args);

}  // namespace kestrune::screenshare::listen
