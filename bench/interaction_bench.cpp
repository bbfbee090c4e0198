// What a person feels, drawn each way WebKit can draw: from an XTest input
// (or a message posted on the server) to the first changed frame of the
// region it affects, on a private 1600x1000 desktop with the optimised
// program signed in to three seeded servers and #general open; from a click
// to the finished frame of the settings windows and their tabs; and the idle
// cost with unread marks glowing on screen (focused, animations held, behind
// another window, minimised) and with a server whose member types and posts
// every 2 s. Idle figures are the CPU of the program, its web processes and
// the X server together, each the median of --idle-runs runs.
//
// One run measures the program with its own choice of drawing (it names it
// in its log), the same program forced the other way (KESTRUNE_WEB_RENDERING),
// and a bare WebKitGTK window with a plain <textarea>, once with WebKit's
// default acceleration policy and once with it never accelerated, so that
// every ratio compares the program with the bare page drawn the same way.
//
//   build/bench/bench/interaction_bench [--samples 30] [--settings-samples 10] [--idle-seconds 30]
//                                       [--idle-runs 3] [--idle-only] [--live-only] [--only cpu|gpu]
//                                       [--css 'a style rule'] [--script 'page script'] [--keys-only]
//
// --css and --script are applied to the program's page once #general is open
// (to the live-pushes run only with --live-only): to try what a style or a
// page change costs.
//
// --live-only measures the row of a message every 2 s alone (no bare window):
// a quicker run while working on what a message costs.
//
// Each keystroke's redrawn area is also told: what the X server was asked to
// draw over the key's frames, from its damage reports, against the bare
// textarea's (what a keystroke costs to draw, apart from when it shows).
//
// --keys-only measures the keystrokes alone (composer, search field, bare
// textarea: their time to the glyph and the CPU per key).
//
// The keys are also typed into a static copy of the program's page: its
// markup and styles once #general is open (fonts and pictures inlined, every
// script left out) in a bare web view of the window's size. The copy costs
// what the page itself costs to type into; the program's figures less the
// copy's are the program's own work.
//
// --only measures one drawing (the program and the bare window both drawn
// that way): a quicker run while working on one of them.
//
// It makes its own X server, so it needs none. Goals (medians): keystroke to
// glyph, composer and search field, <= 1.0x the bare textarea drawn the same
// way; Enter to the sent message <= 60 ms; another member's message <= the
// loopback round trip + 30 ms; click on a channel <= 100 ms; opening the user
// or server settings and switching a settings tab, click to finished frame,
// <= 150 ms each; idle with the glow running and the window in use <= 5 % of
// a core, a message every 2 s <= 2 %, animations held (focused without input,
// behind another window, minimised) <= 0.5 %.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/journey/desktop.hpp"
#include "support/journey/program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "webview/web_rendering.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace fs = std::filesystem;
namespace journey = kestrune::testing::journey;
namespace ts = kestrune::testing::test_server;
using journey::Desktop;
using journey::Json;
using journey::Picture;
using journey::Point;
using journey::process_table;
using journey::ProcessStat;
using journey::Program;
using journey::Rect;
using journey::tree_memory;
using journey::TreeMemory;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Figures {
  double median = 0, p95 = 0;
  std::size_t count = 0;   // inputs timed
  std::size_t missed = 0;  // inputs whose frame never changed (or never finished)
};

Figures summarise(std::vector<double> ms, std::size_t missed) {
  Figures f;
  f.missed = missed;
  f.count = ms.size();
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
  return d.settled(area, quiet, 3s);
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

// What the screen's windows are redrawn with, from the X server's damage
// reports on the root window: a connection of its own, so that the events
// never mix with the desktop's and watching costs nothing while unused.
class DamageWatch {
 public:
  explicit DamageWatch(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    int error = 0;
    if (!x_ || !XDamageQueryExtension(x_, &event_base_, &error)) return;
    damage_ = XDamageCreate(x_, DefaultRootWindow(x_), XDamageReportRawRectangles);
    XSync(x_, False);
  }
  ~DamageWatch() {
    if (damage_) XDamageDestroy(x_, damage_);
    if (x_) XCloseDisplay(x_);
  }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  [[nodiscard]] bool ok() const { return damage_ != 0; }

  // The pixels redrawn (a rectangle reported twice counts twice) and the box
  // around them since the last call.
  struct Drawn {
    double pixels = 0;
    Rect bounds{};
  };
  Drawn take() {
    Drawn d;
    if (!ok()) return d;
    XSync(x_, False);
    int x0 = Desktop::kWidth, y0 = Desktop::kHeight, x1 = 0, y1 = 0;
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type != event_base_ + XDamageNotify) continue;
      const auto& r = reinterpret_cast<XDamageNotifyEvent&>(e).area;
      d.pixels += static_cast<double>(r.width) * r.height;
      x0 = std::min<int>(x0, r.x);
      y0 = std::min<int>(y0, r.y);
      x1 = std::max<int>(x1, r.x + r.width);
      y1 = std::max<int>(y1, r.y + r.height);
    }
    if (x1 > x0 && y1 > y0) d.bounds = Rect{x0, y0, x1 - x0, y1 - y0};
    return d;
  }

 private:
  Display* x_;
  int event_base_ = 0;
  Damage damage_ = 0;
};

// What a keystroke has redrawn, median of the keys typed.
struct Redrawn {
  double pixels = 0;          // median per key
  int width = 0, height = 0;  // the box around one key's redrawing, at that median
  std::size_t keys = 0;
};

// Taps `samples` keys into the focused field, each once the screen is quiet,
// and adds up what the X server was asked to draw for each: its first frame
// and whatever else follows it before the region is quiet again.
Redrawn redrawn_per_key(Desktop& d, const Rect& area, int samples) {
  DamageWatch watch(d.display_name());
  Redrawn out;
  if (!watch.ok()) return out;
  std::vector<DamageWatch::Drawn> keys;
  for (int i = 0; i < samples; ++i) {
    const Picture before = settled(d, area);
    (void)watch.take();
    const auto t0 = Clock::now();
    d.tap("x");
    if (!d.wait_for_change(area, before, t0, 3s)) continue;
    (void)settled(d, area);
    keys.push_back(watch.take());
  }
  if (keys.empty()) return out;
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.pixels < b.pixels; });
  const auto& mid = keys[keys.size() / 2];
  out = {mid.pixels, mid.bounds.width, mid.bounds.height, keys.size()};
  return out;
}

