// The program's start with three saved servers, their restore included,
// beside the web view's own cost of getting a page ready:
//   - C++: building the program's owner (the restore, the engines, every
//     session and desktop service), then App's first render and the first
//     runs of every effect, headless; the owner alone in the real window,
//     whose page renders once it is ready;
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
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/program.hpp"
#include "app/window_config.hpp"
#include "app/window_surface.hpp"
#include "median.hpp"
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

using kestrune::bench::median;

// A headless page as the program's surface, without a tray.
class HeadlessSurface final : public app::Surface {
 public:
  HeadlessSurface() {
    auto shell = std::make_shared<app::Shell>();
    shell->setup_tray = [](std::function<void()>) {};
    shell_ = std::move(shell);
  }
  ~HeadlessSurface() override { dom_.renderer().unmount(); }
  [[nodiscard]] std::shared_ptr<const app::Shell> shell() const override { return shell_; }
  void show(ui::Element root) override { dom_.mount(std::move(root)); }

 private:
  ui::HeadlessDom dom_;
  std::shared_ptr<const app::Shell> shell_;
};

// The desktop services without the machine's: no update server, any port.
app::Outside quiet(std::function<std::unique_ptr<app::Surface>()> surface) {
  app::Outside outside;
  outside.surface = std::move(surface);
  outside.updates.base_url = "http://127.0.0.1:9/";
  outside.updates.public_key.clear();
  outside.control_port = 0;
  return outside;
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
    {
      // Built, App mounted on the headless page and settled: every first effect has run.
      const auto start = Clock::now();
      app::Program program(quiet([] { return std::make_unique<HeadlessSurface>(); }));
      headless_cpp.push_back(ms(Clock::now() - start));
    }
    {
      bool ready = false;
      const auto start = Clock::now();
      std::optional<app::Program> program;
      program.emplace(quiet([&] {
        return app::make_window_surface(
            {.default_size = std::pair(1100, 700),
             .on_ready = [&] { ready = true; },
             .adjust_shell = [](app::Shell& shell) { shell.setup_tray = [](std::function<void()>) {}; }});
      }));
      window_cpp.push_back(ms(Clock::now() - start));
      if (!rt::run_ui_until([&] { return ready; }, 60s)) return 1;
      const auto mounted = Clock::now();
      auto shown = rt::block_on_ui(painted());
      if (!shown) return 1;
      window_ready.push_back(ms(mounted - start));
      page.push_back(ms(Clock::now() - mounted));
    }
    bare.push_back(bare_ready_ms());
  }
  std::printf("program start, 3 saved servers (median of %d)       ms\n", kRuns);
  std::printf("  C++ owner built + first render, headless    %8.2f\n", median(headless_cpp));
  std::printf("  C++ owner built, window (page not ready)    %8.2f\n", median(window_cpp));
  std::printf("  page: mount to the second frame after it    %8.2f\n", median(page));
  std::printf("  owner start to page ready (App mounts)      %8.2f\n", median(window_ready));
  std::printf("  bare web view: start to page ready          %8.2f\n", median(bare));
  return 0;
}
