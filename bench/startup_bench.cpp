// Start-up and the whole scene's memory, on a private 1600x1000 desktop of
// its own (Xvfb + openbox), against the seeded test server:
//   - content on screen after a cold start: from the spawn to the first frame
//     whose channel rows read as they do once settled, polled from the screen
//     (XShm) — not a log line. Each side's settled picture is taken first in a
//     warm-up run; a frame counts once it holds 80 % of that picture's text
//     edges, pixel for pixel ("rows as settled"). Beside it, the first frame
//     with as much text detail as the settled one, wherever it sits ("detail").
//     Every run has a fresh home, so no shader or web cache carries over;
//   - PSS of the whole process tree (web and network processes included),
//     4 s after the content showed, and its private part (other web views on
//     the machine share libraries with it and move its PSS, not that);
//   - the program in its own choice of drawing mode, forced to the CPU
//     (KESTRUNE_WEB_RENDERING=cpu, which also skips the detection: the
//     difference to its own choice is what the detection costs on a machine
//     that picks the CPU) and forced to the GPU, beside a bare WebKitGTK window
//     showing the same rows at the same size, drawn with WebKit's default
//     policy and without hardware acceleration;
//   - idle CPU with a glass theme (obsidian, the blurred backdrop) and a plain
//     one (ultra-dark), each mode: just after an input (animations running)
//     and once they are held for want of input;
//   - CPU of the program's web process while its window sits hidden in the
//     tray (a tray watcher of our own on the desktop's bus).
//
//   build/bench/bench/startup_bench [--runs 7] [--idle-seconds 8] [--part start|idle|tray]...
//                                   [--side TEXT]... [--shots DIR]
// (--side runs only the start-up sides whose label holds TEXT: "gpu", "bare", ...;
// --shots keeps each side's settled picture, what its runs are matched against)
//
// It makes its own X server, so it needs none. Goals: content on screen
// <= 1.2x and PSS <= 1.25x the bare window drawn the same way; the detection
// <= 10 ms; hidden web process < 1 %.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "median.hpp"
#include "support/child_process.hpp"
#include "support/journey/desktop.hpp"
#include "support/journey/program.hpp"
#include "support/sni_watcher.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"

namespace fs = std::filesystem;
namespace journey = kestrune::testing::journey;
namespace ts = kestrune::testing::test_server;
using journey::Desktop;
using journey::Picture;
using journey::process_table;
using journey::process_tree;
using journey::ProcessStat;
using journey::Program;
using journey::Rect;
using journey::tree_memory;
using kestrune::testing::ChildProcess;
using kestrune::testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using kestrune::bench::median;

// ---- the process tree ----

void kill_tree(pid_t root) {
  for (const auto& s : process_tree(root)) ::kill(s.pid, SIGKILL);
}

// CPU of `root`'s tree (all together) and of the X server over `seconds`, % of a core.
struct Cpu {
  double program = 0, web = 0, x_server = 0;
};
Cpu cpu_over(pid_t root, pid_t x_server, std::chrono::milliseconds span) {
  auto take = [&] {
    const auto all = process_table();
    auto mine = process_tree(root, all);
    for (const auto& s : all)
      if (s.pid == x_server) mine.push_back(s);
    return mine;
  };
  const auto before = take();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const auto after = take();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  Cpu cpu;
  for (const auto& a : after)
    for (const auto& b : before) {
      if (a.pid != b.pid) continue;
      const double pct = static_cast<double>(a.ticks - b.ticks) / tick / wall * 100.0;
      if (a.pid == x_server) {
        cpu.x_server += pct;
      } else {
        cpu.program += pct;
        if (a.comm.starts_with("WebKitWebProces")) cpu.web += pct;
      }
    }
  return cpu;
}

// ---- what the screen shows ----

// The settled picture of a region, and which of its pixels are text: those
// that differ sharply from their right-hand neighbour (a glyph's edge; the
// glass theme's gradients and blur never step that much). A frame shows the
// rows once most of those edges are there again, in place.
class Settled {
 public:
  Settled() = default;
  explicit Settled(Picture picture) : picture_(std::move(picture)) {
    const int w = picture_.area.width;
    for (int y = 0; y < picture_.area.height; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (step(picture_.pixels[i], picture_.pixels[i + 1])) edges_.push_back(i);
      }
  }
  [[nodiscard]] const Rect& area() const { return picture_.area; }
  [[nodiscard]] std::size_t edges() const { return edges_.size(); }