// From a click to the region's first changed frame and to its finished one:
// the last change before the region holds still for `quiet` while `ready`
// (the page holds the content) is true. A window whose fields come in late
// is finished only once they are on the screen.
struct Paint {
  std::optional<double> first, finished;
};

Paint watch_paint(Desktop& d, const Rect& area, Picture before, Clock::time_point t0,
                  const std::function<bool()>& ready, std::chrono::milliseconds quiet = 400ms,
                  std::chrono::milliseconds limit = 10s) {
  Paint p;
  Picture last = std::move(before);
  auto last_change = t0;
  std::optional<Clock::time_point> ready_at;
  while (Clock::now() - t0 < limit) {
    Picture now = d.capture(area);
    const auto at = Clock::now();
    if (now.changed_pixels(last) >= journey::kCaretPixels) {
      if (!p.first) p.first = ms_of(at - t0);
      p.finished = ms_of(at - t0);
      last_change = at;
      last = std::move(now);
      continue;
    }
    // The page is asked only once the screen is quiet, so asking does not
    // slow the frames it waits for.
    if (p.first && at - last_change >= quiet) {
      if (!ready_at && ready()) ready_at = Clock::now();
      if (ready_at && at - std::max(last_change, *ready_at) >= quiet) return p;
      if (!ready_at) std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500us);
  }
  p.finished.reset();
  return p;
}

// Each sample's first and finished frames, summarised.
struct PaintFigures {
  Figures first, finished;
};

PaintFigures summarise(const std::vector<Paint>& paints) {
  std::vector<double> first, finished;
  for (const auto& p : paints) {
    if (p.first) first.push_back(*p.first);
    if (p.finished) finished.push_back(*p.finished);
  }
  return {summarise(first, paints.size() - first.size()),
          summarise(finished, paints.size() - finished.size())};
}

// A click at `at` (the pointer already resting there, so a hover's own change
// is not timed), watched on `area` until the page holds what `ready` asks and
// the screen shows `content` drawn where the page puts it (a screen that lags
// the page would otherwise end the watch before the fields came).
Paint paint_after_click(Desktop& d, Program& app, const Rect& area, Point at, const std::string& ready,
                        const std::string& content) {
  d.move(at);
  Picture before = settled(d, area);
  const auto t0 = Clock::now();
  d.click(at);
  return watch_paint(d, area, std::move(before), t0, [&] {
    if (app.page(ready) != Json(true)) return false;
    const auto r = app.rect(content, {}, 200ms);
    return r && d.capture(*r).colours() > 20u;
  });
}

// The settings windows: opening each from its button, and switching tabs
// inside them, each tab reached from its window's first tab.
struct SettingsWindow {
  const char* name;    // in the table
  const char* opener;  // the button that opens it
  const char* modal;   // the window, once open
  const char* first;   // the tab it opens on
};
constexpr SettingsWindow kUserSettings{"user settings", ".user-card-actions button[title='User Settings']",
                                       ".us-modal", "Profile"};
constexpr SettingsWindow kServerSettings{"server settings", ".server-name-btn", ".ss-modal", "General"};

struct TabCase {
  const SettingsWindow* window;
  const char* tab;
  // The tab's fields, not only its labels: drawn once the tab is finished.
  const char* content;
};
const std::array kTabCases{
    TabCase{&kUserSettings, "General", ".chat-preview"},
    TabCase{&kUserSettings, "Themes", ".us-content .settings-group"},
    TabCase{&kUserSettings, "Sound", ".us-content select"},
    TabCase{&kServerSettings, "Roles", "#ss-role-name"},
    TabCase{&kServerSettings, "Members", ".ss-member-list .ss-member"},
};

std::string showing_tab(const SettingsWindow& w, const std::string& tab) {
  return "return !!document.querySelector(" + journey::js(w.modal) +
         ") && document.querySelector('.us-title')?.textContent === " + journey::js(tab) + ";";
}

bool close_settings(Program& app, const SettingsWindow& w) {
  app.desktop().key("Escape");
  return app.wait_until("return !document.querySelector(" + journey::js(w.modal) + ");", 10s);
}

struct TimedPaint {
  std::string what;
  PaintFigures figures;
};

// Opens the window once untimed to learn where it draws, then times `samples`
// opens, then each of its tabs; leaves it closed.
std::vector<TimedPaint> time_settings_window(Program& app, const SettingsWindow& w, int samples) {
  std::vector<TimedPaint> out;
  Desktop& d = app.desktop();
  const std::string opened = showing_tab(w, w.first);
  if (!app.click(w.opener) || !app.wait_until(opened, 20s) || !app.painted(w.modal, 30s)) {
    std::fprintf(stderr, "the %s never opened: %s\n", w.name, app.last_error().c_str());
    return out;
  }
  const auto modal = app.settled_rect(w.modal);
  const auto main = app.settled_rect(std::string(w.modal) + " .us-main");
  if (!modal || !main || !close_settings(app, w)) {
    std::fprintf(stderr, "the %s has no place on the screen or did not close\n", w.name);
    return out;
  }

  std::vector<Paint> opens;
  for (int i = 0; i < samples; ++i) {
    const auto opener = app.rect(w.opener);
    if (!opener) break;
    opens.push_back(
        paint_after_click(d, app, *modal, opener->centre(), opened, std::string(w.modal) + " .us-content"));
    if (!close_settings(app, w)) break;
  }
  out.push_back({std::string("open the ") + w.name, summarise(opens)});

  if (!app.click(w.opener) || !app.wait_until(opened, 20s)) return out;
  const std::string nav = std::string(w.modal) + " .us-nav-item[title=";
  for (const auto& c : kTabCases) {
    if (c.window != &w) continue;
    std::vector<Paint> switches;
    for (int i = 0; i < samples; ++i) {
      if (!app.click(nav + journey::js(w.first) + "]") || !app.wait_until(showing_tab(w, w.first), 10s))
        break;
      const auto tab = app.rect(nav + journey::js(c.tab) + "]");
      if (!tab) break;
      switches.push_back(paint_after_click(d, app, *main, tab->centre(), showing_tab(w, c.tab), c.content));
    }
    out.push_back({std::string(w.name) + ": " + w.first + " to " + c.tab + " tab", summarise(switches)});
  }
  close_settings(app, w);
  return out;
}

