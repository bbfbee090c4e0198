#pragma once
// The engines' handles of one application state: what the control layer
// shares with engine threads and the event router while it drives them, and
// what starts the engines' sessions. The program's owner (app::Program) makes
// them and attaches them to its state; the records never hold them.
//
//   control::engines(state).transfers.sessions().deliver(id, frame);

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "control/audio.hpp"
#include "control/listen_along.hpp"
#include "control/own_share.hpp"
#include "control/stream_viewers.hpp"
#include "control/transfer_engine.hpp"
#include "control/voice_call.hpp"
#include "state/handle.hpp"

namespace kestrune::control {

// What starts each engine's sessions. An empty voice starter starts the voice
// engine's own session; with no viewer starter a viewer ends at once and the
// notice line says that viewing is not available.
struct Starters {
  SessionStarter voice;
  ViewerStarter viewer;
};

// The engines themselves: a voice session thread per call and the screen-share viewer engine.
[[nodiscard]] Starters engine_starters();

struct Engines {
  Starters starters;
  AudioLinks audio;
  CallLinks call;
  std::map<std::string, ViewerLinks> viewers;  // by producer id
  std::optional<ListenLinks> listen;
  OwnShareLinks own_share;
  transfers::Running transfers;
};

// The handles of this state: the ones attached to it, else a set made on the
// first call and kept until the state's record or the UI runtime ends (a
// state a test made without the program's owner). UI thread only.
[[nodiscard]] Engines& engines(const state::AppState& state);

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

}  // namespace kestrune::control
