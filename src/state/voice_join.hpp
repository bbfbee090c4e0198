#pragma once
// Joining voice and watching streams, as the rest of the program calls them.
//
//   state::join_voice(state, address, server_name, channel_id, channel_name, false);
//   state::toggle_watch_stream(state, channel_id, user_id, name, producer_id);
//
// A join either waits in `voice_resume` while the server's socket is not
// confirmed up, or starts the voice session thread at once and a task on the
// UI thread that applies the session's events until it ends; an unexpected
// end of a call that lasted 15 s or more rejoins 2 s later. A viewer runs on a
// thread of its own; its task applies the viewer's events. Neither waits for
// the server.

#include <functional>
#include <optional>
#include <string>

#include "state/handle.hpp"
#include "state/stream_viewer.hpp"
#include "state/values.hpp"
#include "voice/session.hpp"

namespace kestrune::state {

// Joins the voice channel; `resume` tells the voice server that an
// interrupted session continues.
void join_voice(state::AppState state, std::string address, std::string server_name, std::string channel_id,
                std::string channel_name, bool resume);

// Stops watching the stream when a viewer of the producer is open, else opens one.
void toggle_watch_stream(const state::AppState& state, const std::string& channel_id,
                         const std::string& user_id, const std::string& name, const std::string& producer_id);

// Opens a viewer for the stream; a resume record is applied once its window exists.
void open_viewer(state::AppState state, std::string channel_id, std::string user_id, std::string name,
                 std::string producer_id, std::optional<state::StreamResume> resume);

// What starts a voice session thread (voice::spawn_voice_session unless
// replaced) and a viewer thread (none yet: see stream_viewer.hpp). Installing
// one returns the previous; an empty function restores the default.
using SessionStarter = std::function<void(voice::SessionInputs)>;
SessionStarter install_session_starter(SessionStarter starter);
using ViewerStarter = std::function<void(viewer::ViewerInputs)>;
ViewerStarter install_viewer_starter(ViewerStarter starter);
// The screen-share viewer engine (screenshare/viewer.hpp), which start-up installs.
[[nodiscard]] ViewerStarter viewer_engine_starter();

// Installs a starter for as long as it lives (tests).
template <class Starter, Starter (*Install)(Starter)>
class StarterOverride {
 public:
  explicit StarterOverride(Starter starter) : previous_(Install(std::move(starter))) {}
  ~StarterOverride() { Install(std::move(previous_)); }
  StarterOverride(const StarterOverride&) = delete;
  StarterOverride& operator=(const StarterOverride&) = delete;

 private:
  Starter previous_;
};
using SessionStarterOverride = StarterOverride<SessionStarter, &install_session_starter>;
using ViewerStarterOverride = StarterOverride<ViewerStarter, &install_viewer_starter>;

}  // namespace kestrune::state
