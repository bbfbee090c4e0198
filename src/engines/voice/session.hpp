#pragma once
// One voice call: `voice_session` joins a channel through the forwarding
// unit (JSON signalling on the event websocket, replies from the session's
// inbox), builds the send and receive transports on UDP sockets of their own,
// starts capture and playback, consumes the members already there and runs
// the media loop until its stop signal fires. `spawn_voice_session` runs it on
// an owned thread "voice-session" and ends every session with one `Ended` event.
//
// Every signalling wait has a time limit; a consume started during the call
// never holds up the media loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "media/audio_system.hpp"
#include "media/links.hpp"
#include "models/prefs_audio.hpp"
#include "models/stream.hpp"
#include "models/user_gains.hpp"
#include "models/voice_net_stats.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "rt/session_thread.hpp"
#include "rt/task.hpp"

namespace kestrune::voice {

namespace voice_event {
struct Speaking {
  bool speaking = false;
  std::string user_id;
  bool operator==(const Speaking&) const = default;
};
struct VideoStream {
  std::string peer_id, producer_id;
  std::optional<std::string> title, source_name;
  std::optional<models::NowPlaying> now_playing;
  bool operator==(const VideoStream&) const = default;
};
struct ShareAudio {
  std::string peer_id, producer_id;
  bool operator==(const ShareAudio&) const = default;
};
struct ListenParty {
  std::string peer_id, producer_id;
  std::optional<std::string> title, source_name;
  std::optional<models::NowPlaying> now_playing;
  bool operator==(const ListenParty&) const = default;
};
struct Stats {
  models::VoiceNetStats stats;
  bool operator==(const Stats&) const = default;
};
// The call is up: joined, both transports connected, audio running.
struct Joined {
  bool operator==(const Joined&) const = default;
};
struct Ended {
  std::string channel_id;
  // Why the session failed, as its step said it; none when it was stopped.
  std::optional<std::string> error;
  bool operator==(const Ended&) const = default;
};
}  // namespace voice_event

using VoiceSessionEvent =
    std::variant<voice_event::Speaking, voice_event::VideoStream, voice_event::ShareAudio,
                 voice_event::ListenParty, voice_event::Stats, voice_event::Joined, voice_event::Ended>;

// What the code that joins voice hands to the session.
struct SessionInputs {
  std::optional<rt::Sender<std::string>> outgoing;  // the voice server's websocket text queue
  rt::Receiver<nlohmann::json> inbox;               // replies for this session and voice events
  rt::OneshotReceiver<> stop;
  rt::Sender<VoiceSessionEvent> events;
  std::string session_id;
  std::string channel_id;
  std::string user_id;  // our own id on the voice server
  bool resume = false;
  models::AudioSettings audio;
  rt::Receiver<models::AudioSettings> settings;
  std::shared_ptr<std::atomic<bool>> muted;
  std::shared_ptr<std::atomic<bool>> deafened;
  std::shared_ptr<media::PttGate> ptt;
  std::shared_ptr<models::UserGains> gains;
  std::shared_ptr<rt::AtomicF32> soundboard_volume;
  std::shared_ptr<media::ProcessingMirror> processing;
  std::shared_ptr<rt::AtomicF32> input_volume;
  std::shared_ptr<rt::AtomicF32> input_level;
  std::shared_ptr<rt::AtomicF32> output_volume;
  media::AudioSystem audio_system;
  // How long one signalling wait may take before the step fails.
  std::chrono::milliseconds wait_limit{10000};
};

// The whole call on the current task's thread; ends with the stop signal
// (success) or an error (of kind cancelled when stopped during a wait,
// timed_out when a reply does not come in time).
[[nodiscard]] rt::Task<Result<void>> voice_session(SessionInputs& inputs);

// Runs the session, logs how it ended and sends `Ended` with the channel id
// and, unless the session was stopped, its error.
[[nodiscard]] rt::Task<void> run_voice(SessionInputs inputs);

// Starts a thread "voice-session" with its own runtime for `run_voice`,
// owned by `threads` (the program's owner keeps them, and joins them at the
// quit) until it has ended.
void spawn_voice_session(rt::SessionThreads& threads, SessionInputs inputs);

}  // namespace kestrune::voice
