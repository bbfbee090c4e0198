// What a person feels: from an XTest input (or a message posted on the
// server) to the first changed frame of the region it affects, on a private
// 1600x1000 desktop with the optimised program signed in to three seeded
// servers and #general open, beside a bare WebKitGTK window with a plain
// <textarea> in the same run. Then the idle cost: CPU of the program, its
// web processes and the X server over a while with unread dots on screen
// (focused, behind another window, minimised), then with one server whose
// member types and posts every 2 s, against the bare window idle. Each idle
// figure is the median of --idle-runs runs.
//
//   build/bench/bench/interaction_bench [--samples 30] [--idle-seconds 30] [--idle-runs 3] [--idle-only]
//
// It makes its own X server, so it needs none. Goals (medians): keystroke to
// glyph <= 1.2x the bare textarea; channel click <= 150 ms; Enter to own
// message <= 100 ms; another member's message <= 50 ms beyond the bare
// loopback round trip; idle web process <= 1 % of a core.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/journey/desktop.hpp"
#include "support/journey/program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
namespace journey = kestrune::testing::journey;
namespace ts = kestrune::testing::test_server;
using journey::Desktop;
using journey::Picture;
using journey::process_table;
using journey::ProcessStat;
using journey::Program;
using journey::Rect;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Figures {
  double median = 0, p95 = 0;
  std::size_t missed = 0;  // inputs whose frame never changed
};

Figures summarise(std::vector<double> ms, std::size_t missed) {
  Figures f;
  f.missed = missed;
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  f.p95 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.95))];
  return f;
}

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Waits until the region has stopped changing for `quiet` (a caret blinks:
// the bench turns blinking off where it can and tolerates the rest).
Picture settled(Desktop& d, const Rect& area, std::chrono::milliseconds quiet = 150ms) {
  Picture last = d.capture(area);
  auto since = Clock::now();
  const auto until = Clock::now() + 3s;
  while (Clock::now() - since < quiet && Clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    Picture now = d.capture(area);
    if (!(now == last)) {
      last = std::move(now);
      since = Clock::now();
    }
  }
  return last;
}

// `act` starts the input; the time to the region's first changed frame.
// `prepare` runs before the region is taken as it was (what is typed before
// an Enter, say), so its own changes are not timed.
template <class Act, class Prepare = void (*)(int)>
Figures probe(
    Desktop& d, const Rect& area, int samples, Act act, Prepare prepare = [](int) {}) {
  std::vector<double> ms;
  std::size_t missed = 0;
  for (int i = 0; i < samples; ++i) {
    prepare(i);
    const Picture before = settled(d, area);
    const auto t0 = Clock::now();
    act(i);
    if (auto dt = d.wait_for_change(area, before, t0, 3s))
      ms.push_back(ms_of(*dt));
    else
      ++missed;
  }
  return summarise(std::move(ms), missed);
}

// The top-level window of process `pid` among the window manager's clients.
std::optional<::Window> client_window(::Display* x, pid_t pid) {
  const ::Atom clients = XInternAtom(x, "_NET_CLIENT_LIST", False);
  const ::Atom wm_pid = XInternAtom(x, "_NET_WM_PID", False);
  auto cardinals = [&](::Window w, ::Atom name, ::Atom type) {
    std::vector<unsigned long> out;
    ::Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, name, 0, 4096, False, type, &got, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + n);
    }
    if (data) XFree(data);
    return out;
  };
  for (unsigned long w : cardinals(DefaultRootWindow(x), clients, XA_WINDOW)) {
    const auto owner = cardinals(w, wm_pid, XA_CARDINAL);
    if (!owner.empty() && static_cast<pid_t>(owner.front()) == pid) return w;
  }
  return std::nullopt;
}

bool viewable(::Display* x, ::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
}

// Brings the minimised window of `pid` back as a task bar does (the window
// manager is asked to activate it) and waits until it shows: a click where
// its close button was would land on the desktop while it is minimised.
bool restore_window(const Desktop& desktop, pid_t pid, std::chrono::milliseconds limit) {
  ::Display* x = XOpenDisplay(desktop.display_name().c_str());
  if (!x) return false;
  bool shown = false;
  if (const auto w = client_window(x, pid)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = *w;
    e.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager or a task bar: the user asked
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x);
    for (const auto until = Clock::now() + limit; !(shown = viewable(x, *w)) && Clock::now() < until;)
      std::this_thread::sleep_for(20ms);
  }
  XCloseDisplay(x);
  return shown;
}

