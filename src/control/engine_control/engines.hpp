#pragma once
// The engines' handles of one application state: what the control layer
// shares with engine threads and the event router while it drives them, and
// what starts the engines' sessions. The program's owner (app::Program) makes
// them and attaches them to its state; the records never hold them.
//
//   engine_control::engines(state).transfers.sessions().deliver(id, frame);

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine_control/audio.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/share_sources.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/transfer_engine.hpp"
#include "engine_control/voice_call.hpp"
#include "rt/session_thread.hpp"
#include "state/handle.hpp"
#include "video/native_window.hpp"

namespace kestrune::engine_control {

// What starts each engine's sessions, and what the share picker lists. An
// empty voice starter starts the voice engine's own session, an empty share
// starter the share's own thread, an empty lister the capture layer's; with
// no viewer starter a viewer ends at once and the notice line says that
// viewing is not available.
struct Starters {
  SessionStarter voice;
  ViewerStarter viewer;
  ShareStarter share;
  CaptureListers capture;
};

// The threads of the engines' sessions, each kind apart. Nothing else owns
// them: they end with the engines, and the quit joins them first.
struct SessionThreads {
  rt::SessionThreads voice;
  rt::SessionThreads viewers;
  rt::SessionThreads listening;
  rt::SessionThreads mic_tests;
  rt::SessionThreads shares;  // the own share's
};

struct Engines;
// The engines themselves: the voice engine's session per call, the
// screen-share viewer engine on the threads of `engines`, and the share's
// own thread; `video` codes the share's and the viewers' pictures, which
// show in the windows of `engines`.
[[nodiscard]] Starters engine_starters(
    Engines& engines,
    std::shared_ptr<screenshare::gpu::VideoComponent> video = screenshare::gpu::vulkan_video_component());

struct Engines {
  Starters starters;
  AudioLinks audio;
  CallLinks call;
  std::map<std::string, ViewerLinks> viewers;  // by producer id
  std::optional<ListenLinks> listen;
  OwnShareLinks own_share;
  transfers::Running transfers;
  // Where the viewers' and the share preview's native windows open; the
  // program's owner gives it its window manager (none here: no window opens).
  std::shared_ptr<video::native_window::Windows> windows =
      std::make_shared<video::native_window::Windows>(nullptr);
  // How the program ends for a restart into an update once the new process
  // runs (desktop::updater::restart); its owner sets it while its desktop
  // services run. Empty: the updater's default.
  std::function<void()> restart_exit;
  // Last, so that the threads end before the links they use.
  SessionThreads sessions;
};

// The quit's wait for every session of the engines: each kind joined, and
// the transfers' partial files written, the latter at most until `deadline`.
void join_sessions(Engines& engines, std::chrono::steady_clock::time_point deadline);

// The handles of this state: the ones its owner attached to it. A state no
// owner attached is a fault, which stops a debug build; otherwise (and in
// a process that made sets on demand) a set is made on the first call and
// kept until the state's record or the UI runtime ends. UI thread only: a
// debug build stops a call from another thread while any state has its
// engines.
[[nodiscard]] Engines& engines(const state::AppState& state);

// Whether engines() makes a set for a state no owner attached instead of
// stopping: the test binaries', whose states are made without the program.
void make_engines_on_demand(bool on);

// Attaches `engines` to `state` while it lives, and keeps them (the program's owner).
class EnginesAttached {
 public:
  EnginesAttached(const state::AppState& state, std::shared_ptr<Engines> engines);
  ~EnginesAttached();
  EnginesAttached(const EnginesAttached&) = delete;
  EnginesAttached& operator=(const EnginesAttached&) = delete;

 private:
  const void* record_;
  std::shared_ptr<Engines> engines_;
};

}  // namespace kestrune::engine_control