  // The share of the settled picture's text edges that `now` shows in place.
  [[nodiscard]] double in_place(const Picture& now) const {
    if (edges_.empty() || now.pixels.size() != picture_.pixels.size()) return 0;
    std::size_t same = 0;
    for (std::size_t i : edges_)
      same += near(now.pixels[i], picture_.pixels[i]) && near(now.pixels[i + 1], picture_.pixels[i + 1]);
    return static_cast<double>(same) / static_cast<double>(edges_.size());
  }
  // How much text detail `now` holds beside the settled picture, wherever it sits.
  [[nodiscard]] double detail(const Picture& now) const {
    if (edges_.empty() || now.pixels.size() != picture_.pixels.size()) return 0;
    std::size_t n = 0;
    const int w = now.area.width;
    for (int y = 0; y < now.area.height; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        n += step(now.pixels[i], now.pixels[i + 1]);
      }
    return static_cast<double>(n) / static_cast<double>(edges_.size());
  }

 private:
  static int distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8)
      sum += std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff));
    return sum;
  }
  static bool step(std::uint32_t a, std::uint32_t b) { return distance(a, b) > 96; }
  // The GPU path blends a little differently from one start to the next: a
  // pixel is in place within a third of what makes an edge.
  static bool near(std::uint32_t a, std::uint32_t b) { return distance(a, b) <= 32; }
  Picture picture_;
  std::vector<std::size_t> edges_;
};

// The region once it has not changed for `quiet`.
Picture settle(Desktop& d, const Rect& area) { return d.settled(area, 600ms, 8s, 20ms); }

struct Shown {
  std::optional<double> detail_ms, in_place_ms;
  double best = 0;  // the closest a frame came to the settled picture
};

constexpr double kInPlace = 0.8;

// Polls the screen from `spawned` until the rows read as settled.
Shown wait_for_rows(Desktop& d, const Settled& settled, Clock::time_point spawned,
                    std::chrono::milliseconds limit = 60s) {
  Shown shown;
  while (Clock::now() - spawned < limit) {
    const Picture now = d.capture(settled.area());
    const auto at = Clock::now();
    if (!shown.detail_ms && settled.detail(now) >= kInPlace) shown.detail_ms = ms_of(at - spawned);
    const double in_place = settled.in_place(now);
    shown.best = std::max(shown.best, in_place);
    if (in_place >= kInPlace) {
      shown.in_place_ms = ms_of(at - spawned);
      if (!shown.detail_ms) shown.detail_ms = shown.in_place_ms;
      return shown;
    }
    // A few ms between looks: the poller must not take the core the program starts on.
    std::this_thread::sleep_for(4ms);
  }
  return shown;
}

// ---- the two sides ----

std::string saved_servers(const ts::TestServer& s, const std::string& channel) {
  return nlohmann::json::array({s.saved_sign_in("tester", channel)}).dump(2);
}

// A fresh home for one run: the program's configuration signed in with the
// channel open, in the given theme.
fs::path fresh_config(const fs::path& dir, const ts::TestServer& server, const std::string& channel,
                      const std::string& theme) {
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "servers.json") << saved_servers(server, channel);
  std::ofstream(dir / "config" / "prefs.json") << nlohmann::json{{"theme", theme}}.dump();
  return dir / "config";
}

std::vector<std::string> mode_env(const std::string& mode) {
  if (mode.empty()) return {};
  return {"KESTRUNE_WEB_RENDERING=" + mode};
}

// The program's line that says how its web views draw ("" when it said nothing).
std::string drawing_line(const std::string& output) {
  const auto at = output.find("web views draw on the");
  if (at == std::string::npos) return {};
  const auto start = output.rfind('\n', at), end = output.find('\n', at);
  return output.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - start - 1);
}