// CPU of `root`'s process tree and of the X server over `seconds`, by name, in % of a core.
std::map<std::string, double> idle_cpu(pid_t root, pid_t x_server, int seconds) {
  auto tree = [&](const std::vector<ProcessStat>& all) {
    std::map<pid_t, ProcessStat> out;
    std::vector<pid_t> frontier{root, x_server};
    while (!frontier.empty()) {
      const pid_t p = frontier.back();
      frontier.pop_back();
      for (const auto& s : all) {
        if (s.pid == p) out[p] = s;
        if (s.ppid == p && p != x_server) frontier.push_back(s.pid);
      }
    }
    return out;
  };
  const auto before = tree(process_table());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = tree(process_table());
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<std::string, double> cpu;
  for (const auto& [pid, a] : after) {
    const auto b = before.find(pid);
    if (b == before.end()) continue;
    const std::string name = pid == root ? "program" : pid == x_server ? "X server" : a.comm;
    cpu[name] += (a.ticks - b->second.ticks) / tick / wall * 100.0;
  }
  return cpu;
}

// A plain HTTP request to the server and its answer: the bare loopback round trip.
double loopback_round_trip_ms(std::uint16_t port) {
  std::vector<double> ms;
  for (int i = 0; i < 15; ++i) {
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      ::send(fd, request, sizeof request - 1, 0);
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ms.push_back(ms_of(Clock::now() - t0));
    }
    ::close(fd);
  }
  return summarise(ms, 0).median;
}

// The median of `runs` idle measurements, per process name.
std::map<std::string, double> idle_median(pid_t root, pid_t x_server, int seconds, int runs) {
  std::map<std::string, std::vector<double>> all;
  for (int i = 0; i < runs; ++i)
    for (const auto& [name, pct] : idle_cpu(root, x_server, seconds)) all[name].push_back(pct);
  std::map<std::string, double> out;
  for (auto& [name, v] : all) out[name] = summarise(std::move(v), 0).median;
  return out;
}

// The program's processes together (the X server apart), and each of them.
void idle_rows(const char* what, const std::map<std::string, double>& cpu) {
  double program = 0;
  for (const auto& [name, pct] : cpu)
    if (name != "X server") program += pct;
  std::printf("  %-44s %7.2f   goal <= 1 %%\n", what, program);
  for (const auto& [name, pct] : cpu) std::printf("      %-40s %7.2f\n", name.c_str(), pct);
}

std::string saved_servers(const std::vector<std::unique_ptr<ts::TestServer>>& servers) {
  nlohmann::json saved = nlohmann::json::array();
  for (const auto& s : servers) {
    const std::string id = s->user_id("tester");
    saved.push_back(
        {{"address", s->address()},
         {"auth",
          {{"token", s->token_for(id)}, {"user_id", id}, {"username", "tester"}, {"role", "admin"}}}});
  }
  return saved.dump(2);
}

void row(const char* what, const Figures& f, const std::string& goal) {
  std::printf("%-46s %8.1f %8.1f %6zu   %s\n", what, f.median, f.p95, f.missed, goal.c_str());
}

}  // namespace

// The rail's first server (before it: the home button; after the servers: transfers and "+").
constexpr const char* kFirstServer =
    ".server-rail .server-btn:not(.dm-hub-btn):not(.transfers-btn):not(.add-btn)";

