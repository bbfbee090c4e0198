#pragma once
// The engines' handles of one application state: what the control layer
// shares with engine threads and the event router while it drives them. The
// state's record keeps them (AppStateRecord::engines) without knowing their
// type, so the records never see an engine's header.
//
//   control::engines(state).transfers.sessions().deliver(id, frame);

#include <map>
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

struct Engines {
  AudioLinks audio;
  CallLinks call;
  std::map<std::string, ViewerLinks> viewers;  // by producer id
  std::optional<ListenLinks> listen;
  OwnShareLinks own_share;
  transfers::Running transfers;
};

// This state's handles, made on the first call; UI thread only.
[[nodiscard]] Engines& engines(const state::AppState& state);

}  // namespace kestrune::control