// "cpu" or "gpu" as that line says, or "" when there is none.
std::string chosen_mode(const std::string& line) {
  if (line.find("draw on the CPU") != std::string::npos) return "cpu";
  if (line.find("draw on the GPU") != std::string::npos) return "gpu";
  return {};
}

const char* kRowsScript = R"(
  const list = document.querySelector('.chat-messages');
  if (!list) return null;
  const box = list.getBoundingClientRect();
  return [...list.querySelectorAll('.message')]
      .filter(m => { const r = m.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; })
      .map(m => m.innerText);
)";

// The bare window's page: the program's visible rows as plain text rows.
std::string bare_page(const nlohmann::json& rows) {
  std::string html =
      "<!doctype html><html><head><meta charset=utf-8><style>"
      "body{margin:0;background:#0d0c11;color:#ece9f0;font:15px sans-serif;height:100vh;overflow:hidden;"
      "display:flex;flex-direction:column;justify-content:flex-end}"
      ".row{padding:6px 16px;white-space:pre-wrap;line-height:1.4}"
      "</style></head><body>";
  for (const auto& r : rows) {
    std::string text = r.is_string() ? r.get<std::string>() : std::string();
    std::string escaped;
    for (char c : text) {
      if (c == '<')
        escaped += "&lt;";
      else if (c == '&')
        escaped += "&amp;";
      else
        escaped += c;
    }
    html += "<div class=row>" + escaped + "</div>";
  }
  return html + "</body></html>";
}

struct Side {
  std::string label;
  bool program = false;
  std::string mode;  // "" its own choice (the bare window: WebKit's default), "cpu", "gpu"
  Settled settled;
  std::vector<double> detail_ms, in_place_ms, pss_mib, private_mib;
  std::size_t missed = 0;
  std::string drawing;   // the program's own line about it
  fs::path settled_png;  // what the warm-up saw, to set beside a run that never matched it
};

struct Scene {
  Desktop& desktop;
  std::optional<fs::path> shots;  // --shots: where each side's settled picture is kept
  ts::TestServer& server;
  std::string channel;
  fs::path bare_page_file;
  std::string bare_size;
};

// Each run: a fresh home, the spawn, the rows on screen, the memory 4 s later.
struct Launched {
  std::unique_ptr<Program> program;
  std::unique_ptr<ChildProcess> bare;
  [[nodiscard]] pid_t pid() const { return program ? program->pid() : bare->pid(); }
  [[nodiscard]] std::string output() const { return program ? program->output() : bare->output(); }
};

// `told`: the program logs at info level, so that it says how it draws (the
// timed runs keep its default, as a person has it).
Launched launch(const Scene& scene, const Side& side, const fs::path& dir, bool told = false,
                const std::string& theme = "obsidian") {
  Launched l;
  if (side.program) {
    auto env = mode_env(side.mode);
    if (told) env.push_back("KESTRUNE_LOG=info");
    l.program =
        std::make_unique<Program>(scene.desktop, fresh_config(dir, scene.server, scene.channel, theme), env);
    return l;
  }
  fs::create_directories(dir / "home");
  std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                  "XDG_CONFIG_HOME=" + (dir / "home/.config").string(),
                                  "XDG_DATA_HOME=" + (dir / "home/.local/share").string(),
                                  "XDG_CACHE_HOME=" + (dir / "home/.cache").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=" + scene.desktop.bus_address()};
  for (auto& e : mode_env(side.mode)) env.push_back(e);
  l.bare = std::make_unique<ChildProcess>(
      std::vector<std::string>{KESTRUNE_BARE_WEBVIEW, "--page", scene.bare_page_file.string(), "--size",
                               scene.bare_size},
      env);
  return l;
}

void end(Launched& l) {
  kill_tree(l.pid());
  if (l.bare) (void)l.bare->wait_exit(10s);
  l.program.reset();
  l.bare.reset();
}

// The bare window's rows: its whole web view, once it said where it is.
std::optional<Rect> bare_area(ChildProcess& bare, const std::string& size) {
  if (!bare.wait_for_output("ready", 60s)) return std::nullopt;
  const std::string out = bare.output();
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(out.substr(out.find("ready")).c_str(), "ready %d %d", &x, &y) != 2 ||
      std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2)
    return std::nullopt;
  return Rect{x, y, w, h};
}