int main(int argc, char** argv) {
  int samples = 30, idle_seconds = 30, idle_runs = 3;
  bool idle_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-only") == 0) idle_only = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-runs") == 0) idle_runs = std::max(1, std::atoi(argv[i + 1]));
  }
  kestrune::testing::TempDir dir;
  Desktop desktop;
  if (!desktop.ok()) return 2;

  std::vector<std::unique_ptr<ts::TestServer>> servers;
  for (std::uint64_t seed = 1; seed <= 3; ++seed)
    servers.push_back(std::make_unique<ts::TestServer>(ts::Options{.plain = true, .seed = {.seed = seed}}));
  fs::create_directories(dir / "app" / "config");
  std::ofstream(dir / "app" / "config" / "servers.json") << saved_servers(servers);

  Program app(desktop, dir / "app" / "config");
  if (!app.wait_ready()) {
    std::fprintf(stderr, "the program never got ready:\n%s\n", app.output().c_str());
    return 1;
  }
  // The first server, #general open (the other two stay in the rail with their marks).
  app.click(kFirstServer);
  if (!app.click_text(".channel-btn", "general") ||
      !app.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 30s)) {
    const auto seen = app.page(
        "return [document.querySelectorAll('.channel-btn').length, "
        "document.querySelectorAll('.chat-messages .message').length, document.title];");
    std::fprintf(stderr, "#general did not open (%s): %s\n%s\n", seen ? seen->dump().c_str() : "?",
                 app.last_error().c_str(), app.output().c_str());
    if (desktop.save_png(fs::current_path() / "interaction_bench_failure.png"))
      std::fprintf(stderr, "the screen: interaction_bench_failure.png\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  const auto composer = app.rect("#chat-input");
  const auto messages = app.rect(".chat-messages");
  if (!composer || !messages) return 1;

  Figures keystroke, search_keys, channel_click, own_message, pushed;
  double round_trip = 0;
  if (!idle_only) {
    std::printf("%-46s %8s %8s %6s   %s\n", "from input to first changed frame, ms", "median", "p95",
                "missed", "goal");
    app.click("#chat-input");
    keystroke = probe(desktop, *composer, samples, [&](int) { desktop.tap("x"); });
    desktop.key("ctrl+a");
    desktop.key("BackSpace");

    app.click(".chat-search-toggle");
    const auto search = app.rect(".chat-search-input");
    if (search) {
      app.click(".chat-search-input");
      search_keys = probe(desktop, *search, samples, [&](int) { desktop.tap("x"); });
      desktop.key("Escape");
    }

    // Alternating between two text channels.
    const auto general = app.rect(".channel-btn", "general");
    const auto other = app.rect(".channel-btn", "random");
    if (general && other)
      channel_click = probe(desktop, *messages, samples,
                            [&](int i) { desktop.click((i % 2 ? *general : *other).centre()); });
    app.click_text(".channel-btn", "general");
    app.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 30s);
    std::this_thread::sleep_for(500ms);

    // The typed text is on screen first; only Enter to the list's change is timed.
    own_message = probe(
        desktop, *messages, samples, [&](int) { desktop.tap("Return"); },
        [&](int i) {
          app.click("#chat-input");
          desktop.type("timed message " + std::to_string(i));
        });

    pushed = probe(desktop, *messages, samples, [&](int) { servers[0]->push_message(); });
    round_trip = loopback_round_trip_ms(servers[0]->port());

    row("keystroke to glyph, composer", keystroke, "<= 1.2x the bare textarea");
    row("keystroke to glyph, search field", search_keys, "<= 1.2x the bare textarea");
    row("click on a channel to its messages", channel_click, "<= 150 ms");
    row("Enter to the sent message", own_message, "<= 100 ms");
    row("another member's message to its paint", pushed,
        "<= " + std::to_string(static_cast<int>(round_trip + 50)) + " ms (loopback round trip " +
            std::to_string(round_trip).substr(0, 4) + " ms + 50)");
  }

  // Idle: nothing happens, unread marks on screen; the window focused (in
  // the seconds after an input, then once the animations held for want of
  // input), then behind another window, then minimised.
  const auto dots = app.page("return document.querySelectorAll('.unread-dot').length;");
  const std::string held = "return document.documentElement.classList.contains('window-inactive');";
  std::map<std::string, std::vector<double>> looked_at_runs;
  for (int i = 0; i < idle_runs; ++i) {
    app.click(".chat-header-name");
    for (const auto& [name, pct] : idle_cpu(app.pid(), desktop.server_pid(), 8))
      looked_at_runs[name].push_back(pct);
  }
  std::map<std::string, double> looked_at;
  for (auto& [name, v] : looked_at_runs) looked_at[name] = summarise(std::move(v), 0).median;
  const bool held_focused = app.wait_until(held, 30s);
  std::this_thread::sleep_for(1s);
  const auto busy = idle_median(app.pid(), desktop.server_pid(), idle_seconds, idle_runs);
  std::map<std::string, double> unfocused, minimised;
  {
    kestrune::testing::ChildProcess cover({KESTRUNE_BARE_WEBVIEW});
    if (cover.wait_for_output("ready", 30s)) {
      std::this_thread::sleep_for(2s);
      unfocused = idle_median(app.pid(), desktop.server_pid(), idle_seconds, idle_runs);
    }
  }
  std::this_thread::sleep_for(1s);
  app.click(".chat-header-name");
  if (app.click(".titlebar-controls .titlebar-btn[title='Minimize']")) {
    std::this_thread::sleep_for(2s);
    minimised = idle_median(app.pid(), desktop.server_pid(), idle_seconds, idle_runs);
    if (!restore_window(desktop, app.pid(), 10s))
      std::fprintf(stderr, "the minimised window did not come back when the window manager was asked\n");
  }
  app.quit(5s);

  // Live pushes: one server whose member types and then posts every 2 s,
  // its #general open (so no unread mark comes up), the window focused.
  std::map<std::string, double> live;
  {
    std::vector<std::unique_ptr<ts::TestServer>> pushing;
    pushing.push_back(std::make_unique<ts::TestServer>(
        ts::Options{.plain = true, .seed = {.seed = 4}, .push_interval = 2000ms}));
    fs::create_directories(dir / "live" / "config");
    std::ofstream(dir / "live" / "config" / "servers.json") << saved_servers(pushing);
    Program live_app(desktop, dir / "live" / "config");
    if (live_app.wait_ready()) {
      live_app.click(kFirstServer);
      if (live_app.click_text(".channel-btn", "general") &&
          live_app.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;",
                              30s)) {
        live_app.click(".chat-header-name");
        live_app.wait_until(held, 30s);
        std::this_thread::sleep_for(1s);
        live = idle_median(live_app.pid(), desktop.server_pid(), idle_seconds, idle_runs);
      }
    }
    live_app.quit(5s);
  }

  // The anchor: a bare window's textarea on the same desktop, alone on it.
  kestrune::testing::ChildProcess bare({KESTRUNE_BARE_WEBVIEW, "--textarea"});
  Figures bare_keys;
  std::map<std::string, double> bare_idle;
  if (bare.wait_for_output("ready", 30s)) {
    std::this_thread::sleep_for(1s);
    int x = 0, y = 0;
    std::sscanf(bare.output().substr(bare.output().find("ready")).c_str(), "ready %d %d", &x, &y);
    const Rect area{x + 20, y + 20, 600, 120};
    desktop.click(area.centre());
    if (!idle_only) bare_keys = probe(desktop, area, samples, [&](int) { desktop.tap("x"); });
    bare_idle = idle_cpu(bare.pid(), desktop.server_pid(), idle_seconds);
  }
  if (!idle_only) row("keystroke to glyph, bare textarea", bare_keys, "the anchor");
  if (bare_keys.median > 0)
    std::printf("composer / bare: %.2fx, search field / bare: %.2fx\n", keystroke.median / bare_keys.median,
                search_keys.median / bare_keys.median);
  std::printf("frame polling resolution: %.2f ms\n",
              std::chrono::duration<double, std::milli>(desktop.poll_interval()).count());

  std::printf("\nidle, %% of a core, median of %d x %d s (unread dots on screen: %s)\n", idle_runs,
              idle_seconds, dots ? dots->dump().c_str() : "?");
  idle_rows("program, focused, 8 s after an input", looked_at);
  idle_rows(held_focused ? "program, focused, no input, animations held" : "program, focused, no input",
            busy);
  idle_rows("program, behind another window", unfocused);
  idle_rows("program, minimised", minimised);
  idle_rows("program, a message every 2 s, typed first", live);
  for (const auto& [name, pct] : bare_idle) std::printf("  bare window: %-30s %7.2f\n", name.c_str(), pct);
  return 0;
}