// How WebKit draws: composited on the GPU (WebKit's default policy) or never
// accelerated, on the CPU.
enum class Drawing { cpu, gpu };
constexpr std::array kDrawings{Drawing::cpu, Drawing::gpu};
const char* label(Drawing d) { return d == Drawing::cpu ? "CPU" : "GPU"; }
const char* switch_value(Drawing d) { return d == Drawing::cpu ? "cpu" : "gpu"; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The drawing the program says it chose at start-up ("ui: web views draw on
// the CPU: <why>"), and its line; nothing from a build that does not choose
// (it draws as WebKit's default does).
struct Announced {
  std::optional<Drawing> drawing;
  std::string line;
};

Announced announced_drawing(const std::string& log) {
  static constexpr std::string_view kSays = "web views draw on the ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(kSays);
    if (at == std::string::npos) continue;
    const std::string mode = lower(line.substr(at + kSays.size(), 3));
    if (mode == "cpu") return {Drawing::cpu, line.substr(at)};
    if (mode == "gpu") return {Drawing::gpu, line.substr(at)};
  }
  return {};
}

// What the program's environment adds to draw the way asked: nothing for its
// own choice; the switch otherwise (and, for a build without the switch,
// WebKit's own way to turn compositing off).
std::vector<std::string> drawing_env(Drawing want, const Announced& own) {
  if (own.drawing == want || (!own.drawing && want == Drawing::gpu)) return {};
  std::vector<std::string> env{std::string(kestrune::webview::kWebRenderingEnv) + "=" + switch_value(want)};
  if (!own.drawing) env.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  return env;
}

std::string describe_env(const std::vector<std::string>& env) {
  if (env.empty()) return "its own choice";
  std::string out = "forced:";
  for (const auto& e : env) out += " " + e;
  return out;
}

// The bare window reads the program's switch: "cpu" never accelerates it.
std::vector<std::string> bare_env(Drawing d) {
  return {std::string(kestrune::webview::kWebRenderingEnv) + "=" + switch_value(d)};
}

// The program's log as it is by default, with the info line that names its drawing.
const std::string kLogFilter = "KESTRUNE_LOG=warn,kestrune_client::ui=info";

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

// A process's CPU so far in ns, its threads' as the scheduler counts them: a
// clock tick (10 ms) is too coarse for a key's few milliseconds.
unsigned long long cpu_ns(pid_t pid) {
  unsigned long long ns = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns;
}

// `root`'s process tree and the X server, each process's CPU so far (in ns, in `ticks`).
std::map<pid_t, ProcessStat> tree_of(pid_t root, pid_t x_server) {
  const auto all = process_table();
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
  for (auto& [pid, stat] : out) stat.ticks = cpu_ns(pid);
  return out;
}

// The CPU each process of the tree took between two readings, by name, in ms.
std::map<std::string, double> cpu_ms_between(const std::map<pid_t, ProcessStat>& before,
                                             const std::map<pid_t, ProcessStat>& after, pid_t root,
                                             pid_t x_server) {
  std::map<std::string, double> cpu;
  for (const auto& [pid, a] : after) {
    const auto b = before.find(pid);
    if (b == before.end()) continue;
    const std::string name = pid == root ? "program" : pid == x_server ? "X server" : a.comm;
    // A thread that ended between the readings takes its time with it.
    cpu[name] += a.ticks >= b->second.ticks ? (a.ticks - b->second.ticks) / 1e6 : 0.0;
  }
  return cpu;
}

// CPU of `root`'s process tree and of the X server over `seconds`, by name, in % of a core.
std::map<std::string, double> idle_cpu(pid_t root, pid_t x_server, int seconds) {
  const auto before = tree_of(root, x_server);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = tree_of(root, x_server);
  const double wall_ms = ms_of(Clock::now() - t0);
  auto cpu = cpu_ms_between(before, after, root, x_server);
  for (auto& [name, ms] : cpu) ms = ms / wall_ms * 100.0;
  return cpu;
}

// The CPU per key of `samples` keys timed by `run`, by process name, in ms:
// what the processes did meanwhile over the keys typed, less what they do in
// the same time without a key (measured just before, in the same state: a
// glow stepping, a clock), so that a timer of the page is not counted as the
// keys' cost. The waits for a quiet screen are in both.
struct KeyCpu {
  std::map<std::string, double> per_key;     // ms
  std::map<std::string, double> background;  // % of a core
};
template <class Run>
KeyCpu cpu_per_key(pid_t root, pid_t x_server, int samples, Run run) {
  KeyCpu out;
  // Before the keys only: what they leave running for a while after them
  // (a typing notice's end, a draft saved) is theirs.
  out.background = idle_cpu(root, x_server, 6);
  const auto before = tree_of(root, x_server);
  const auto t0 = Clock::now();
  run();
  const double span_ms = ms_of(Clock::now() - t0);
  out.per_key = cpu_ms_between(before, tree_of(root, x_server), root, x_server);
  for (auto& [name, ms] : out.per_key) {
    const auto quiet = out.background.find(name);
    if (quiet != out.background.end()) ms -= quiet->second / 100.0 * span_ms;
    ms /= samples;
  }
  return out;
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

std::string saved_servers(const std::vector<std::unique_ptr<ts::TestServer>>& servers) {
  nlohmann::json saved = nlohmann::json::array();
  for (const auto& s : servers) saved.push_back(s->saved_sign_in("tester"));
  return saved.dump(2);
}

// CPU by process name, in % of a core.
using Cpu = std::map<std::string, double>;

// The program, its web processes and the X server together.
double total(const Cpu& cpu) {
  double sum = 0;
  for (const auto& [name, pct] : cpu) sum += pct;
  return sum;
}

struct Options {
  int samples = 30, settings_samples = 10, idle_seconds = 30, idle_runs = 3;
  bool idle_only = false, live_only = false, keys_only = false;
  std::optional<Drawing> only;
  std::string css, script;  // tried on the program's page once #general is open
};

// The program's page as it stood, to be typed into without the program.
struct StaticCopy {
  std::string html;
  Rect window, composer;  // on the screen, as the program showed them
};

struct ProgramRun {
  bool ran = false;
  std::string how;  // its own choice, or what forced it
  Figures keystroke, search_keys, channel_click, own_message, pushed;
  Redrawn keystroke_drawn, search_drawn;
  KeyCpu keystroke_cpu, search_cpu;
  StaticCopy page_copy;
  TreeMemory after_keys;  // the process tree's memory once the keys are typed
  double round_trip = 0;
  std::vector<TimedPaint> settings;
  Cpu looked_at, held, behind, minimised, live;
  bool held_reached = false;
  std::string unread_dots;
};

struct BareRun {
  bool ran = false;
  Figures keys;
  Redrawn drawn;
  KeyCpu keys_cpu;
  TreeMemory after_keys;
  Cpu idle;
  // The static copy of the program's page, typed into the same way.
  Figures copy_keys;
  Redrawn copy_drawn;
  KeyCpu copy_cpu;
};

// The rail's first server (before it: the home button; after the servers: transfers and "+").
constexpr const char* kFirstServer =
    ".server-rail .server-btn:not(.dm-hub-btn):not(.transfers-btn):not(.add-btn)";
constexpr const char* kGeneralShown =
    "return document.querySelectorAll('.chat-messages .message').length >= 10;";
constexpr const char* kHeld = "return document.documentElement.classList.contains('window-inactive');";

bool open_general(Program& app, Desktop& desktop) {
  app.click(kFirstServer);
  if (app.click_text(".channel-btn", "general") && app.wait_until(kGeneralShown, 30s)) return true;
  const auto seen = app.page(
      "return [document.querySelectorAll('.channel-btn').length, "
      "document.querySelectorAll('.chat-messages .message').length, document.title];");
  std::fprintf(stderr, "#general did not open (%s): %s\n%s\n", seen ? seen->dump().c_str() : "?",
               app.last_error().c_str(), app.output().c_str());
  if (desktop.save_png(fs::current_path() / "interaction_bench_failure.png"))
    std::fprintf(stderr, "the screen: interaction_bench_failure.png\n");
  return false;
}

// Keys typed apart from the timed ones to see what each redraws.
constexpr int kRedrawnKeys = 15;

void measure_latencies(Program& app, Desktop& desktop, ts::TestServer& server, const Options& o,
                       ProgramRun& run) {
  const int samples = o.samples;
  const auto composer = app.rect("#chat-input");
  const auto messages = app.rect(".chat-messages");
  if (!composer || !messages) return;
  app.click("#chat-input");
  run.keystroke_cpu = cpu_per_key(app.pid(), desktop.server_pid(), samples, [&] {
    run.keystroke = probe(desktop, *composer, samples, [&](int) { desktop.tap("x"); });
  });
  run.keystroke_drawn = redrawn_per_key(desktop, *composer, kRedrawnKeys);
  desktop.key("ctrl+a");
  desktop.key("BackSpace");

  // The first character brings up the field's clear button, which moves the
  // field over: it is typed untimed, and the field's place taken after it.
  app.click(".chat-search-toggle");
  if (app.click(".chat-search-input")) {
    desktop.tap("x");
    app.wait_until("return document.querySelector('.chat-search-input')?.value === 'x';", 5s);
    if (const auto search = app.settled_rect(".chat-search-input")) {
      run.search_cpu = cpu_per_key(app.pid(), desktop.server_pid(), samples, [&] {
        run.search_keys = probe(desktop, *search, samples, [&](int) { desktop.tap("x"); });
      });
      run.search_drawn = redrawn_per_key(desktop, *search, kRedrawnKeys);
    }
    desktop.key("ctrl+a");
    desktop.key("BackSpace");
    desktop.key("Escape");
  }
  run.after_keys = tree_memory(app.pid());
  if (o.keys_only) return;

  // Alternating between two text channels.
  const auto general = app.rect(".channel-btn", "general");
  const auto other = app.rect(".channel-btn", "random");
  if (general && other)
    run.channel_click = probe(desktop, *messages, samples,
                              [&](int i) { desktop.click((i % 2 ? *general : *other).centre()); });
  app.click_text(".channel-btn", "general");
  app.wait_until(kGeneralShown, 30s);
  std::this_thread::sleep_for(500ms);

  // The typed text is on screen first; only Enter to the list's change is timed.
  run.own_message = probe(
      desktop, *messages, samples, [&](int) { desktop.tap("Return"); },
      [&](int i) {
        app.click("#chat-input");
        desktop.type("timed message " + std::to_string(i));
      });

  run.pushed = probe(desktop, *messages, samples, [&](int) { server.push_message(); });
  run.round_trip = loopback_round_trip_ms(server.port());
}

// Idle: nothing happens, unread marks on screen; the window focused (in the
// seconds after an input, then once the animations held for want of input),
// then behind another window, then minimised.
void measure_idle(Program& app, Desktop& desktop, Drawing drawing, const Options& o, ProgramRun& run) {
  const auto dots = app.page("return document.querySelectorAll('.unread-dot').length;");
  run.unread_dots = dots ? dots->dump() : "?";
  std::map<std::string, std::vector<double>> looked_at_runs;
  for (int i = 0; i < o.idle_runs; ++i) {
    app.click(".chat-header-name");
    for (const auto& [name, pct] : idle_cpu(app.pid(), desktop.server_pid(), 8))
      looked_at_runs[name].push_back(pct);
  }
  for (auto& [name, v] : looked_at_runs) run.looked_at[name] = summarise(std::move(v), 0).median;
  run.held_reached = app.wait_until(kHeld, 30s);
  std::this_thread::sleep_for(1s);
  run.held = idle_median(app.pid(), desktop.server_pid(), o.idle_seconds, o.idle_runs);
  {
    kestrune::testing::ChildProcess cover({KESTRUNE_BARE_WEBVIEW}, bare_env(drawing));
    if (cover.wait_for_output("ready", 30s)) {
      std::this_thread::sleep_for(2s);
      run.behind = idle_median(app.pid(), desktop.server_pid(), o.idle_seconds, o.idle_runs);
    }
  }
  std::this_thread::sleep_for(1s);
  app.click(".chat-header-name");
  if (app.click(".titlebar-controls .titlebar-btn[title='Minimize']")) {
    std::this_thread::sleep_for(2s);
    run.minimised = idle_median(app.pid(), desktop.server_pid(), o.idle_seconds, o.idle_runs);
    if (!restore_window(desktop, app.pid(), 10s))
      std::fprintf(stderr, "the minimised window did not come back when the window manager was asked\n");
  }
}

// The page as it stands, as a file a bare web view shows the same: every
// style rule in one sheet, the fonts and pictures it loads from the program
// inlined, the scroll offsets put back once at load, and no other script.
constexpr const char* kStaticCopy = R"js(
  const asData = async (url) => {
    const blob = await (await fetch(url)).blob();
    return await new Promise((done) => {
      const reader = new FileReader();
      reader.onload = () => done(reader.result);
      reader.readAsDataURL(blob);
    });
  };
  const inlined = new Map();
  const inline = async (url, base) => {
    const absolute = new URL(url, base).href;
    if (absolute.startsWith('data:')) return url;
    if (!inlined.has(absolute)) inlined.set(absolute, await asData(absolute).catch(() => url));
    return inlined.get(absolute);
  };
  let css = '';
  for (const sheet of [...document.styleSheets, ...(document.adoptedStyleSheets || [])]) {
    let text = '';
    try { for (const rule of sheet.cssRules) text += rule.cssText + '\n'; } catch (e) { continue; }
    const base = sheet.href || document.baseURI;
    const urls = new Set();
    for (const m of text.matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g)) urls.add(m[2]);
    for (const url of urls) text = text.split(url).join(await inline(url, base));
    css += text;
  }
  let scrolled = 0;
  for (const el of document.querySelectorAll('*'))
    if (el.scrollTop || el.scrollLeft) el.dataset.kcopyScroll = `${el.scrollTop} ${el.scrollLeft} ${scrolled++}`;
  const copy = document.documentElement.cloneNode(true);
  for (const el of document.querySelectorAll('[data-kcopy-scroll]')) delete el.dataset.kcopyScroll;
  for (const el of copy.querySelectorAll('script, style, link')) el.remove();
  // A picture of another scheme cannot be fetched from the page, nor read
  // back once drawn (it taints a canvas): its drawn pixels are taken where
  // they can be, else a plain grey picture of its size stands in.
  const plain = (img) => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth || img.width || 1;
    canvas.height = img.naturalHeight || img.height || 1;
    const g = canvas.getContext('2d');
    g.fillStyle = '#777';
    g.fillRect(0, 0, canvas.width, canvas.height);
    return canvas.toDataURL();
  };
  const shown = document.querySelectorAll('img'), copied = copy.querySelectorAll('img');
  for (let i = 0; i < copied.length; ++i) {
    const img = shown[i], src = img.getAttribute('src');
    if (!src || src.startsWith('data:')) continue;
    let data = null;
    if (img.complete && img.naturalWidth) {
      try {
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        canvas.getContext('2d').drawImage(img, 0, 0);
        data = canvas.toDataURL();
      } catch (e) {}
    }
    copied[i].setAttribute('src', data || plain(img));
  }
  const sheet = document.createElement('style');
  sheet.textContent = css;
  copy.querySelector('head').appendChild(sheet);
  const restore = document.createElement('script');
  restore.textContent = "for (const el of document.querySelectorAll('[data-kcopy-scroll]')) {" +
      " const [top, left] = el.dataset.kcopyScroll.split(' ').map(Number); el.scrollTop = top; el.scrollLeft = left;" +
      " delete el.dataset.kcopyScroll; } document.currentScript.remove();";
  copy.querySelector('body').appendChild(restore);
  return '<!doctype html>\n' + copy.outerHTML;
)js";