// The warm-up: the side's settled rows, taken once everything has loaded.
bool warm_up(Scene& scene, Side& side, const fs::path& dir) {
  Launched l = launch(scene, side, dir, true);
  std::optional<Rect> area;
  if (side.program) {
    Program& app = *l.program;
    if (!app.wait_ready() ||
        !app.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 60s)) {
      std::fprintf(stderr, "%s: the channel never opened:\n%s\n", side.label.c_str(), app.output().c_str());
      end(l);
      return false;
    }
    std::this_thread::sleep_for(3s);  // avatars, fonts and the scroll to the bottom
    area = app.rect(".chat-messages");
    if (scene.bare_page_file.empty() && area) {
      const auto rows = app.page(kRowsScript);
      const auto window = app.window_rect();
      if (!rows || !window) {
        end(l);
        return false;
      }
      std::ofstream(scene.bare_page_file = dir.parent_path() / "bare_page.html") << bare_page(*rows);
      scene.bare_size = std::to_string(window->width) + "x" + std::to_string(window->height);
      std::printf("the channel's visible rows: %zu, window %s; the bare window shows as many\n", rows->size(),
                  scene.bare_size.c_str());
    }
    side.drawing = drawing_line(app.output());
  } else {
    area = bare_area(*l.bare, scene.bare_size);
    std::this_thread::sleep_for(2s);
    const std::string out = l.bare->output();
    if (const auto at = out.find("policy "); at != std::string::npos)
      side.drawing = out.substr(at, out.find('\n', at) - at);
  }
  if (!area) {
    std::fprintf(stderr, "%s: no rows region\n", side.label.c_str());
    end(l);
    return false;
  }
  // On the GPU through a software GL the screen lags the page by seconds.
  for (const auto until = Clock::now() + 60s; Clock::now() < until;)
    if (Settled(settle(scene.desktop, *area)).edges() >= 500) break;
  side.settled = Settled(settle(scene.desktop, *area));
  std::string name = side.label;
  std::ranges::replace_if(
      name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '-');
  side.settled_png = scene.shots ? *scene.shots / (name + ".png") : dir / "settled.png";
  (void)scene.desktop.save_png(side.settled_png, *area);
  if (side.settled.edges() < 500) {
    std::fprintf(stderr, "%s: the settled rows hold almost no text (%zu edges)\n", side.label.c_str(),
                 side.settled.edges());
    if (scene.desktop.save_png(fs::current_path() / "startup_bench_failure.png"))
      std::fprintf(stderr, "the screen: startup_bench_failure.png\n");
    end(l);
    return false;
  }
  end(l);
  std::this_thread::sleep_for(1s);
  return true;
}

void cold_run(Scene& scene, Side& side, const fs::path& dir) {
  const auto spawned = Clock::now();
  Launched l = launch(scene, side, dir);
  const Shown shown = wait_for_rows(scene.desktop, side.settled, spawned);
  if (!shown.in_place_ms) {
    ++side.missed;
    const fs::path shots = fs::current_path() / "startup_bench_shots";
    const std::string name = std::to_string(side.missed) + "-" + (side.program ? "program-" : "bare-") +
                             (side.mode.empty() ? "own" : side.mode);
    std::error_code ignored;
    fs::create_directories(shots, ignored);
    (void)scene.desktop.save_png(shots / (name + "-missed.png"), side.settled.area());
    fs::copy_file(side.settled_png, shots / (name + "-settled.png"), fs::copy_options::overwrite_existing,
                  ignored);
    std::fprintf(stderr, "%s: the rows never showed as settled within 60 s (at best %.0f %% in place; %s)\n",
                 side.label.c_str(), shown.best * 100, shots.c_str());
  } else {
    side.in_place_ms.push_back(*shown.in_place_ms);
    side.detail_ms.push_back(*shown.detail_ms);
    std::this_thread::sleep_until(spawned + std::chrono::milliseconds(static_cast<long>(*shown.in_place_ms)) +
                                  4s);
    const journey::TreeMemory m = tree_memory(l.pid());
    side.pss_mib.push_back(m.pss_mib);
    side.private_mib.push_back(m.private_mib);
  }
  end(l);
  std::this_thread::sleep_for(500ms);  // the X server forgets the window
}

