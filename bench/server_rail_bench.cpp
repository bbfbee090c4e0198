// The server rail with many saved servers whose activity records are large
// (every member of each server with a presence and a profile): a render of
// the rail after one member's presence changes, as a presence push causes
// (goal: the cost of the buttons, not of the records).
//
//   build/release/bench/server_rail_bench [--benchmark_filter=RailRerender/20000]
//
// Arg: the members of each of the 30 servers.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/rail/server_rail.hpp"
#include "models/server_entry.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace ui = kestrune::ui;
using kestrune::state::server_activity::ServerActivity;

namespace {

constexpr int kServers = 30;

void seed(const kestrune::state::AppState& s, int members) {
  std::vector<kestrune::models::ServerEntry> servers;
  std::map<std::string, ServerActivity> activity;
  for (int n = 0; n < kServers; ++n) {
    kestrune::models::ServerEntry entry;
    entry.address = fmt::format("server-{}.example:443", n);
    servers.push_back(entry);
    ServerActivity record;
    record.voice_channels["v"] = {"Lounge", 0};
    for (int i = 0; i < members; ++i) {
      const std::string id = fmt::format("u{}", i);
      record.statuses[id] = "online";
      record.members[id] = {fmt::format("member-{}", i), i % 2 == 0};
      if (i % 50 == 0) record.in_voice[id] = "v";
    }
    activity.emplace(entry.address, std::move(record));
  }
  s->server.servers.set(std::move(servers));
  s->server.server_activity.set(std::move(activity));
}

void RailRerender(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  auto dom = std::make_unique<ui::HeadlessDom>();
  auto s = kestrune::state::AppState::create(false);
  const auto attached_engines = kestrune::testing::own_engines(s);
  seed(s, static_cast<int>(state.range(0)));
  dom->mount(ui::component(kestrune::components::rail::ServerRail, s));
  const std::string first = s->server.servers.peek().front().address;
  int n = 0;
  for (auto _ : state) {
    s->server.server_activity.update(
        [&](auto& all) { all[first].statuses["u1"] = n++ % 2 == 0 ? "away" : "online"; });
    dom->settle();
  }
  state.counters["buttons"] = static_cast<double>(dom->find_all(ui::by_class("server-btn")).size());
  dom.reset();
}

}  // namespace

BENCHMARK(RailRerender)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
