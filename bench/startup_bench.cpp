// Start-up cost of the program beside a bare GTK + WebKitGTK window that
// loads an empty page, measured in the same run under the same display:
//   - cold start to the page's ready report, median of 5;
//   - PSS of the whole process tree (the web and network processes
//     included) 4 s after start, median of 5;
//   - CPU of the program's web process while its window sits hidden in the
//     tray for 10 s (a private session bus with a tray watcher of our own).
// Run under a display, from the optimised tree: `make bench`, then
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench/startup_bench
// Goals: start <= 1.2x and PSS <= 1.25x the bare window; hidden CPU < 1 %.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/session_bus.hpp"
#include "support/sni_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"

namespace fs = std::filesystem;
using kestrune::testing::ChildProcess;
using kestrune::testing::TempDir;
using namespace std::chrono_literals;

namespace {

struct Stat {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string comm;
  unsigned long long cpu_ticks = 0;  // user + system
};

std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  Stat s;
  s.pid = pid;
  s.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  // After the name: state(0) ppid(1) ... utime(11) stime(12)
  s.ppid = std::stoi(f[1]);
  s.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);
  return s;
}

std::vector<Stat> tree(pid_t root) {
  std::vector<Stat> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto s = read_stat(std::stoi(name))) all.push_back(*s);
  }
  std::vector<Stat> out;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t p = frontier.back();
    frontier.pop_back();
    for (const auto& s : all) {
      if (s.pid == p) out.push_back(s);
      if (s.ppid == p) frontier.push_back(s.pid);
    }
  }
  return out;
}

long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value >> unit;
      return value;
    }
    std::getline(in, unit);
  }
  return 0;
}

long tree_pss_kib(pid_t root) {
  long total = 0;
  for (const auto& s : tree(root)) total += pss_kib(s.pid);
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Run {
  double start_ms = 0;
  double pss_mib = 0;
};

std::vector<std::string> program_env(const TempDir& dir) {
  return {"KESTRUNE_CONFIG_DIR=" + (dir / "config").string(), "HOME=" + (dir / "home").string(),
          "XDG_DATA_HOME=" + (dir / "data").string(),         "XDG_CONFIG_HOME=" + (dir / "xdg").string(),
          "KESTRUNE_LOG=kestrune_client::app=info",           "NO_COLOR=1"};
}

std::optional<Run> measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& ready_line) {
  const auto start = std::chrono::steady_clock::now();
  ChildProcess p(argv, env);
  if (!p.wait_for_output(ready_line, 60s)) {
    std::fprintf(stderr, "%s never reported ready:\n%s\n", argv[0].c_str(), p.output().c_str());
    return std::nullopt;
  }
  Run r;
  r.start_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_until(start + 4s);
  r.pss_mib = tree_pss_kib(p.pid()) / 1024.0;
  for (const auto& s : tree(p.pid())) ::kill(s.pid, SIGTERM);
  p.wait_exit(10s);
  return r;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "startup_bench: needs a display (run it under xvfb-run)\n");
    return 2;
  }
  // Both sides render without GPU compositing, as under Xvfb.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  kestrune::testing::SessionBus bus;  // neither side touches the user's bus
  std::vector<double> ours_start, bare_start, ours_pss, bare_pss;
  for (int i = 0; i < 5; ++i) {
    TempDir dir;
    auto bare = measure({KESTRUNE_BARE_WEBVIEW}, {}, "ready");
    auto ours = measure({KESTRUNE_PROGRAM}, program_env(dir), "window: page ready");
    if (!bare || !ours) return 1;
    bare_start.push_back(bare->start_ms);
    bare_pss.push_back(bare->pss_mib);
    ours_start.push_back(ours->start_ms);
    ours_pss.push_back(ours->pss_mib);
  }
  const double s_ours = median(ours_start), s_bare = median(bare_start);
  const double m_ours = median(ours_pss), m_bare = median(bare_pss);
  std::printf("%-34s %10s %10s %8s %8s\n", "", "kestrune", "bare", "ratio", "goal");
  std::printf("%-34s %10.0f %10.0f %8.2f %8s\n", "start to page ready, ms (median 5)", s_ours, s_bare,
              s_ours / s_bare, "<= 1.20");
  std::printf("%-34s %10.1f %10.1f %8.2f %8s\n", "PSS of the tree at 4 s, MiB", m_ours, m_bare,
              m_ours / m_bare, "<= 1.25");

  // Hidden in the tray for 10 s.
  kestrune::testing::SniWatcher watcher;
  TempDir dir;
  ChildProcess p({KESTRUNE_PROGRAM}, program_env(dir));
  if (!p.wait_for_output("window: page ready", 60s) || !watcher.wait_for_item(20s)) return 1;
  auto window = kestrune::testing::x11::wait_for_window("Kestrune", true, 20s, p.pid());
  if (!window) return 1;
  std::this_thread::sleep_for(2s);
  kestrune::testing::x11::request_close(window->id);
  if (!kestrune::testing::x11::wait_for_window("Kestrune", false, 10s, p.pid())) return 1;
  std::this_thread::sleep_for(1s);
  auto snapshot = [&] { return tree(p.pid()); };
  const auto before = snapshot();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const auto after = snapshot();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& a : after) {
    for (const auto& b : before) {
      if (a.pid != b.pid) continue;
      const double pct = (a.cpu_ticks - b.cpu_ticks) / tick / seconds * 100.0;
      std::printf("%-34s %9.2f %%%s\n", ("hidden 10 s, CPU of " + a.comm).c_str(), pct,
                  a.comm.starts_with("WebKitWebProc") ? "   goal < 1 %" : "");
    }
  }
  for (const auto& s : tree(p.pid())) ::kill(s.pid, SIGTERM);
  p.wait_exit(10s);
  return 0;
}
