#include "engine_control/engines.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "screenshare/send_session.hpp"
#include "state/app_state.hpp"

namespace kestrune::engine_control {

namespace {

const base::log::Logger engines_log("control");

}  // namespace

Starters engine_starters(Engines& engines, std::shared_ptr<screenshare::gpu::VideoComponent> video) {
  return {.voice = {},
          .viewer = viewer_engine_starter(engines.sessions.viewers, video, engines.windows),
          .share = [&threads = engines.sessions.shares, video,
                    windows = engines.windows](screenshare::send::SendInputs inputs) {
            return screenshare::send::spawn_screenshare_send(
                threads, std::move(inputs), screenshare::send::SendWorkers::standard(video, windows));
          }};
}

void join_sessions(Engines& engines, std::chrono::steady_clock::time_point deadline) {
  engines.sessions.voice.join_all();
  engines.sessions.viewers.join_all();
  engines.sessions.listening.join_all();
  engines.sessions.mic_tests.join_all();
  engines.sessions.shares.join_all();
  transfers::join_sessions(engines.transfers.threads(), deadline);
}

Engines& engines(const state::AppState& state) {
  auto* attached = static_cast<Engines*>(state->engines);
  if (!attached) {
    engines_log.error("engines: a state that no owner attached its engines to");
    std::abort();
  }
  attached->ui_thread.check("engine_control::engines");
  return *attached;
}

EnginesAttached::EnginesAttached(const state::AppState& state, std::shared_ptr<Engines> engines)
    : record_(state->weak_from_this()), engines_(std::move(engines)) {
  if (auto* before = static_cast<Engines*>(state->engines))
    before->ui_thread.check("engine_control::EnginesAttached");
  engines_->ui_thread.detach();
  engines_->ui_thread.check("engine_control::EnginesAttached");
  state->engines = engines_.get();
}

EnginesAttached::~EnginesAttached() {
  engines_->ui_thread.check("engine_control::EnginesAttached");
  if (const auto record = record_.lock(); record && record->engines == engines_.get())
    record->engines = nullptr;
}

}  // namespace kestrune::engine_control
