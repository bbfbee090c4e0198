// What deciding the drawing mode adds to start-up, measured directly (the
// start-up benchmark's content-on-screen medians are too coarse for it):
//   - the cheap look (the environment and /dev/dri), which settles it on a
//     machine without a render node, median of 1001;
//   - the GL question (a surfaceless EGL context and its renderer string),
//     which a machine with a render node asks on a thread of its own beside
//     the rest of start-up: its first call in a fresh process, median of 7
//     processes, and the wait start-up sees for it (none when it answers
//     before the window is made).
//
//   build/bench/bench/web_rendering_bench
//
// Goal: at most 10 ms added to start.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "webview/web_rendering.hpp"

namespace webview = kestrune::webview;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const auto probe = webview::real_web_rendering_probe();
  if (argc > 1 && std::strcmp(argv[1], "--ask-once") == 0) {
    const auto t0 = Clock::now();
    const auto renderer = probe.ask_renderer();
    std::printf("asked %.3f %s\n", ms_of(Clock::now() - t0), renderer ? renderer->c_str() : "(no answer)");
    return 0;
  }
  std::vector<double> cheap;
  webview::WebRenderingFindings found;
  for (int i = 0; i < 1001; ++i) {
    const auto t0 = Clock::now();
    found = webview::find_without_gl(probe);
    cheap.push_back(ms_of(Clock::now() - t0));
  }
  std::printf("%-58s %10s   %s\n", "deciding the drawing mode, ms", "median", "goal");
  std::printf("  %-56s %10.4f   <= 10 (with the rest)\n", "the environment and /dev/dri", median(cheap));
  std::printf("  %-56s %10s\n", "  this machine: a render node?", found.render_node ? "yes" : "no");
  std::printf("  %-56s %10s\n", "  so the GL is asked at start",
              webview::needs_renderer(found) ? "yes" : "no");

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<double> asked;
  std::string renderer;
  for (int i = 0; i < 7; ++i) {
    kestrune::testing::ChildProcess child({self, "--ask-once"});
    if (child.wait_exit(30s) != 0) continue;
    const std::string out = child.output();
    const auto at = out.find("asked ");
    double ms = 0;
    char name[256] = {};
    if (at != std::string::npos && std::sscanf(out.c_str() + at, "asked %lf %255[^\n]", &ms, name) >= 1) {
      asked.push_back(ms);
      renderer = name;
    }
  }
  if (asked.empty()) {
    std::printf("  %-56s %10s\n", "the GL question, first call in a fresh process", "failed");
    return 1;
  }
  std::printf("  %-56s %10.1f   on a thread beside start-up\n",
              "the GL question, first call in a fresh process", median(asked));
  std::printf("  %-56s %s\n", "  its answer", renderer.c_str());
  return 0;
}