StaticCopy take_static_copy(Program& app) {
  StaticCopy copy;
  const auto html = app.page(kStaticCopy);
  const auto window = app.window_rect();
  const auto composer = app.rect("#chat-input");
  if (!html || !html->is_string() || !window || !composer) {
    std::fprintf(stderr, "the page could not be copied: %s\n", app.last_error().c_str());
    return copy;
  }
  copy.html = html->get<std::string>();
  copy.window = *window;
  copy.composer = *composer;
  return copy;
}

// The style and script tried (--css, --script), on the page as it stands.
void try_changes(Program& app, const Options& o) {
  if (!o.css.empty())
    (void)app.page("const s = document.createElement('style'); s.textContent = " + Json(o.css).dump() +
                   "; document.head.appendChild(s); return true;");
  if (!o.script.empty()) (void)app.page(o.script + "; return true;");
}

// Live pushes: one server whose member types and then posts every 2 s, its
// #general open (so no unread mark comes up), the window focused.
Cpu measure_live(Desktop& desktop, const fs::path& dir, std::vector<std::string> env, const Options& o) {
  std::vector<std::unique_ptr<ts::TestServer>> pushing;
  pushing.push_back(std::make_unique<ts::TestServer>(
      ts::Options{.plain = true, .seed = {.seed = 4}, .push_interval = 2000ms}));
  fs::create_directories(dir / "config");
  std::ofstream(dir / "config" / "servers.json") << saved_servers(pushing);
  Program app(desktop, dir / "config", std::move(env));
  Cpu live;
  if (app.wait_ready() && open_general(app, desktop)) {
    if (o.live_only) try_changes(app, o);
    app.click(".chat-header-name");
    app.wait_until(kHeld, 30s);
    std::this_thread::sleep_for(1s);
    live = idle_median(app.pid(), desktop.server_pid(), o.idle_seconds, o.idle_runs);
  }
  app.quit(5s);
  return live;
}

