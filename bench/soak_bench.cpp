// A long run: the optimised program on a private desktop, signed in to the
// seeded test server, in the Lounge voice call (where cyrus speaks) with
// #general open and followed at its bottom, while a seeded member posts a
// message into #general at a steady rate. Every --every minutes it prints the
// anonymous memory (Pss_Anon of /proc/PID/smaps_rollup) of the program and of
// its page's web process, with the page's node and message-row counts; at the
// end, how far each process moved after the first mark.
//
//   build/bench/bench/soak_bench [--minutes 60] [--every 5] [--interval-ms 1000]
//                                [--env NAME=VALUE]... [--still] [--collect] [--log FILE]
//
// A quick look at the slope: `--minutes 10 --every 1 --interval-ms 250`.
// For side-by-side runs: --env adds to the program's environment (the web
// process inherits it), --still stills the page's animations, --collect has
// JavaScriptCore collect its heap before each mark (through its $vm test
// hooks), --log writes the program's output (its web process's too) to FILE.
// SIGINT or SIGTERM ends a run early with the table so far.
// KESTRUNE_JOURNEY_PROGRAM=/path/to/kestrune measures another build.
// It makes its own X server, so it needs none. Goal: both processes flat
// within 10 MB after the first 5 minutes at a message a second.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/journey/desktop.hpp"
#include "support/journey/program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"

namespace fs = std::filesystem;
namespace journey = kestrune::testing::journey;
namespace ts = kestrune::testing::test_server;
using journey::Desktop;
using journey::Json;
using journey::Program;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Options {
  double minutes = 60;
  double every = 5;
  int interval_ms = 1000;
  std::vector<std::string> env;  // "NAME=value" for the program (a side-by-side variant)
  bool still = false;            // the page's animations stilled
  bool collect = false;          // a full collection of the page's script heap before each mark
  std::string log;               // the program's output is written there at the end
};

// SIGINT or SIGTERM ends the run early, with the table so far, and the
// program, its server and its desktop stopped as at the end.
std::atomic<bool> stop_asked{false};

// Pss_Anon of one process, in MiB (nothing when it is gone).
std::optional<double> pss_anon_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key, rest;
  while (in >> key) {
    long value = 0;
    if (key == "Pss_Anon:" && in >> value) return value / 1024.0;
    std::getline(in, rest);
  }
  return std::nullopt;
}

struct Sample {
  double minute = 0;
  double program = 0, web = 0;  // MiB
  long nodes = -1, rows = -1;
  std::size_t web_processes = 0;
};

bool open_general(Program& app) {
  if (!app.click(".server-rail .server-btn:not(.dm-hub-btn):not(.transfers-btn):not(.add-btn)")) return false;
  if (!app.wait_until("return !!document.querySelector('.channel-btn');", 60s)) return false;
  return app.click_text(".channel-btn", "general") &&
         app.wait_until(
             "return !!document.querySelector('#chat-input') &&"
             " document.querySelectorAll('.chat-messages .message').length > 3;",
             60s);
}

bool join_lounge(Program& app) {
  return app.click_text(".channel-btn", "Lounge") &&
         app.wait_until(
             "return document.querySelector('.voice-status-card .voice-status-channel')?.textContent"
             " === 'Lounge';",
             60s);
}

Sample sample(Program& app, double minute, bool collect) {
  // JavaScriptCore's test hooks ($vm, with JSC_useDollarVM=1) collect at once.
  if (collect) (void)app.page("if (globalThis.$vm) $vm.gc(); return true;");
  Sample s{.minute = minute};
  s.program = pss_anon_mib(app.pid()).value_or(0);
  const auto webs = app.web_processes();
  s.web_processes = webs.size();
  for (pid_t web : webs) s.web += pss_anon_mib(web).value_or(0);
  if (auto counts = app.page("return [document.getElementsByTagName('*').length,"
                             " document.querySelectorAll('.chat-messages .message').length];");
      counts && counts->is_array() && counts->size() == 2) {
    s.nodes = (*counts)[0].get<long>();
    s.rows = (*counts)[1].get<long>();
  }
  return s;
}

void print_sample(const Sample& s) {
  std::printf("%8.1f  %12.1f  %12.1f  %9ld  %6ld%s\n", s.minute, s.program, s.web, s.nodes, s.rows,
              s.web_processes == 1 ? "" : "  (web processes: not one)");
  std::fflush(stdout);
}

