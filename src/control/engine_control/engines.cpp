#include "engine_control/engines.hpp"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "rt/sequence_check.hpp"
#include "screenshare/send_session.hpp"
#include "state/app_state.hpp"
#include "ui/reactive.hpp"

namespace kestrune::engine_control {

namespace {

// The handles of each state, found by its record. A record that ended takes
// its entry with it on the next look-up (its address may be reused).
struct Attached {
  std::weak_ptr<const state::AppStateRecord> record;
  const void* address;
  std::weak_ptr<Engines> engines;
  std::shared_ptr<Engines> kept;  // made here without a UI runtime to keep them
};
std::vector<Attached> attached_engines;
// The table and the links it hands out are the UI thread's; a control action
// called from a session or worker thread stops here in debug builds. An empty
// table belongs to nobody, so a test may make its state on another thread.
rt::SequenceCheck ui_thread_only;

const base::log::Logger engines_log("control");

bool on_demand = false;

void forget_ended() {
  std::erase_if(attached_engines,
                [](const Attached& a) { return a.record.expired() || a.engines.expired(); });
  if (attached_engines.empty()) ui_thread_only.detach();
}

void attach(Attached entry, const char* what) {
  attached_engines.push_back(std::move(entry));
  ui_thread_only.check(what);  // binds again when the table was empty
}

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
  ui_thread_only.check("engine_control::engines");
  forget_ended();
  const void* address = &*state;
  for (const auto& a : attached_engines)
    if (a.address == address) return *a.engines.lock();
  if (!on_demand) {
    engines_log.error("engines: a state that no owner attached its engines to");
#ifndef NDEBUG
    std::abort();
#endif
  }
  // Kept by the UI runtime's root scope, where the state's signals live, so
  // that they end with them rather than outlive the runtime.
  auto made = std::make_shared<Engines>();
  Attached entry{state->weak_from_this(), address, made, nullptr};
  if (auto* ui_runtime = ui::Runtime::current_or_null())
    ui_runtime->root_scope().own(made);
  else
    entry.kept = made;
  attach(std::move(entry), "engine_control::engines");
  return *made;
}

void make_engines_on_demand(bool on) { on_demand = on; }

EnginesAttached::EnginesAttached(const state::AppState& state, std::shared_ptr<Engines> engines)
    : record_(&*state), engines_(std::move(engines)) {
  ui_thread_only.check("engine_control::EnginesAttached");
  forget_ended();
  std::erase_if(attached_engines, [this](const Attached& a) { return a.address == record_; });
  attach({state->weak_from_this(), record_, engines_, nullptr}, "engine_control::EnginesAttached");
}

EnginesAttached::~EnginesAttached() {
  ui_thread_only.check("engine_control::EnginesAttached");
  std::erase_if(attached_engines, [this](const Attached& a) { return a.address == record_; });
  if (attached_engines.empty()) ui_thread_only.detach();
}

}  // namespace kestrune::engine_control
