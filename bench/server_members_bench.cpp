// The server settings' Members tab on a server with 5,000 members: its first
// render, one search keystroke to the updated page, and the scroll bar
// dragged to the middle of the list (goals: 100 ms, 16 ms and 16 ms in the
// optimised build).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/settings/server_members.hpp"
#include "rt/runtime.hpp"
#include "server_seed.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace settings = kestrune::components::settings;
namespace models = kestrune::models;
namespace ui = kestrune::ui;

namespace {

constexpr int kMembers = 5000;
constexpr int kRoles = 10;

void seed(const kestrune::state::AppState& s) {
  models::AuthResponse auth;
  auth.token = "t";
  auth.user_id = "u0";
  auth.username = "member-0";
  auth.role = "admin";
  kestrune::bench::seed_active_server(s, auth, {"manage_members"});
  s->members.roles.set(kestrune::bench::numbered_roles(kRoles, "Role"));
  s->members.online_users.set(kestrune::bench::numbered_members(
      kMembers,
      [](int i) -> std::vector<std::string> {
        return {fmt::format("r{}", i % kRoles), fmt::format("r{}", (i + 3) % kRoles)};
      },
      97));
}

// arg 0: the first render; after it, arg 1: the keystroke "7" in the search
// box; arg 2: the page's report of the list scrolled to its middle.
void MembersTab(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  for (auto _ : state) {
    state.PauseTiming();  // only the render is timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    auto s = kestrune::state::AppState::create(false);
    const auto attached_engines = kestrune::testing::own_engines(s);
    seed(s);
    const auto tab = [&] { return ui::component(settings::MembersTab, settings::MembersTabProps{s, true}); };
    if (state.range(0) != 0) dom->mount(tab());
    dom->reset_edit_count();
    state.ResumeTiming();
    if (state.range(0) == 0) {
      dom->mount(tab());
    } else if (state.range(0) == 1) {
      dom->input(dom->get(ui::by_attr("placeholder", "Search members")), "7");
    } else {
      dom->fire(dom->get(ui::by_class("ss-member-list")), ui::EventKind::scroll,
                {.scroll_top = 170000, .scroll_height = 345000, .client_height = 800});
      dom->settle();
    }
    state.PauseTiming();
    state.counters["edits"] = static_cast<double>(dom->edit_count());
    state.counters["rows"] = static_cast<double>(dom->find_all(ui::by_class("ss-member")).size());
    dom.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(MembersTab)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