// Idle in one theme and mode: just after a click (animations running), then
// once the window holds them for want of input.
struct Idle {
  Cpu in_use, held;
  bool ok = false;
};

Idle idle_in(Scene& scene, const std::string& mode, const std::string& theme, const fs::path& dir,
             std::chrono::milliseconds span) {
  Side side;
  side.program = true;
  side.mode = mode;
  Launched l = launch(scene, side, dir, false, theme);
  Program& app = *l.program;
  Idle idle;
  if (app.wait_ready() &&
      app.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 60s)) {
    const auto worn = app.page("return document.querySelector('.app')?.dataset.theme ?? '';");
    if (!worn || *worn != theme)
      std::fprintf(stderr, "the %s theme did not apply (the page wears %s)\n", theme.c_str(),
                   worn ? worn->dump().c_str() : "nothing");
    std::this_thread::sleep_for(3s);
    app.click(".chat-header-name");
    idle.in_use = cpu_over(app.pid(), scene.desktop.server_pid(), span);
    idle.ok = app.wait_until("return document.documentElement.classList.contains('window-inactive');", 30s);
    std::this_thread::sleep_for(1s);
    idle.held = cpu_over(app.pid(), scene.desktop.server_pid(), span);
  }
  end(l);
  return idle;
}

void start_rows(const std::vector<Side>& sides) {
  std::printf("\n%-46s %9s %9s %9s %9s %9s %7s %5s   %s\n", "content on screen after a cold start (medians)",
              "settled", "fastest", "detail", "PSS", "private", "missed", "runs", "drawing");
  std::printf("%-46s %9s %9s %9s %9s %9s\n", "", "ms", "ms", "ms", "MiB", "MiB");
  for (const auto& s : sides) {
    const double fastest =
        s.in_place_ms.empty() ? 0 : *std::min_element(s.in_place_ms.begin(), s.in_place_ms.end());
    std::printf("  %-44s %9.0f %9.0f %9.0f %9.1f %9.1f %7zu %5zu   %s\n", s.label.c_str(),
                median(s.in_place_ms), fastest, median(s.detail_ms), median(s.pss_mib), median(s.private_mib),
                s.missed, s.in_place_ms.size(), s.drawing.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int idle_seconds = 8;
  std::optional<fs::path> shots;
  std::vector<std::string> parts;       // "start", "idle", "tray" (all by default)
  std::vector<std::string> only_sides;  // parts of the labels of the sides to run (all by default)
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--part") == 0) parts.emplace_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--shots") == 0) shots = fs::absolute(argv[i + 1]);
    if (std::strcmp(argv[i], "--side") == 0) only_sides.emplace_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idle_seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  // The program's own choice is only its own when nothing of ours chooses for it.
  ::unsetenv("KESTRUNE_WEB_RENDERING");
  Desktop desktop;
  if (!desktop.ok()) return 2;
  if (shots) fs::create_directories(*shots);
  TempDir dir;
  ts::TestServer server(ts::Options{.plain = true, .seed = {.seed = 1}});
  std::string channel = server.world().long_channel_id;
  for (const auto& c : server.world().channels)
    if (c.name == "general" && c.kind == "text") channel = c.id;
  Scene scene{desktop, shots, server, channel, {}, {}};

  std::vector<Side> sides;
  sides.push_back({.label = "program, its own choice", .program = true});
  sides.push_back({.label = "program, KESTRUNE_WEB_RENDERING=cpu", .program = true, .mode = "cpu"});
  sides.push_back({.label = "program, KESTRUNE_WEB_RENDERING=gpu", .program = true, .mode = "gpu"});
  sides.push_back({.label = "bare web view, default policy"});
  sides.push_back({.label = "bare web view, policy NEVER", .mode = "cpu"});
  auto part = [&](const char* name) {
    return parts.empty() || std::ranges::find(parts, name) != parts.end();
  };
  auto wanted = [&](const Side& side) {
    return only_sides.empty() ||
           std::any_of(only_sides.begin(), only_sides.end(),
                       [&](const std::string& text) { return side.label.find(text) != std::string::npos; });
  };
  int n = 0;
  if (part("start")) {
    for (auto& side : sides)
      if (wanted(side) && !warm_up(scene, side, dir / ("warm" + std::to_string(n++)))) return 1;
    // Round by round, so that a change of load falls on every side alike.
    for (int r = 0; r < runs; ++r)
      for (auto& side : sides)
        if (wanted(side)) cold_run(scene, side, dir / ("run" + std::to_string(n++)));

    start_rows(sides);
    const std::string own = chosen_mode(sides[0].drawing);
    auto ratio = [&](const Side& program, const Side& bare, const char* what) {
      const double a = median(program.in_place_ms), b = median(bare.in_place_ms);
      const double pa = median(program.pss_mib), pb = median(bare.pss_mib);
      const double oa = median(program.private_mib), ob = median(bare.private_mib);
      std::printf("  %-44s %8.2fx (goal <= 1.20)   PSS %.2fx (goal <= 1.25)   private %.2fx\n", what,
                  b > 0 ? a / b : 0, pb > 0 ? pa / pb : 0, ob > 0 ? oa / ob : 0);
    };
    std::printf("\nratios to the bare window drawn the same way\n");
    ratio(sides[1], sides[4], "program cpu / bare NEVER");
    ratio(sides[2], sides[3], "program gpu / bare default");
    if (own.empty())
      std::printf("  the program did not say how it draws; its own choice is taken as WebKit's default\n");
    ratio(sides[0], own == "cpu" ? sides[4] : sides[3],
          own == "cpu" ? "its own choice (cpu) / bare NEVER" : "its own choice / bare default");
    if (own != "gpu")
      std::printf("  the detection: own choice - forced cpu = %+.0f ms (medians; goal <= 10 ms)\n",
                  median(sides[0].in_place_ms) - median(sides[1].in_place_ms));
    std::fflush(stdout);
  }

  // The glass theme's cost: idle, each mode, glass beside plain.
  if (part("idle")) {
    std::printf("\n%-46s %-17s   %s\n", "idle, % of a core: the program's tree/web/X", "in use", "held");
    for (const std::string mode : {"cpu", "gpu"})
      for (const std::string theme : {"obsidian", "ultra-dark"}) {
        const Idle idle = idle_in(scene, mode, theme, dir / ("idle" + std::to_string(n++)),
                                  std::chrono::seconds(idle_seconds));
        std::printf("  %-44s %5.1f/%4.1f/%4.1f   %5.1f/%4.1f/%4.1f%s\n",
                    (mode + ", " + theme + (theme == "obsidian" ? " (glass)" : " (plain)")).c_str(),
                    idle.in_use.program, idle.in_use.web, idle.in_use.x_server, idle.held.program,
                    idle.held.web, idle.held.x_server, idle.ok ? "" : "   (never held)");
        std::fflush(stdout);
      }
  }

  // Hidden in the tray, its own choice of drawing mode: the title bar's
  // close hides the window while a tray shows its icon.
  if (!part("tray")) return 0;
  kestrune::testing::SniWatcher watcher;
  Side own_side{.program = true};
  Launched l = launch(scene, own_side, dir / "tray");
  Program& app = *l.program;
  if (!app.wait_ready() || !watcher.wait_for_item(20s)) {
    std::fprintf(stderr, "tray: the program never showed its tray icon:\n%s\n", app.output().c_str());
    return 1;
  }
  std::this_thread::sleep_for(2s);
  const auto window = app.window_rect();
  if (!window) return 1;
  const Picture shown = desktop.capture(*window);
  if (!app.click(".titlebar-close") || !desktop.wait_for_share_changed(*window, shown, 50, 10s) ||
      !app.running()) {
    std::fprintf(stderr, "tray: the window did not hide to the tray\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const Cpu hidden = cpu_over(app.pid(), desktop.server_pid(), 10s);
  std::printf(
      "\nhidden in the tray 10 s, %% of a core: program tree %.2f, web process %.2f (goal < 1 %%), X %.2f\n",
      hidden.program, hidden.web, hidden.x_server);
  end(l);
  return 0;
}
