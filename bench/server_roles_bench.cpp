// The server settings' Roles tab on a server with many roles: the tab's first
// render (goal: 10,000 roles open in 100 ms in the optimised build), and the
// memory of the process before the tab opens, once it is open and after a
// few clicks and a drag (goal: flat, a few megabytes at most).
//
//   build/bench/bench/server_roles_bench [--benchmark_filter=RolesTab/10000]
//
// Counters: rows (role items built), rss_before_mb, rss_open_mb and
// rss_clicks_mb (resident memory at each point, the last iteration's).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/settings/server_roles.hpp"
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

constexpr int kMembers = 2000;

// The process's resident memory in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Signed out of the server (no token): a drop reorders the state's list and
// sends nothing, so the bench needs no server.
void seed(const kestrune::state::AppState& s, int roles_count) {
  kestrune::bench::seed_active_server(s, std::nullopt, {"manage_roles", "manage_members"});
  s->members.roles.set(
      kestrune::bench::numbered_roles(roles_count, "Role number", {"send_messages", "pin_messages"}));
  s->members.online_users.set(
      kestrune::bench::numbered_members(kMembers, [roles_count](int i) -> std::vector<std::string> {
        return {fmt::format("r{}", i % roles_count), fmt::format("r{}", (i * 7) % roles_count)};
      }));
}

ui::NodeId item(const ui::HeadlessDom& dom, std::size_t n) {
  return dom.find_all(ui::by_class("ss-role-item")).at(n);
}

// Three roles picked, then the fourth item dragged above the first.
void click_and_drag(ui::HeadlessDom& dom) {
  for (std::size_t n : {1, 2, 3}) {
    dom.click(item(dom, n));
    dom.settle();
  }
  dom.fire(item(dom, 4), ui::EventKind::mousedown, {.client_x = 10, .client_y = 150, .button = 0});
  dom.fire(dom.get(ui::by_class("ss-role-list")), ui::EventKind::mousemove,
           {.client_x = 10, .client_y = 100});
  dom.settle();
  dom.fire(item(dom, 0), ui::EventKind::mousemove, {.client_x = 10, .client_y = 10, .element_y = 5});
  dom.settle();
  dom.fire(item(dom, 0), ui::EventKind::mouseup);
  dom.settle();
}

// arg: the number of roles.
void RolesTab(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  for (auto _ : state) {
    state.PauseTiming();  // only the first render is timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    auto s = kestrune::state::AppState::create(false);
    const auto attached_engines = kestrune::testing::own_engines(s);
    seed(s, static_cast<int>(state.range(0)));
    const double before = resident_mib();
    state.ResumeTiming();
    dom->mount(ui::component(settings::RolesTab, s));
    state.PauseTiming();
    const double open = resident_mib();
    state.counters["rows"] = static_cast<double>(dom->find_all(ui::by_class("ss-role-item")).size());
    click_and_drag(*dom);
    state.counters["rss_before_mb"] = before;
    state.counters["rss_open_mb"] = open;
    state.counters["rss_clicks_mb"] = resident_mib();
    dom.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(RolesTab)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
