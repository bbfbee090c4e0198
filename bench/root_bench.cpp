// The root component's first render with three saved servers, their restore
// included, beside the web view's own cost of getting a page ready:
//   - C++: from the start of App's first render to the end of the effects
//     that run right after it (the restore, every hook, the first effect
//     runs), headless and in the real window;
//   - page: from the mount to the second animation frame after it, when the
//     frame has been laid out and painted;
//   - the window's page ready (window start to the page's ready report) and a
//     bare GTK + WebKitGTK window's, the yardstick of bench/startup_bench.cpp.
// Median of 7 each. The three servers are seeded test servers in this process.
// Run under a display, from the optimised tree: `make bench`, then
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench/root_bench
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/page.hpp"
#include "webview/window.hpp"

namespace ts = kestrune::testing::test_server;
namespace ui = kestrune::ui;
namespace webview = kestrune::webview;
namespace rt = kestrune::rt;
namespace app = kestrune::app;
using kestrune::testing::ChildProcess;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 7;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// App, with the time of its first render's start and of the end of the
// effects that follow it: a sibling after App registers its effect last.
struct Timing {
  Clock::time_point render_start{};
  Clock::time_point effects_done{};
};
using TimingRef = std::shared_ptr<Timing>;

ui::Element Marker(const TimingRef& t) {
  ui::use_effect(
      [t] {
        if (t->effects_done == Clock::time_point{}) t->effects_done = Clock::now();
      },
      true);
  return ui::none();
}
struct TimedProps {
  TimingRef timing;
  std::shared_ptr<const app::Shell> shell;
  bool operator==(const TimedProps&) const = default;
};
ui::Element Timed(const TimedProps& p) {
  if (p.timing->render_start == Clock::time_point{}) p.timing->render_start = Clock::now();
  return ui::fragment(ui::component(app::App, app::AppProps{p.shell}), ui::component(Marker, p.timing));
}

// Three saved servers, signed in, each a seeded test server.
void save_servers(const TempDir& dir, const std::vector<std::unique_ptr<ts::TestServer>>& servers) {
  std::ofstream out(dir / "servers.json");
  out << "[";
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& s = *servers[i];
    const std::string me = s.user_id("tester");
    out << (i ? "," : "") << R"({"address":")" << s.address() << R"(","auth":{"token":")" << s.token_for(me)
        << R"(","user_id":")" << me << R"(","username":"tester","role":"admin"}})";
  }
  out << "]";
}

rt::Task<kestrune::Result<ui::Json>> painted() {
  co_return co_await ui::eval(
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;")
      .result();
}

std::shared_ptr<app::Shell> quiet_shell(std::shared_ptr<app::Shell> shell) {
  shell->setup_tray = [] {};
  return shell;
}

double bare_ready_ms() {
  const auto start = Clock::now();
  ChildProcess p({KESTRUNE_BARE_WEBVIEW});
  if (!p.wait_for_output("ready", 60s)) return -1;
  const double t = ms(Clock::now() - start);
  ::kill(p.pid(), SIGTERM);
  (void)p.wait_exit(10s);
  return t;
}

}  // namespace

int main() {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "root_bench: needs a display (run it under xvfb-run)\n");
    return 1;
  }
  std::vector<std::unique_ptr<ts::TestServer>> servers;
  for (int i = 0; i < 3; ++i) {
    ts::Options o;
    o.plain = true;
    o.seed.seed = static_cast<std::uint64_t>(i + 1);
    servers.push_back(std::make_unique<ts::TestServer>(o));
  }

  std::vector<double> headless_cpp, window_cpp, page, window_ready, bare;
  for (int run = 0; run < kRuns; ++run) {
    TempDir dir;
    ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
    save_servers(dir, servers);
    rt::Runtime runtime;
    {
      ui::HeadlessDom dom;
      auto timing = std::make_shared<Timing>();
      dom.mount(ui::component(Timed, TimedProps{timing, quiet_shell(std::make_shared<app::Shell>())}));
      headless_cpp.push_back(ms(timing->effects_done - timing->render_start));
    }
    {
      ui::Runtime reactive;
      webview::Window window(app::window_options());
      gtk_window_set_default_size(window.gtk_window(), 1100, 700);
      auto timing = std::make_shared<Timing>();
      bool ready = false;
      window.on_ready([&] { ready = true; });
      const auto start = Clock::now();
      window.start(ui::component(
          Timed, TimedProps{timing, quiet_shell(std::make_shared<app::Shell>(*app::window_shell(window)))}));
      window.show();
      if (!rt::run_ui_until([&] { return ready; }, 60s)) return 1;
      const auto mounted = Clock::now();
      auto shown = rt::block_on_ui(painted());
      if (!shown) return 1;
      window_cpp.push_back(ms(timing->effects_done - timing->render_start));
      window_ready.push_back(ms(timing->render_start - start));
      page.push_back(ms(Clock::now() - mounted));
    }
    bare.push_back(bare_ready_ms());
  }
  std::printf("root component, 3 saved servers (median of %d)      ms\n", kRuns);
  std::printf("  C++ first render + first effects, headless  %8.2f\n", median(headless_cpp));
  std::printf("  C++ first render + first effects, window    %8.2f\n", median(window_cpp));
  std::printf("  page: mount to the second frame after it    %8.2f\n", median(page));
  std::printf("  window start to page ready (App mounts)     %8.2f\n", median(window_ready));
  std::printf("  bare web view: start to page ready          %8.2f\n", median(bare));
  return 0;
}