// Everything for a program started and ready; it quits at the end.
void measure_program(Program& app, Desktop& desktop, std::vector<std::unique_ptr<ts::TestServer>>& servers,
                     Drawing drawing, const std::vector<std::string>& env, const fs::path& dir,
                     const Options& o, ProgramRun& run) {
  run.how = describe_env(env);
  if (!o.live_only) {
    if (!open_general(app, desktop)) {
      app.quit(5s);
      return;
    }
    try_changes(app, o);
    std::this_thread::sleep_for(1s);
    if (!o.idle_only) {
      run.page_copy = take_static_copy(app);
      measure_latencies(app, desktop, *servers[0], o, run);
      if (o.keys_only) {
        app.quit(5s);
        run.ran = true;
        return;
      }
      for (const SettingsWindow* w : {&kUserSettings, &kServerSettings})
        for (auto& t : time_settings_window(app, *w, o.settings_samples))
          run.settings.push_back(std::move(t));
    }
    measure_idle(app, desktop, drawing, o, run);
  }
  app.quit(5s);
  std::vector<std::string> live_env = env;
  live_env.push_back(kLogFilter);
  run.live = measure_live(desktop, dir / "live", std::move(live_env), o);
  run.ran = true;
}

// The anchor: a bare window's textarea on the same desktop, alone on it.
BareRun measure_bare(Desktop& desktop, Drawing drawing, const Options& o) {
  kestrune::testing::ChildProcess bare({KESTRUNE_BARE_WEBVIEW, "--textarea"}, bare_env(drawing));
  BareRun run;
  if (!bare.wait_for_output("ready", 30s)) {
    std::fprintf(stderr, "the bare window (%s) never got ready:\n%s\n", label(drawing),
                 bare.output().c_str());
    return run;
  }
  // It names the policy it took: an anchor drawn the other way would make every ratio wrong.
  const char* policy = drawing == Drawing::cpu ? "policy never" : "policy default";
  if (bare.output().find(policy) == std::string::npos) {
    std::fprintf(stderr, "the bare window asked to draw on the %s did not say \"%s\":\n%s\n", label(drawing),
                 policy, bare.output().c_str());
    return run;
  }
  std::this_thread::sleep_for(1s);
  int x = 0, y = 0;
  std::sscanf(bare.output().substr(bare.output().find("ready")).c_str(), "ready %d %d", &x, &y);
  const Rect area{x + 20, y + 20, 600, 120};
  desktop.click(area.centre());
  if (!o.idle_only) {
    run.keys_cpu = cpu_per_key(bare.pid(), desktop.server_pid(), o.samples, [&] {
      run.keys = probe(desktop, area, o.samples, [&](int) { desktop.tap("x"); });
    });
    run.drawn = redrawn_per_key(desktop, area, kRedrawnKeys);
    run.after_keys = tree_memory(bare.pid());
  }
  if (o.keys_only) {
    run.ran = true;
    return run;
  }
  run.idle = idle_median(bare.pid(), desktop.server_pid(), o.idle_seconds, o.idle_runs);
  run.ran = true;
  return run;
}

