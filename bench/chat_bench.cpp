// The chat pane with a channel of 10,000 messages:
//   - one live message appended: the DOM edits it sends and the C++ time of
//     its render and diff (headless page, median of 21), and apart from it
//     the time of the push into a vector filled to its capacity;
//   - the PSS of the whole process tree of the program with three seeded
//     servers signed in and that channel open, beside a bare GTK + WebKitGTK
//     window's, both at 8 s after start and at least 4 s after the page was
//     ready (median of 3), in each drawing mode: the program in its own
//     choice and forced either way (KESTRUNE_WEB_RENDERING=cpu|gpu), the bare
//     window with WebKit's default policy and with hardware acceleration
//     never, so that each ratio compares windows drawn the same way.
// Run under a display, from the optimised tree: `make bench`, then
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench/chat_bench
// KESTRUNE_BENCH_DETAIL=1 lists each process's PSS; =maps adds its heaviest mappings.
// KESTRUNE_BENCH_PROGRAM_ENV="NAME=VALUE ..." runs the program with more environment.
// KESTRUNE_BENCH_PUSH_MS=N has the first server post a message every N ms (for
// tools/make-text-order, whose record should include live messages).
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <signal.h>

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/chat/chat_pane.hpp"
#include "median.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/child_process.hpp"
#include "support/journey/program.hpp"
#include "support/own_engines.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "ui/headless.hpp"

namespace ts = kestrune::testing::test_server;
namespace ui = kestrune::ui;
namespace rt = kestrune::rt;
namespace fs = std::filesystem;
using kestrune::testing::ChildProcess;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using kestrune::testing::journey::tree_memory;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using kestrune::bench::median;

kestrune::models::Message message(std::size_t i) {
  kestrune::models::Message m;
  m.id = "m" + std::to_string(i);
  m.channel_id = "c1";
  m.author_id = "u" + std::to_string(i % 7);
  m.author_name = "member " + std::to_string(i % 7);
  m.content = "message number " + std::to_string(i) + " with a few words in it";
  m.created_at = "2024-03-05 10:00:00";
  return m;
}

struct Append {
  double update_ms = 0;  // the list's push, which moves the history when the vector grows
  double ms = 0;         // the render and diff it causes
  std::size_t edits = 0;
};

