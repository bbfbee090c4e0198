// The member list at the window's edge on a server of 1,000, 10,000 and
// 100,000 members, each with an avatar: its first render, the scroll bar
// dragged to the middle, and one member coming online (goal: the first
// render within 150 ms at 100,000 in the optimised build).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/members/users_panel.hpp"
#include "rt/runtime.hpp"
#include "server_seed.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace members = kestrune::components::members;
namespace models = kestrune::models;
namespace ui = kestrune::ui;

namespace {

constexpr int kRoles = 10;
constexpr double kRow = 40;

void seed(const kestrune::state::AppState& s, int count) {
  kestrune::bench::seed_active_server(s, std::nullopt, {});
  s->server.server_data_loaded.set(true);
  s->prefs.group_members_by_role.set(true);
  s->members.roles.set(kestrune::bench::numbered_roles(kRoles, "Role"));
  auto users = kestrune::bench::numbered_members(
      count, [](int i) -> std::vector<std::string> { return {fmt::format("r{}", i % (kRoles + 2))}; });
  for (auto& u : users) {
    u.has_avatar = true;
    u.status = "online";
  }
  s->members.online_users.set(std::move(users));
}

// range(0): members; range(1): 0 the first render, 1 the page's report of
// the list scrolled to its middle, 2 a member coming online.
void UsersPanel(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  const int count = static_cast<int>(state.range(0));
  const auto step = state.range(1);
  for (auto _ : state) {
    state.PauseTiming();  // only the render is timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    auto s = kestrune::state::AppState::create(false);
    const auto attached_engines = kestrune::testing::own_engines(s);
    seed(s, count);
    const auto panel = [&] { return ui::component(members::UsersPanel, s); };
    if (step != 0) dom->mount(panel());
    dom->reset_edit_count();
    state.ResumeTiming();
    if (step == 0) {
      dom->mount(panel());
    } else if (step == 1) {
      dom->fire(dom->get(ui::by_class("users-list")), ui::EventKind::scroll,
                {.scroll_top = count / 2 * kRow, .scroll_height = count * kRow, .client_height = 800});
      dom->settle();
    } else {
      s->members.online_users.update([](std::vector<models::OnlineUser>& all) { all[1].online = true; });
      dom->settle();
    }
    state.PauseTiming();
    state.counters["edits"] = static_cast<double>(dom->edit_count());
    state.counters["rows"] = static_cast<double>(dom->find_all(ui::by_class("user-entry")).size());
    state.counters["images"] = static_cast<double>(dom->find_all(ui::by_tag("img")).size());
    dom.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(UsersPanel)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