// The static copy of the program's page in a bare web view of its window's
// size, its composer clicked and typed into as the program's is.
void measure_static(Desktop& desktop, Drawing drawing, const StaticCopy& copy, const fs::path& file,
                    const Options& o, BareRun& run) {
  if (copy.html.empty()) return;
  std::ofstream(file) << copy.html;
  const std::string size = std::to_string(copy.window.width) + "x" + std::to_string(copy.window.height);
  kestrune::testing::ChildProcess bare({KESTRUNE_BARE_WEBVIEW, "--page", file.string(), "--size", size},
                                       bare_env(drawing));
  if (!bare.wait_for_output("ready", 30s)) {
    std::fprintf(stderr, "the static copy (%s) never got ready:\n%s\n", label(drawing),
                 bare.output().c_str());
    return;
  }
  std::this_thread::sleep_for(2s);
  int x = 0, y = 0;
  std::sscanf(bare.output().substr(bare.output().find("ready")).c_str(), "ready %d %d", &x, &y);
  const Rect area{x + copy.composer.x - copy.window.x, y + copy.composer.y - copy.window.y,
                  copy.composer.width, copy.composer.height};
  desktop.click(area.centre());
  std::this_thread::sleep_for(500ms);
  run.copy_cpu = cpu_per_key(bare.pid(), desktop.server_pid(), o.samples, [&] {
    run.copy_keys = probe(desktop, area, o.samples, [&](int) { desktop.tap("x"); });
  });
  run.copy_drawn = redrawn_per_key(desktop, area, kRedrawnKeys);
}