// The spread of one process's figures from the first mark on (the start-up's
// growth before it is not counted).
double spread(const std::vector<Sample>& samples, double Sample::*field) {
  if (samples.size() < 2) return 0;
  double low = samples[1].*field, high = low;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    low = std::min(low, samples[i].*field);
    high = std::max(high, samples[i].*field);
  }
  return high - low;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value && arg == "--minutes") {
      o.minutes = std::max(0.1, std::atof(value)), ++i;
    } else if (value && arg == "--every") {
      o.every = std::max(0.05, std::atof(value)), ++i;
    } else if (value && arg == "--interval-ms") {
      o.interval_ms = std::max(20, std::atoi(value)), ++i;
    } else if (value && arg == "--env") {
      o.env.emplace_back(value), ++i;
    } else if (arg == "--still") {
      o.still = true;
    } else if (arg == "--collect") {
      o.collect = true;
    } else if (value && arg == "--log") {
      o.log = value, ++i;
    } else {
      std::fprintf(stderr,
                   "usage: soak_bench [--minutes M] [--every M] [--interval-ms MS] [--env NAME=VALUE]... "
                   "[--still] [--collect] [--log FILE]\n");
      return 2;
    }
  }

  for (int sig : {SIGINT, SIGTERM}) ::signal(sig, [](int) { stop_asked = true; });
  kestrune::testing::TempDir dir;
  Desktop desktop;
  if (!desktop.ok()) return 2;
  ts::TestServer server(
      ts::Options{.plain = true, .push_interval = std::chrono::milliseconds(o.interval_ms)});
  fs::create_directories(dir.path() / "config");
  fs::create_directories(dir.path() / "home");
  std::ofstream(dir.path() / "config" / "servers.json")
      << Json::array({server.saved_sign_in("tester")}).dump(2);
  std::ofstream(dir.path() / "home" / ".asoundrc") << "pcm.!default { type null }\n";

  const char* program = std::getenv("KESTRUNE_JOURNEY_PROGRAM");
  std::printf("program: %s\na message in #general every %d ms, in Lounge, for %.1f minutes\n\n",
              program && *program ? program : KESTRUNE_JOURNEY_PROGRAM, o.interval_ms, o.minutes);
  for (const auto& e : o.env) std::printf("environment: %s\n", e.c_str());
  if (o.still) std::printf("the page's animations stilled\n");
  if (o.collect) {
    std::printf("the page's script heap collected before each mark\n");
    o.env.emplace_back("JSC_useDollarVM=1");
  }
  Program app(desktop, dir.path() / "config", o.env);
  if (!app.wait_ready(90s)) {
    std::fprintf(stderr, "the program never got ready\n%s\n", app.output().c_str());
    return 1;
  }
  // Into the call, then back to #general: the call's channel shows the call, not the chat.
  if (!open_general(app) || !join_lounge(app)) {
    std::fprintf(stderr, "could not open #general and join Lounge (%s)\n", app.last_error().c_str());
    return 1;
  }
  if (!app.click_text(".channel-btn", "general") ||
      !app.wait_until("return !!document.querySelector('#chat-input') &&"
                      " document.querySelectorAll('.chat-messages .message').length > 3;",
                      60s)) {
    std::fprintf(stderr, "#general is not open beside the call (%s)\n", app.last_error().c_str());
    return 1;
  }
  if (o.still &&
      !app.wait_until(
          "if (!document.getElementById('bench-still')) { const s = document.createElement('style');"
          " s.id = 'bench-still'; s.textContent = '*, *::before, *::after { animation: none !important;"
          " transition: none !important; }'; document.head.appendChild(s); } return true;",
          20s))
    std::fprintf(stderr, "the page's animations could not be stilled\n");

  std::printf("%8s  %12s  %12s  %9s  %6s\n", "minute", "program MiB", "web MiB", "DOM nodes", "rows");
  std::printf("%8s  %12s  %12s\n", "", "(Pss_Anon)", "(Pss_Anon)");
  const auto t0 = Clock::now();
  std::vector<Sample> samples;
  samples.push_back(sample(app, 0, o.collect));
  print_sample(samples.back());
  for (int mark = 1;; ++mark) {
    const double at = mark * o.every;
    if (at > o.minutes + 1e-9) break;
    const auto when =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at * 60));
    while (Clock::now() < when && app.running() && !stop_asked) std::this_thread::sleep_for(200ms);
    if (stop_asked) break;
    if (!app.running()) {
      std::fprintf(stderr, "the program ended\n%s\n", app.output().c_str());
      return 1;
    }
    samples.push_back(sample(app, at, o.collect));
    print_sample(samples.back());
  }
  const auto ends = app.new_web_process_ends();
  std::printf(
      "\nafter the first mark: the program moved within %.1f MiB, the web process within %.1f MiB%s\n",
      spread(samples, &Sample::program), spread(samples, &Sample::web),
      ends.empty() ? "" : " (the web process ended during the run)");
  app.quit();
  if (!o.log.empty()) std::ofstream(o.log) << app.output();
  return 0;
}