Append append_once() {
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  rt::Runtime runtime;
  ui::HeadlessDom dom;
  std::optional<kestrune::state::AppState> state;
  {
    ui::Scope::Enter root(dom.runtime().root_scope());
    state.emplace(kestrune::state::AppState::create(false));
  }
  const auto& s = *state;
  const auto attached_engines = kestrune::testing::own_engines(s);
  kestrune::models::ServerEntry entry;
  entry.address = "srv";
  entry.auth = kestrune::models::AuthResponse{"tok", "me", "me", "member"};
  s->server.servers.set({entry});
  s->server.active_server.set("srv");
  s->chat.active_channel.set("c1");
  s->chat.pending_read_channel.set("c1");
  s->members.my_permissions.set({"send_messages"});
  dom.mount(ui::component(kestrune::components::chat::ChatPane, s));
  dom.set_metrics(dom.get(ui::by_id("chat-messages")),
                  ui::ElementMetrics{.height = 700, .scroll_height = 900000});
  std::vector<kestrune::models::Message> list;
  list.reserve(10'000);
  for (std::size_t i = 0; i < 10'000; ++i) list.push_back(message(i));
  s->chat.messages.set(std::move(list));
  dom.settle();
  dom.reset_edit_count();
  const auto start = Clock::now();
  s->chat.messages.update([](auto& l) { l.push_back(message(10'000)); });
  const auto pushed = Clock::now();
  dom.settle();
  Append a;
  a.update_ms = std::chrono::duration<double, std::milli>(pushed - start).count();
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - pushed).count();
  a.edits = dom.edit_count();
  return a;
}

// The pids of `root`'s tree.
std::vector<pid_t> tree(pid_t root) {
  std::vector<pid_t> out;
  for (const auto& s : kestrune::testing::journey::process_tree(root)) out.push_back(s.pid);
  return out;
}

// With KESTRUNE_BENCH_DETAIL set: each process of the tree, by its name,
// with its PSS split into anonymous, file-backed and shared memory.
void print_detail(pid_t root) {
  if (!std::getenv("KESTRUNE_BENCH_DETAIL")) return;
  for (pid_t pid : tree(root)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    std::string out;
    while (std::getline(in, line))
      for (const char* key : {"Pss:", "Pss_Anon:", "Pss_File:", "Pss_Shmem:"})
        if (line.starts_with(key)) {
          long kb = 0;
          std::sscanf(line.c_str() + std::strlen(key), "%ld", &kb);
          out += fmt::format(" {} {:.1f}", key, kb / 1024.0);
        }
    std::printf("    %-20s%s MiB\n", name.c_str(), out.c_str());
    if (std::string(std::getenv("KESTRUNE_BENCH_DETAIL")) != "maps") continue;
    // The mappings that weigh most, by name (anonymous ones as "[anon]").
    std::map<std::string, long> by_name;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::string current;
    while (std::getline(maps, line)) {
      if (line.empty()) continue;
      if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 && line.find(':') > 20) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        fields >> range >> perms >> offset >> dev >> inode;
        std::getline(fields, path);
        const auto start = path.find_first_not_of(' ');
        current = start == std::string::npos ? "[anon]" : path.substr(start);
      } else if (line.starts_with("Pss:")) {
        long kb = 0;
        std::sscanf(line.c_str() + 4, "%ld", &kb);
        by_name[current] += kb;
      }
    }
    std::vector<std::pair<long, std::string>> top;
    for (const auto& [n, kb] : by_name) top.emplace_back(kb, n);
    std::sort(top.rbegin(), top.rend());
    for (std::size_t i = 0; i < std::min<std::size_t>(top.size(), 14); ++i)
      std::printf("        %8.1f  %s\n", top[i].first / 1024.0, top[i].second.c_str());
  }
}

struct Measured {
  std::optional<kestrune::testing::journey::TreeMemory> memory;  // none: the program never got ready
  std::string drawing;  // the program's line about how it draws, or the bare window's policy
};

// The program's line that says how its web views draw (the bare window's: its
// policy), "" when it said nothing.
std::string drawing_line(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("web views draw on the") != std::string::npos || line.starts_with("policy ")) return line;
  return {};
}

Measured measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& ready) {
  const auto start = Clock::now();
  ChildProcess p(argv, env);
  if (!p.wait_for_output(ready, 60s)) {
    std::fprintf(stderr, "%s never reported ready:\n%s\n", argv[0].c_str(), p.output().c_str());
    return {};
  }
  // Drawing on the GPU through a software GL first compiles its shaders for seconds.
  std::this_thread::sleep_until(std::max(start + 8s, Clock::now() + 4s));
  Measured m{tree_memory(p.pid()), drawing_line(p.output())};
  print_detail(p.pid());
  for (pid_t pid : tree(p.pid())) ::kill(pid, SIGTERM);
  (void)p.wait_exit(10s);
  return m;
}

// One way of drawing, for one side.
struct Mode {
  const char* label;
  bool program;
  const char* rendering;  // KESTRUNE_WEB_RENDERING, or nothing for the side's own default
  std::vector<double> pss, own;
  std::string drawing;
};

}  // namespace

