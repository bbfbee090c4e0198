#pragma once
// The engines' handles of one application state: what the control layer
// shares with engine threads and the event router while it drives them, and
// what starts the engines' sessions. The program's owner (app::Program) makes
// them and attaches them to its state, which carries them opaquely: each
// state reaches its own set, and no table of the process stands between.
//
//   engine_control::engines(state).transfers.sessions().deliver(id, frame);

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/notify.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/share_sources.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/transfer_engine.hpp"
#include "engine_control/voice_call.hpp"
#include "rt/sequence_check.hpp"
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

struct Engines : state::Attachment {
  Engines() = default;
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;
  ~Engines() = default;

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
  // Where the desktop notifications are posted: the worker's queue while
  // the owner's notifier runs (it fills the slot and empties it at its end);
  // without one, requests are dropped.
  desktop::notify::WorkerSlot notices;
  // How the program ends for a restart into an update once the new process
  // runs (desktop::updater::restart); its owner sets it while its desktop
  // services run. Empty: no restart can be made.
  std::function<void()> restart_exit;
  // The links are the UI thread's: bound to the thread that attaches them,
  // a debug build stops a look-up from any other.
  rt::SequenceCheck ui_thread;
  // Last, so that the threads end before the links they use.
  SessionThreads sessions;
};

// The quit's wait for every session of the engines: each kind joined, and
// the transfers' partial files written, the latter at most until `deadline`.
void join_sessions(Engines& engines, std::chrono::steady_clock::time_point deadline);

// The handles of this state: the ones its owner attached to it. A state no
// owner attached has none, and reaching them is a fault that ends the
// process (logged first). UI thread only: a debug build stops a call from
// another thread than the one that attached them.
[[nodiscard]] Engines& engines(const state::AppState& state);

// Attaches `engines` to `state` while it lives, and keeps them (the
// program's owner; a test's fixture). Attaching again replaces the set
// before, on that set's thread; the end detaches them, and the state has
// none until the next. It does not keep the state: a state that ends first
// takes its attachment with it.
class EnginesAttached {
 public:
  EnginesAttached(const state::AppState& state, std::shared_ptr<Engines> engines);
  ~EnginesAttached();
  EnginesAttached(const EnginesAttached&) = delete;
  EnginesAttached& operator=(const EnginesAttached&) = delete;

  [[nodiscard]] Engines& engines() const { return *engines_; }

 private:
  std::weak_ptr<state::AppStateRecord> record_;
  std::shared_ptr<Engines> engines_;
};

}  // namespace kestrune::engine_control
