// Soak: bursts of 10,000 push events from the fake chat server through the
// open server's real event socket into the state. Reports the events applied
// per second, the heap in use before, at the peak of and after each burst
// (mallinfo2), and the process's peak and current resident size (VmHWM,
// VmRSS). After a burst the open channel's message list is emptied as
// opening another channel does; the heap must then come back to its baseline.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"
#include "support/event_frames.hpp"
#include "support/fake_server.hpp"
#include "support/own_engines.hpp"
#include "support/server_data.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"
#include "ui/headless.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestrune;
using namespace kestrune::testing;
using Json = nlohmann::json;

constexpr int kEvents = 10'000;
constexpr int kKinds = 5;  // one message and four changes to it per round

double status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size()));
  }
  return 0;
}

double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

// The i-th event of a burst: every round adds a message and then reacts to
// it, takes the reaction back, edits it and changes a member's presence.
std::string event(int i) {
  const std::string id = "m" + std::to_string(i / kKinds);
  switch (i % kKinds) {
    case 0:
      return event_frame("new_message", {{"id", id},
                                         {"channel_id", "c1"},
                                         {"author_id", "u1"},
                                         {"author_name", "ann"},
                                         {"content", "message number " + std::to_string(i)},
                                         {"created_at", "2024-01-01 10:00:00"}});
    case 1:
      return event_frame("reaction_added",
                         {{"message_id", id}, {"channel_id", "c1"}, {"emoji", "+1"}, {"user_id", "u2"}});
    case 2:
      return event_frame("reaction_removed",
                         {{"message_id", id}, {"channel_id", "c1"}, {"emoji", "+1"}, {"user_id", "u2"}});
    case 3:
      return event_frame("message_edited",
                         {{"id", id}, {"channel_id", "c1"}, {"content", "edited " + std::to_string(i)}});
    default:
      return event_frame("user_presence_updated", {{"user_id", "u2"}, {"status", i % 2 ? "busy" : "online"}});
  }
}

// A signed-in open server on the fake chat server, connected.
class ConnectedServer {
 public:
  ConnectedServer() {
    tls::reload_registry();
    tls::registry()->plain_http.insert(server_.address());
    ServerData data;
    data.channels = {server_channel("c1", "text")};
    data.users = {server_user("me"), server_user("u1"), server_user("u2")};
    data.serve(server_, "me");
    server_.websocket("/ws");
    models::ServerEntry saved;
    saved.address = server_.address();
    saved.auth = models::AuthResponse{"tok", "me", "Me", "member"};
    saved.last_channel = "c1";
    state_->server.servers.set({saved});
    state_->server.active_server.set(saved.address);
    session::sync_connections(state_);
    connected_ = rt::run_ui_until(
        [&] { return socket().has_value() && state_->server.server_data_loaded.peek(); }, 30s);
  }

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] const state::AppState& state() const { return state_; }
  // Requests the fake server has recorded (its record lives in this process too).
  [[nodiscard]] std::size_t server_requests() const { return server_.requests().size(); }
  [[nodiscard]] std::optional<ConnectionId> socket() const {
    for (const auto& c : server_.connections())
      if (c.open) return c.id;
    return std::nullopt;
  }

  // Pushes one burst and pumps the UI until its last event is applied.
  // Returns false when that took unreasonably long.
  bool burst(double& peak_heap) {
    const auto id = *socket();
    for (int i = 0; i < kEvents; ++i) server_.send_text(id, event(i));
    const std::string last = "m" + std::to_string((kEvents - 1) / kKinds);
    return rt::run_ui_until(
        [&] {
          peak_heap = std::max(peak_heap, heap_in_use());
          const auto& messages = state_->chat.messages.peek();
          return !messages.empty() && messages.back().id == last &&
                 messages.back().content.starts_with("edited") &&
                 messages.size() == static_cast<std::size_t>(kEvents / kKinds);
        },
        120s);
  }

 private:
  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{2, 1}};
  ui::HeadlessDom dom_;
  state::AppState state_ = state::AppState::create(true);
  const kestrune::engine_control::EnginesAttached attached_engines_ = kestrune::testing::own_engines(state_);
  FakeServer server_{[] {
    FakeServer::Options o;
    o.transport = Transport::Plain;
    return o;
  }()};
  bool connected_ = false;
};

void BM_PushedEventsIntoTheState(benchmark::State& bench) {
  ConnectedServer server;
  if (!server.connected()) {
    bench.SkipWithError("the client did not connect to the fake server");
    return;
  }
  malloc_trim(0);
  const double baseline = heap_in_use();
  double peak = baseline;
  double seconds = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    if (!server.burst(peak)) {
      bench.SkipWithError("a burst was not applied in time");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench.PauseTiming();
    server.state()->chat.messages.set({});  // as opening another channel does
    rt::run_ui_until([] { return false; }, 100ms);
    bench.ResumeTiming();
  }
  // Every message that arrived in view is marked read 2 s later by a task of
  // its own; those tasks belong to the burst, so they end before the count.
  rt::run_ui_until([] { return false; }, 3s);
  malloc_trim(0);
  const double after = heap_in_use();
  bench.counters["events_per_s"] =
      static_cast<double>(kEvents) * static_cast<double>(bench.iterations()) / seconds;
  bench.counters["heap_baseline_kB"] = baseline / 1024;
  bench.counters["heap_peak_kB"] = peak / 1024;
  bench.counters["heap_after_kB"] = after / 1024;
  bench.counters["heap_growth_kB"] = (after - baseline) / 1024;
  bench.counters["server_requests"] = static_cast<double>(server.server_requests());
  bench.counters["VmHWM_kB"] = status_kb("VmHWM:");
  bench.counters["VmRSS_kB"] = status_kb("VmRSS:");
}
// One burst and ten: a leak grows with the number of bursts, retained
// buffer capacity does not.
BENCHMARK(BM_PushedEventsIntoTheState)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushedEventsIntoTheState)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushedEventsIntoTheState)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