template <class... Args>
std::string format(const char* pattern, Args... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

std::string within(double value, double limit) { return value <= limit ? "ok" : "over"; }

// One column per drawing: the median, the 95th percentile, the inputs missed
// and how the median stands against the goal.
constexpr int kLabelWidth = 46;

class Table {
 public:
  explicit Table(std::vector<Drawing> drawings) : drawings_(std::move(drawings)) {}

  void header() const {
    std::printf("\n%-*s", kLabelWidth, "");
    for (Drawing d : kDrawings)
      std::printf(" %-36s", format("------------- %s -------------", label(d)).c_str());
    std::printf("\n%-*s", kLabelWidth, "medians");
    for (std::size_t i = 0; i < kDrawings.size(); ++i)
      std::printf(" %8s %8s %5s %-12s", "median", "p95", "miss", "vs goal");
    std::printf(" goal\n");
  }

  void section(const char* what) const { std::printf("%s\n", what); }

  void latency(const std::string& what, const std::function<const Figures*(Drawing)>& figures,
               const std::function<std::string(Drawing, const Figures&)>& verdict,
               const std::string& goal) const {
    std::printf("  %-*s", kLabelWidth - 2, what.c_str());
    for (Drawing d : kDrawings) {
      const Figures* f = shown(d) ? figures(d) : nullptr;
      if (!f || f->count == 0)
        std::printf(" %8s %8s %5s %-12s", "-", "-", f ? std::to_string(f->missed).c_str() : "-",
                    f ? "no figure" : "");
      else
        std::printf(" %8.1f %8.1f %5zu %-12s", f->median, f->p95, f->missed, verdict(d, *f).c_str());
    }
    std::printf(" %s\n", goal.c_str());
  }

  void percent(const std::string& what, const std::function<const Cpu*(Drawing)>& cpu,
               const std::function<std::string(double)>& verdict, const std::string& goal) const {
    std::printf("  %-*s", kLabelWidth - 2, what.c_str());
    for (Drawing d : kDrawings) {
      const Cpu* c = shown(d) ? cpu(d) : nullptr;
      if (!c || c->empty())
        std::printf(" %8s %8s %5s %-12s", "-", "", "", "");
      else
        std::printf(" %8.2f %8s %5s %-12s", total(*c), "", "", verdict(total(*c)).c_str());
    }
    std::printf(" %s\n", goal.c_str());
  }

 private:
  [[nodiscard]] bool shown(Drawing d) const { return std::ranges::find(drawings_, d) != drawings_.end(); }
  std::vector<Drawing> drawings_;
};

// What each key cost the processes, by process: what the page and the
// program add to a keystroke against the bare textarea's own.
void print_key_cpu(const std::vector<Drawing>& drawings, std::map<Drawing, ProgramRun>& runs,
                   std::map<Drawing, BareRun>& bare) {
  std::printf("\nCPU per key, ms, less the processes' CPU without keys (the background, %% of a core)\n");
  const auto row = [](Drawing d, const char* what, const KeyCpu& cpu, const KeyCpu& anchor,
                      const KeyCpu* copy = nullptr) {
    if (cpu.per_key.empty()) return;
    std::printf("  %s  %-18s %7.2f", label(d), what, total(cpu.per_key));
    if (!anchor.per_key.empty() && &cpu != &anchor)
      std::printf("  (%+.2f over the bare textarea)", total(cpu.per_key) - total(anchor.per_key));
    if (copy && !copy->per_key.empty())
      std::printf("  (%+.2f over the static copy)", total(cpu.per_key) - total(copy->per_key));
    std::printf("  background %.2f %%\n     ", total(cpu.background));
    for (const auto& [name, ms] : cpu.per_key) std::printf("  %s %.2f", name.c_str(), ms);
    std::printf("\n");
  };
  for (Drawing d : drawings) {
    row(d, "composer", runs[d].keystroke_cpu, bare[d].keys_cpu, &bare[d].copy_cpu);
    row(d, "search field", runs[d].search_cpu, bare[d].keys_cpu, &bare[d].copy_cpu);
    row(d, "static copy", bare[d].copy_cpu, bare[d].keys_cpu);
    row(d, "bare textarea", bare[d].keys_cpu, bare[d].keys_cpu);
  }
}

void print_figures(const std::vector<Drawing>& drawings, std::map<Drawing, ProgramRun>& runs,
                   std::map<Drawing, BareRun>& bare, const Announced& own, const Desktop& desktop,
                   const Options& o) {
  std::printf("\n");
  if (own.drawing)
    std::printf("the program's own choice is %s: \"%s\"\n", label(*own.drawing), own.line.c_str());
  else
    std::printf("the program names no drawing in its log: a build that draws as WebKit's default (GPU)\n");
  for (Drawing d : drawings)
    std::printf("%s: the program %s; the bare window %s\n", label(d),
                runs[d].ran ? runs[d].how.c_str() : "did not run",
                d == Drawing::cpu ? "with WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER"
                                  : "with WebKit's default policy");

  const Table table(drawings);
  table.header();
  const auto ratio = [&](Drawing d, const Figures& f) {
    const Figures& anchor = bare[d].keys;
    if (anchor.count == 0) return std::string("no anchor");
    const double r = f.median / anchor.median;
    return format("%.2fx %s", r, r <= 1.0 ? "ok" : "over");
  };
  const auto under = [](double limit) {
    return [limit](Drawing, const Figures& f) { return within(f.median, limit); };
  };
  if (!o.idle_only) {
    table.section("input to the first changed frame, ms");
    table.latency(
        "keystroke to glyph, composer", [&](Drawing d) { return &runs[d].keystroke; }, ratio,
        "<= 1.0x the bare textarea, same drawing");
    table.latency(
        "keystroke to glyph, search field", [&](Drawing d) { return &runs[d].search_keys; }, ratio,
        "<= 1.0x the bare textarea, same drawing");
    table.latency(
        "keystroke to glyph, bare textarea", [&](Drawing d) { return &bare[d].keys; },
        [](Drawing, const Figures&) { return std::string("anchor"); }, "the anchor");
    table.latency(
        "keystroke to glyph, static copy of the page", [&](Drawing d) { return &bare[d].copy_keys; }, ratio,
        "the page's own cost");
    if (o.keys_only) {
      print_key_cpu(drawings, runs, bare);
      for (Drawing d : drawings)
        std::printf(
            "  %s  redrawn per key: composer %.0f px, search field %.0f px, bare textarea %.0f px, "
            "static copy %.0f px\n",
            label(d), runs[d].keystroke_drawn.pixels, runs[d].search_drawn.pixels, bare[d].drawn.pixels,
            bare[d].copy_drawn.pixels);
      for (Drawing d : drawings)
        if (bare[d].after_keys.pss_mib > 0)
          std::printf(
              "  %s  PSS after the keys: program %.1f MiB (private %.1f), %.2fx the bare textarea's %.1f "
              "MiB\n",
              label(d), runs[d].after_keys.pss_mib, runs[d].after_keys.private_mib,
              runs[d].after_keys.pss_mib / bare[d].after_keys.pss_mib, bare[d].after_keys.pss_mib);
      return;
    }
    table.latency(
        "Enter to the sent message", [&](Drawing d) { return &runs[d].own_message; }, under(60), "<= 60 ms");
    table.latency(
        "another member's message to its paint", [&](Drawing d) { return &runs[d].pushed; },
        [&](Drawing d, const Figures& f) { return within(f.median, runs[d].round_trip + 30); },
        "<= loopback round trip + 30 ms");
    table.latency(
        "click on a channel to its messages", [&](Drawing d) { return &runs[d].channel_click; }, under(100),
        "<= 100 ms");
    table.section("click to the finished frame, ms");
    // In the order they were timed (the first run that has each decides).
    std::vector<std::string> names;
    for (Drawing d : drawings)
      for (const auto& t : runs[d].settings)
        if (std::ranges::find(names, t.what) == names.end()) names.push_back(t.what);
    const auto settings_of = [&](Drawing d, const std::string& name) -> const PaintFigures* {
      for (const auto& t : runs[d].settings)
        if (t.what == name) return &t.figures;
      return nullptr;
    };
    for (const auto& name : names)
      table.latency(
          name,
          [&](Drawing d) {
            const auto* p = settings_of(d, name);
            return p ? &p->finished : nullptr;
          },
          under(150), "<= 150 ms");
  }
  const auto at_most = [](double limit) { return [limit](double v) { return within(v, limit); }; };
  table.section(format("idle, %% of a core (program + web processes + X server), median of %d x %d s",
                       o.idle_runs, o.idle_seconds)
                    .c_str());
  table.percent(
      "focused, 8 s after an input, glow running", [&](Drawing d) { return &runs[d].looked_at; }, at_most(5),
      "<= 5 %");
  table.percent(
      "focused, no input, animations held", [&](Drawing d) { return &runs[d].held; }, at_most(0.5),
      "<= 0.5 %");
  table.percent(
      "behind another window", [&](Drawing d) { return &runs[d].behind; }, at_most(0.5), "<= 0.5 %");
  table.percent(
      "minimised", [&](Drawing d) { return &runs[d].minimised; }, at_most(0.5), "<= 0.5 %");
  table.percent(
      "a message every 2 s, typed first", [&](Drawing d) { return &runs[d].live; }, at_most(2), "<= 2 %");
  table.percent(
      "bare textarea window", [&](Drawing d) { return &bare[d].idle; },
      [](double) { return std::string("anchor"); }, "the anchor");

  std::printf("\nidle by process, %% of a core\n");
  for (Drawing d : drawings) {
    const ProgramRun& r = runs[d];
    std::printf("%s (unread dots on screen: %s%s)\n", label(d), r.unread_dots.c_str(),
                r.held_reached ? "" : "; the animations never held");
    const std::pair<const char*, const Cpu*> rows[] = {{"focused, 8 s after an input", &r.looked_at},
                                                       {"focused, animations held", &r.held},
                                                       {"behind another window", &r.behind},
                                                       {"minimised", &r.minimised},
                                                       {"a message every 2 s", &r.live},
                                                       {"bare textarea window", &bare[d].idle}};
    for (const auto& [what, cpu] : rows) {
      std::printf("  %-30s", what);
      for (const auto& [name, pct] : *cpu) std::printf("  %s %.2f", name.c_str(), pct);
      std::printf("\n");
    }
  }
  if (!o.idle_only) {
    std::printf("\nsettings, click to the first changed frame, median (p95) ms, %d samples\n",
                o.settings_samples);
    for (Drawing d : drawings)
      for (const auto& t : runs[d].settings)
        std::printf("  %s  %-42s %7.1f (%.1f)\n", label(d), t.what.c_str(), t.figures.first.median,
                    t.figures.first.p95);
    std::printf(
        "\nredrawn per keystroke (X damage, its frames until the field is quiet), median of %d keys\n",
        kRedrawnKeys);
    const auto drawn = [](Drawing d, const char* what, const Redrawn& r) {
      if (r.keys == 0)
        std::printf("  %s  %-32s no figure\n", label(d), what);
      else
        std::printf("  %s  %-32s %8.0f px  (box %d x %d)\n", label(d), what, r.pixels, r.width, r.height);
    };
    for (Drawing d : drawings) {
      drawn(d, "composer", runs[d].keystroke_drawn);
      drawn(d, "search field", runs[d].search_drawn);
      drawn(d, "bare textarea", bare[d].drawn);
      drawn(d, "static copy", bare[d].copy_drawn);
    }
    print_key_cpu(drawings, runs, bare);
    for (Drawing d : drawings)
      std::printf("loopback round trip (%s run): %.2f ms\n", label(d), runs[d].round_trip);
    std::printf("frame polling resolution: %.2f ms\n",
                std::chrono::duration<double, std::milli>(desktop.poll_interval()).count());
  }
}

std::optional<Drawing> drawing_named(const char* name) {
  for (Drawing d : kDrawings)
    if (lower(name) == switch_value(d)) return d;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle-only") == 0) o.idle_only = true;
    if (std::strcmp(argv[i], "--live-only") == 0) o.idle_only = o.live_only = true;
    if (std::strcmp(argv[i], "--keys-only") == 0) o.keys_only = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--samples") == 0) o.samples = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--settings-samples") == 0)
      o.settings_samples = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) o.idle_seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-runs") == 0) o.idle_runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--css") == 0) o.css = argv[i + 1];
    if (std::strcmp(argv[i], "--script") == 0) o.script = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0 && !(o.only = drawing_named(argv[i + 1]))) {
      std::fprintf(stderr, "--only takes cpu or gpu, not %s\n", argv[i + 1]);
      return 2;
    }
  }
  // The bench sets how each program and bare window draws; a switch in its
  // own environment would change the program's own choice.
  ::unsetenv(kestrune::webview::kWebRenderingEnv);
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  const std::vector<Drawing> drawings =
      o.only ? std::vector<Drawing>{*o.only} : std::vector<Drawing>(kDrawings.begin(), kDrawings.end());

  kestrune::testing::TempDir dir;
  Desktop desktop;
  if (!desktop.ok()) return 2;

  std::vector<std::unique_ptr<ts::TestServer>> servers;
  for (std::uint64_t seed = 1; seed <= 3; ++seed)
    servers.push_back(std::make_unique<ts::TestServer>(ts::Options{.plain = true, .seed = {.seed = seed}}));
  const std::string saved = saved_servers(servers);
  const auto config_for = [&](const std::string& name) {
    const fs::path config = dir / name / "config";
    fs::create_directories(config);
    std::ofstream(config / "servers.json") << saved;
    return config;
  };

  std::map<Drawing, ProgramRun> runs;
  std::map<Drawing, BareRun> bare;
  // The program as a person starts it says how it draws; the other drawing is forced after it.
  Announced own;
  Drawing own_drawing = Drawing::gpu;
  {
    Program first(desktop, config_for("own"), {kLogFilter});
    if (!first.wait_ready()) {
      std::fprintf(stderr, "the program never got ready:\n%s\n", first.output().c_str());
      return 1;
    }
    own = announced_drawing(first.output());
    own_drawing = own.drawing.value_or(Drawing::gpu);
    std::printf("the program draws on the %s by its own choice\n", label(own_drawing));
    std::fflush(stdout);
    if (std::ranges::find(drawings, own_drawing) != drawings.end())
      measure_program(first, desktop, servers, own_drawing, {}, dir / "own", o, runs[own_drawing]);
    else
      first.quit(5s);
  }
  for (Drawing d : drawings) {
    if (d == own_drawing) continue;
    const auto env = drawing_env(d, own);
    std::vector<std::string> with_log = env;
    with_log.push_back(kLogFilter);
    Program forced(desktop, config_for(switch_value(d)), with_log);
    if (!forced.wait_ready()) {
      std::fprintf(stderr, "the program drawn on the %s never got ready:\n%s\n", label(d),
                   forced.output().c_str());
      continue;
    }
    const Announced said = announced_drawing(forced.output());
    if (said.drawing && *said.drawing != d)
      std::fprintf(stderr, "asked to draw on the %s, the program says: %s\n", label(d), said.line.c_str());
    measure_program(forced, desktop, servers, d, env, dir / switch_value(d), o, runs[d]);
  }
  if (!o.live_only)
    for (Drawing d : drawings) {
      bare[d] = measure_bare(desktop, d, o);
      if (!o.idle_only)
        measure_static(desktop, d, runs[d].page_copy,
                       dir / (std::string("static-") + switch_value(d) + ".html"), o, bare[d]);
    }

  print_figures(drawings, runs, bare, own, desktop, o);
  return 0;
}
