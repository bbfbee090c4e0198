// Presence churn on a large server, without a window: members 1,000 to
// 100,000, all online, the member panel open or collapsed beside the channel
// column, and 200 presence pushes (status changes, members going offline and
// coming back) routed as the socket loop routes them, each followed by the
// render it causes. What a push costs the UI thread, in the optimised build:
// at 100 pushes a second, a push of 500 us takes 5 % of a core (the goal at
// 100,000 with the panel open).
//
//   build/bench/bench/presence_churn_bench [--benchmark_filter=Churn/100000]
//
// Counters: s_per_push (the UI thread's CPU time per push and its render),
// renders and edits per push.
//
// Measured on the shared build machine, loaded (Release, taskset -c 0,1; CPU
// per push, and the share of a core at 100 pushes a second):
//                          before                after
//   panel open   1,000     0.70 ms   (7 %)       0.059 ms (0.6 %)
//               10,000     2.35 ms  (23 %)       0.061 ms (0.6 %)
//              100,000    32.0  ms (320 %)       0.068 ms (0.7 %)
//   collapsed  100,000     7.39 ms  (74 %)       0.006 ms (0.06 %)
// Before, every push walked the member list in its handler, in the lookups'
// checks and in the channel column's voice members, and the open panel laid
// every member out again; now a push renders the list and its one row.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "components/channels/channel_panel.hpp"
#include "components/members/users_panel.hpp"
#include "events/route.hpp"
#include "rt/runtime.hpp"
#include "server_seed.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"

namespace models = kestrune::models;
namespace ui = kestrune::ui;

namespace {

constexpr int kRoles = 10;
constexpr int kPushes = 200;
constexpr int kVoiceChannels = 5;

void seed(const kestrune::state::AppState& s, int count, bool collapsed) {
  kestrune::bench::seed_active_server(s, models::AuthResponse{"tok", "u0", "member-0", "member"},
                                      {"send_messages"});
  s->server.server_data_loaded.set(true);
  s->prefs.group_members_by_role.set(true);
  s->prefs.users_panel_collapsed.set(collapsed);
  std::vector<models::Channel> channels;
  for (int i = 0; i < 20 + kVoiceChannels; ++i) {
    models::Channel c;
    c.id = fmt::format("c{}", i);
    c.name = fmt::format("channel-{}", i);
    c.kind = i < 20 ? "text" : "voice";
    c.position = i;
    channels.push_back(std::move(c));
  }
  s->chat.channels.set(std::move(channels));
  s->members.roles.set(kestrune::bench::numbered_roles(kRoles, "Role"));
  auto users = kestrune::bench::numbered_members(
      count, [](int i) -> std::vector<std::string> { return {fmt::format("r{}", i % (kRoles + 2))}; });
  for (std::size_t i = 0; i < users.size(); ++i) {
    auto& u = users[i];
    u.online = true;
    u.status = "online";
    u.has_avatar = true;
    // A few in voice, as on a real server.
    if (i % 1000 == 1) u.voice_channel_id = fmt::format("c{}", 20 + i % kVoiceChannels);
  }
  s->members.online_users.set(std::move(users));
}

// The push of step `i`: mostly status changes, some members going offline
// and, two steps later, coming back; spread over the whole list.
std::string push_of(int i, int count) {
  static const char* const kStatuses[] = {"away", "busy", "online"};
  const int back = i % 4 == 3 ? i - 2 : i;
  const int who = static_cast<int>((static_cast<long long>(back) * 7919 + 3) % count);
  nlohmann::json frame{{"user_id", fmt::format("u{}", who)}};
  if (i % 4 == 1) {
    frame["event"] = "user_offline";
  } else if (i % 4 == 3) {
    frame["event"] = "user_online";
    frame["username"] = fmt::format("member-{}", who);
    frame["role"] = "member";
  } else {
    frame["event"] = "user_presence_updated";
    frame["status"] = kStatuses[i / 2 % 3];
  }
  return frame.dump();
}

// range(0): members; range(1): 0 the member panel open, 1 collapsed.
void Churn(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  const int count = static_cast<int>(state.range(0));
  const bool collapsed = state.range(1) != 0;
  std::vector<std::string> pushes;
  for (int i = 0; i < kPushes; ++i) pushes.push_back(push_of(i, count));
  double renders = 0, edits = 0;
  for (auto _ : state) {
    state.PauseTiming();  // only the pushes are timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    std::optional<kestrune::state::AppState> held;
    {
      ui::Scope::Enter root(dom->runtime().root_scope());
      held.emplace(kestrune::state::AppState::create(false));
    }
    const auto& s = *held;
    const auto attached_engines = kestrune::testing::own_engines(s);
    seed(s, count, collapsed);
    dom->mount(ui::html::fragment(ui::component(kestrune::components::members::UsersPanel, s),
                                  ui::component(kestrune::components::channels::ChannelPanel, s)));
    // The first push after the load makes the list's index; the pushes
    // measured are those after it.
    kestrune::events::route_text(push_of(0, count), "srv", s);
    dom->settle();
    dom->reset_edit_count();
    const auto renders_before = dom->renderer().stats().renders;
    state.ResumeTiming();
    for (const auto& push : pushes) {
      kestrune::events::route_text(push, "srv", s);
      dom->settle();
    }
    state.PauseTiming();
    renders = static_cast<double>(dom->renderer().stats().renders - renders_before) / kPushes;
    edits = static_cast<double>(dom->edit_count()) / kPushes;
    held.reset();
    dom.reset();
    state.ResumeTiming();
  }
  state.counters["s_per_push"] = benchmark::Counter(
      kPushes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["renders"] = renders;
  state.counters["edits"] = edits;
}

}  // namespace

BENCHMARK(Churn)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
