// The channel column of a large server: the panel's first render and a
// render after one channel turns unread, with a tenth of the channels'
// count in categories, every fifth channel a voice channel and a few
// hundred members in voice (goal: 5,000 channels open in well under 100 ms
// in the optimised build, and a re-render costs what the rows in view cost).
//
//   build/release/bench/channel_panel_bench [--benchmark_filter=Open/5000]
//
// Counters: rows (channel rows built), rss_before_mb and rss_open_mb
// (resident memory before and after the first render, the last iteration's).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/channels/channel_panel.hpp"
#include "rt/runtime.hpp"
#include "server_seed.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace models = kestrune::models;
namespace ui = kestrune::ui;

namespace {

constexpr int kMembers = 2000;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// `count` channels "ch<n>", the first tenth of every ten uncategorised, the
// rest spread over count / 10 categories; members "u<n>", every tenth in one
// of the voice channels.
void seed(const kestrune::state::AppState& s, int count) {
  models::AuthResponse auth;
  auth.token = "tok";
  auth.user_id = "u0";
  auth.role = "admin";
  kestrune::bench::seed_active_server(s, auth, {});
  const int categories = count / 10;
  std::vector<models::Category> groups;
  for (int i = 0; i < categories; ++i) {
    models::Category c;
    c.id = fmt::format("k{}", i);
    c.name = fmt::format("Category {}", i);
    c.position = i;
    groups.push_back(std::move(c));
  }
  std::vector<models::Channel> channels;
  std::vector<std::string> voice;
  for (int i = 0; i < count; ++i) {
    models::Channel c;
    c.id = fmt::format("ch{}", i);
    c.name = fmt::format("channel-{}", i);
    c.kind = i % 5 == 4 ? "voice" : "text";
    if (i % 10 != 0 && categories > 0) c.category_id = fmt::format("k{}", (i * 7) % categories);
    c.position = i;
    if (c.kind == "voice") voice.push_back(c.id);
    channels.push_back(std::move(c));
  }
  auto members = kestrune::bench::numbered_members(kMembers, [](int) { return std::vector<std::string>{}; });
  for (std::size_t i = 0; i < members.size(); i += 10) members[i].voice_channel_id = voice[i % voice.size()];
  s->chat.categories.set(std::move(groups));
  s->chat.channels.set(std::move(channels));
  s->members.online_users.set(std::move(members));
  s->server.server_data_loaded.set(true);
}

struct Open {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  kestrune::rt::Runtime runtime{kestrune::rt::RuntimeOptions{1, 1}};
};

// arg: the number of channels.
void PanelOpen(benchmark::State& state) {
  Open env;
  for (auto _ : state) {
    state.PauseTiming();  // only the first render is timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    auto s = kestrune::state::AppState::create(false);
    const auto attached_engines = kestrune::testing::own_engines(s);
    seed(s, static_cast<int>(state.range(0)));
    const double before = resident_mib();
    state.ResumeTiming();
    dom->mount(ui::component(kestrune::components::channels::ChannelPanel, s));
    state.PauseTiming();
    state.counters["rows"] = static_cast<double>(dom->find_all(ui::by_class("channel-btn")).size());
    state.counters["rss_before_mb"] = before;
    state.counters["rss_open_mb"] = resident_mib();
    dom.reset();
    state.ResumeTiming();
  }
}

// arg: the number of channels. Times the render after a channel turns unread.
void PanelRerender(benchmark::State& state) {
  Open env;
  auto dom = std::make_unique<ui::HeadlessDom>();
  auto s = kestrune::state::AppState::create(false);
  const auto attached_engines = kestrune::testing::own_engines(s);
  seed(s, static_cast<int>(state.range(0)));
  dom->mount(ui::component(kestrune::components::channels::ChannelPanel, s));
  int n = 0;
  for (auto _ : state) {
    s->chat.unread_channels.set({fmt::format("ch{}", n++ % 10)});
    dom->settle();
  }
  dom.reset();
}

}  // namespace

BENCHMARK(PanelOpen)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PanelRerender)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