int main() {
  std::vector<double> times, updates;
  std::vector<double> edits;
  for (int i = 0; i < 21; ++i) {
    const Append a = append_once();
    times.push_back(a.ms);
    updates.push_back(a.update_ms);
    edits.push_back(static_cast<double>(a.edits));
  }
  std::printf("%-52s %10s %8s\n", "channel of 10,000 messages, one appended", "median", "goal");
  std::printf("%-52s %10.0f %8s\n", "  DOM edits sent", median(edits), "<= 10");
  std::printf("%-52s %10.3f %8s\n", "  C++ render and diff, ms", median(times), "<= 1");
  std::printf("%-52s %10.3f\n", "  the push itself (the vector grows: 10,000 moved), ms", median(updates));

  // Each side draws its own way unless a mode below says otherwise.
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  unsetenv("KESTRUNE_WEB_RENDERING");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "chat_bench: the memory part needs a display (run it under xvfb-run)\n");
    return 2;
  }
  kestrune::testing::SessionBus bus;
  std::vector<std::unique_ptr<ts::TestServer>> servers;
  for (int i = 0; i < 3; ++i) {
    ts::Options o;
    o.plain = true;
    o.seed.seed = static_cast<std::uint64_t>(i + 1);
    if (const char* push = std::getenv("KESTRUNE_BENCH_PUSH_MS"); push && i == 0)
      o.push_interval = std::chrono::milliseconds(std::atoi(push));
    servers.push_back(std::make_unique<ts::TestServer>(o));
  }
  std::vector<Mode> modes = {{"program, its own choice", true, nullptr, {}, {}, {}},
                             {"program, KESTRUNE_WEB_RENDERING=cpu", true, "cpu", {}, {}, {}},
                             {"program, KESTRUNE_WEB_RENDERING=gpu", true, "gpu", {}, {}, {}},
                             {"bare web view, default policy", false, nullptr, {}, {}, {}},
                             {"bare web view, policy NEVER", false, "cpu", {}, {}, {}}};
  for (int run = 0; run < 3; ++run) {
    for (auto& mode : modes) {
      TempDir dir;
      fs::create_directories(dir / "config");
      {
        std::ofstream out(dir / "config" / "servers.json");
        out << "[";
        for (std::size_t i = 0; i < servers.size(); ++i) {
          const auto& s = *servers[i];
          const std::string me = s.user_id("tester");
          out << (i ? "," : "") << R"({"address":")" << s.address() << R"(","auth":{"token":")"
              << s.token_for(me) << R"(","user_id":")" << me
              << R"(","username":"tester","role":"admin"},"last_channel":")" << s.world().long_channel_id
              << R"("})";
        }
        out << "]";
      }
      // A fresh home on both sides: no shader or web cache carries over from the last run.
      std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                      "XDG_DATA_HOME=" + (dir / "data").string(),
                                      "XDG_CONFIG_HOME=" + (dir / "xdg").string(),
                                      "XDG_CACHE_HOME=" + (dir / "cache").string(), "NO_COLOR=1"};
      if (mode.rendering) env.push_back(std::string("KESTRUNE_WEB_RENDERING=") + mode.rendering);
      Measured m;
      if (mode.program) {
        env.push_back("KESTRUNE_CONFIG_DIR=" + (dir / "config").string());
        env.push_back("KESTRUNE_LOG=info");
        // For looking into the memory: more NAME=VALUE words for the program.
        if (const char* extra = std::getenv("KESTRUNE_BENCH_PROGRAM_ENV")) {
          std::istringstream words(extra);
          for (std::string w; words >> w;) env.push_back(w);
        }
        m = measure({KESTRUNE_JOURNEY_PROGRAM}, env, "window: page ready");
      } else {
        m = measure({KESTRUNE_BARE_WEBVIEW}, env, "ready");
      }
      if (!m.memory) return 1;
      mode.pss.push_back(m.memory->pss_mib);
      mode.own.push_back(m.memory->private_mib);
      if (mode.drawing.empty()) mode.drawing = m.drawing;
    }
  }
  std::printf("\n%-52s %8s %8s   %s\n", "the tree, 3 servers, that channel open, MiB (median)", "PSS",
              "private", "drawing");
  for (const auto& mode : modes)
    std::printf("  %-50s %8.1f %8.1f   %s\n", mode.label, median(mode.pss), median(mode.own),
                mode.drawing.c_str());
  std::printf("ratios to the bare web view drawn the same way    PSS (goal <= 1.25)  private\n");
  auto ratio = [&](const char* what, const Mode& program, const Mode& bare) {
    std::printf("  %-50s %8.3f %8.3f\n", what, median(program.pss) / median(bare.pss),
                median(program.own) / median(bare.own));
  };
  ratio("program cpu / bare NEVER", modes[1], modes[4]);
  ratio("program gpu / bare default", modes[2], modes[3]);
  const bool own_cpu = modes[0].drawing.find("draw on the CPU") != std::string::npos;
  ratio(own_cpu ? "its own choice (cpu) / bare NEVER" : "its own choice / bare default", modes[0],
        own_cpu ? modes[4] : modes[3]);
  return 0;
}
