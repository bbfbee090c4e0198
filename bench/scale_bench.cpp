// The program at size, on a private 1600x1000 desktop with the optimised
// program signed in to one seeded server that holds N extra items of the
// kind each screen lists: from the input that opens the screen (a click) to
// its finished frame (the last change of the window's pixels before they
// hold still for 400 ms with the screen's content in the page), the PSS of
// the program's whole process tree (its web and network processes) before
// the input and once the screen is finished, the longest stall of the UI (a
// second page-probe connection asks the page a trivial script every 15 ms;
// the longest gap between two answers, which the program's UI loop and the
// page's both hold up), and the requests the program sent the server meanwhile
// (the server counts them by route). The page's animations are stilled (a
// style of the bench's own), so the window holds still once drawn. Each
// screen at each size gets a fresh server and program:
//   - the channel list (a click on the server in the rail), N text channels;
//   - the members side panel (its "Show members" button), N members;
//   - the emoji picker (the composer's emoji button), N custom emoji;
//   - the soundboard (the voice card's button, in Lounge), N clips;
//   - the Roles and Members tabs of the server settings, N roles and N members.
// Then load: a storm of --storm role_updated pushes in one burst over as many
// roles, the Roles tab open (until the tab shows the last rename; the
// permission requests it caused); the own avatar a PNG of 8000x8000 pixels,
// announced as changed every 2 s (the longest stall over 10 s); a pushed
// message of --message-bytes (until it shows, and the longest stall).
//
//   build/release/bench/scale_bench [--quick] [--sizes 1000,10000,100000] [--only NAME,...]
//                                   [--limit S] [--memory-cap MIB] [--storm K] [--message-bytes N]
//
// --quick measures 1,000 and 10,000 items; --only runs the cases named
// (channels, members-panel, emoji, soundboard, roles-tab, members-tab, storm,
// avatar, message). A case that has not finished in --limit seconds (default
// 30) is reported as "did not finish in N s", one whose process tree passes
// --memory-cap MiB (default 3000) as stopped there, and its program is killed.
// KESTRUNE_JOURNEY_PROGRAM=/path/to/kestrune measures another build;
// SCALE_BENCH_TRACE=1 prints each change of the window after an input.
//
// It makes its own X server, so it needs none. Goals at 100,000 items: every
// screen finished in <= 150 ms, adding <= 50 MiB, no stall over 100 ms; the
// storm of 10,000 handled in <= 1 s with <= 1 permission request; neither
// bomb stalls the UI more than 100 ms.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
using journey::Picture;
using journey::Program;
using journey::Rect;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
  std::vector<std::size_t> sizes{1'000, 10'000, 100'000};
  std::vector<std::string> only;
  std::chrono::seconds limit{30};
  double memory_cap_mib = 3000;
  std::size_t storm = 10'000;
  std::size_t message_bytes = 7u << 20;
};

// What a case's server holds beyond the seed.
enum class Items { channels, members, emojis, clips, roles, none };

ts::Options server_options(Items items, std::size_t n) {
  ts::Options o{.plain = true};
  switch (items) {
    case Items::channels:
      o.seed.extra_channels = n;
      break;
    case Items::members:
      o.seed.extra_members = n;
      break;
    case Items::emojis:
      o.seed.extra_emojis = n;
      break;
    case Items::clips:
      o.seed.extra_clips = n;
      break;
    case Items::roles:
      o.seed.extra_roles = n;
      break;
    case Items::none:
      break;
  }
  return o;
}

// One row of the table.
struct Row {
  std::string what;
  std::size_t items = 0;
  std::optional<double> open_ms;  // input to the finished frame; none: it did not finish
  double pss_before = 0, pss_after = 0;
  std::optional<double> stall_ms;
  std::uint64_t requests = 0, images = 0, permissions = 0;
  std::string note;
};

// One connection to the page probe that is kept through a slow answer: the
// request of a frozen page stays outstanding, and its late answer is read
// and put aside before the next request. (A probe client that drops the
// connection on a time-out and dials again would fill the listen queue of a
// program whose UI loop stands still, and then block in connect.)
class PageLine {
 public:
  explicit PageLine(fs::path socket) : socket_(std::move(socket)) {}
  ~PageLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  PageLine(const PageLine&) = delete;
  PageLine& operator=(const PageLine&) = delete;

  // The script's value when its answer came within `limit`.
  std::optional<Json> ask(const std::string& script, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    if (!connect()) return std::nullopt;
    std::string line;
    for (; outstanding_ > 0; --outstanding_)
      if (!read_line(until, line)) return std::nullopt;
    const std::string request = Json{{"script", script}}.dump() + "\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      drop();
      return std::nullopt;
    }
    ++outstanding_;
    if (!read_line(until, line)) return std::nullopt;
    --outstanding_;
    const Json answer = Json::parse(line, nullptr, false);
    if (!answer.is_object() || !answer.value("ok", false)) return std::nullopt;
    return answer.value("value", Json());
  }
  // When the last answer of any request came.
  [[nodiscard]] Clock::time_point last_answer() const { return last_answer_; }

 private:
  bool connect() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      drop();
      return false;
    }
    return true;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    outstanding_ = 0;
    buffer_.clear();
  }
  bool read_line(Clock::time_point until, std::string& line) {
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        drop();
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    last_answer_ = Clock::now();
    return true;
  }

  fs::path socket_;
  int fd_ = -1;
  std::string buffer_;
  std::size_t outstanding_ = 0;
  Clock::time_point last_answer_ = Clock::now();
};

// The page asked a trivial script every 15 ms on a line of its own: the
// longest gap between two answers (or since the last one, while none comes),
// from start() to stop().
class StallWatch {
 public:
  explicit StallWatch(const fs::path& socket) : line_(socket) {}
  ~StallWatch() { stop(); }
  // False when the page did not answer to begin with (the gaps are then
  // counted from now).
  bool start() {
    const bool answered = line_.ask("return 1;", 2s).has_value();
    last_ = answered ? line_.last_answer() : Clock::now();
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return answered;
  }
  std::optional<double> stop() {
    if (!thread_.joinable()) return std::nullopt;
    running_ = false;
    thread_.join();
    return std::max(longest_ms_, ms_of(Clock::now() - last_.load()));
  }

 private:
  void run() {
    while (running_) {
      line_.ask("return 1;", 200ms);
      const auto answered = line_.last_answer();
      longest_ms_ = std::max(longest_ms_, ms_of(answered - last_.load()));
      last_ = answered;
      std::this_thread::sleep_for(15ms);
    }
  }
  PageLine line_;
  std::atomic<bool> running_{false};
  std::atomic<Clock::time_point> last_;
  double longest_ms_ = 0;  // the thread's own until joined
  std::thread thread_;
};

// One program against one server, on its own folder. A program whose
// process tree passes `memory_cap_mib` is killed there (a program that
// grows without end would take the machine down with it).
class Run {
 public:
  Run(Desktop& desktop, const fs::path& dir, const ts::Options& server_options, double memory_cap_mib)
      : dir_(dir), server_(server_options) {
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "home");
    std::ofstream(dir / "config" / "servers.json") << Json::array({server_.saved_sign_in("tester")}).dump(2);
    // The members side panel starts hidden, so only the screen measured lists the members.
    std::ofstream(dir / "config" / "prefs.json") << R"({"users_panel_collapsed": true})";
    std::ofstream(dir / "home" / ".asoundrc") << "pcm.!default { type null }\n";
    app_.emplace(desktop, dir / "config");
    guard_ = std::thread([this, memory_cap_mib] { guard(memory_cap_mib); });
  }
  ~Run() {
    guarding_ = false;
    if (guard_.joinable()) guard_.join();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  [[nodiscard]] Clock::time_point started() const { return started_; }
  // The PSS at which the program was killed, and when; zero while it was not.
  [[nodiscard]] double stopped_at_mib() const { return stopped_at_mib_; }
  [[nodiscard]] Clock::time_point stopped_when() const { return stopped_when_; }

  Program& app() { return *app_; }
  ts::TestServer& server() { return server_; }
  [[nodiscard]] fs::path probe_socket() const { return dir_ / "probe.sock"; }

  // The page's answer to `script`, asked on a connection of the bench's own
  // with a short limit (a frozen page must not hold the watch up for long).
  bool holds(const std::string& script, std::chrono::milliseconds limit = 1500ms) {
    return checker_.ask(script, limit) == Json(true);
  }

  bool wait(const std::string& script, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    do {
      if (holds(script)) return true;
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() < until && app_->running());
    return false;
  }

  double pss() { return journey::tree_memory(app_->pid()).pss_mib; }

  std::map<std::string, std::uint64_t> counts() { return server_.request_counts(); }

 private:
  void guard(double cap) {
    while (guarding_) {
      const double pss = journey::tree_memory(app_->pid()).pss_mib;
      if (pss > cap) {
        stopped_when_ = Clock::now();
        stopped_at_mib_ = pss;
        for (pid_t web : app_->web_processes()) ::kill(web, SIGKILL);
        ::kill(app_->pid(), SIGKILL);
        return;
      }
      for (int i = 0; i < 10 && guarding_; ++i) std::this_thread::sleep_for(50ms);
    }
  }

  fs::path dir_;
  Clock::time_point started_ = Clock::now();
  ts::TestServer server_;
  std::optional<Program> app_;
  PageLine checker_{dir_ / "probe.sock"};
  std::atomic<bool> guarding_{true};
  std::atomic<double> stopped_at_mib_{0};
  std::atomic<Clock::time_point> stopped_when_{};
  std::thread guard_;
};

// The requests between two counts: all, pictures, permission lists.
void count_requests(const std::map<std::string, std::uint64_t>& before,
                    const std::map<std::string, std::uint64_t>& after, Row& row) {
  for (const auto& [route, n] : after) {
    const auto was = before.find(route);
    const std::uint64_t sent = n - (was == before.end() ? 0 : was->second);
    if (route == "GET /test/requests") continue;
    row.requests += sent;
    if (route.ends_with("/avatar") || route.ends_with("/image")) row.images += sent;
    if (route == "GET /api/v1/users/*/permissions") row.permissions += sent;
  }
}

std::string memory_stop(double pss, double after_ms) {
  char text[96];
  std::snprintf(text, sizeof text, "stopped at %.0f MiB, %.1f s after the input", pss, after_ms / 1000);
  return text;
}

// What the watch saw after the input: when the window's picture finished
// (its last change before it held still with `ready` true), or why not.
struct Watched {
  std::optional<double> finished_ms;
  std::string note;
};

Watched watch_finish(Run& run, Desktop& desktop, const Rect& area, Picture before, Clock::time_point t0,
                     const std::string& ready, const Options& o) {
  constexpr auto kQuiet = 400ms;
  Picture last = std::move(before);
  std::optional<Clock::time_point> last_change, ready_at;
  auto next_check = Clock::now();
  while (Clock::now() - t0 < o.limit) {
    if (run.stopped_at_mib() > 0)
      return {std::nullopt, memory_stop(run.stopped_at_mib(), ms_of(run.stopped_when() - t0))};
    if (!run.app().running()) return {};  // how_it_stands says so
    Picture now = desktop.capture(area);
    const auto at = Clock::now();
    if (const std::size_t changed = now.changed_pixels(last); changed >= journey::kCaretPixels) {
      if (std::getenv("SCALE_BENCH_TRACE"))
        std::fprintf(stderr, "  change at %.0f ms: %zu px\n", ms_of(at - t0), changed);
      last_change = at;
      last = std::move(now);
    }
    const bool quiet = !last_change || at - *last_change >= kQuiet;
    if (quiet && at >= next_check) {
      if (!ready_at && run.holds(ready)) ready_at = Clock::now();
      next_check = Clock::now() + 50ms;
    }
    if (ready_at) {
      const auto settled_from = last_change ? std::max(*last_change, *ready_at) : *ready_at;
      if (Clock::now() - settled_from >= kQuiet) {
        // The finished frame is the last change; a page that was ready with
        // no change at all finished when it said so.
        const auto finished = last_change ? *last_change : *ready_at;
        return {ms_of(finished - t0), {}};
      }
      // Something keeps moving (an animation): the page's readiness stands for the frame.
      if (Clock::now() - *ready_at > 5s)
        return {ms_of(*ready_at - t0), "the screen never held still; timed to the page"};
    }
    std::this_thread::sleep_for(1ms);
  }
  return {std::nullopt, "did not finish in " + std::to_string(o.limit.count()) + " s"};
}

// ---- the screens ----

// The rail's first server (before it: the home button; after the servers: transfers and "+").
constexpr const char* kFirstServer =
    ".server-rail .server-btn:not(.dm-hub-btn):not(.transfers-btn):not(.add-btn)";
constexpr const char* kServerOpen = "return !!document.querySelector('.channel-btn');";

// Untimed steps that bring the program to the screen's opener.
bool open_server(Run& run) {
  if (run.holds(kServerOpen)) return true;
  return run.app().click(kFirstServer) && run.wait(kServerOpen, 60s);
}

bool open_general(Run& run) {
  return open_server(run) && run.app().click_text(".channel-btn", "general") &&
         run.wait(
             "return !!document.querySelector('#chat-input') &&"
             " document.querySelectorAll('.chat-messages .message').length > 3;",
             60s);
}

bool join_lounge(Run& run) {
  return open_server(run) && run.app().click_text(".channel-btn", "Lounge") &&
         run.wait(
             "return document.querySelector('.voice-status-card .voice-status-channel')?.textContent"
             " === 'Lounge';",
             60s);
}

bool open_server_settings(Run& run) {
  return open_general(run) && run.app().click(".server-name-btn") &&
         run.wait("return !!document.querySelector('.ss-modal .us-nav-item');", 60s);
}

// The home screen, not the server: the click on the server opens its channel list.
bool leave_server(Run& run) {
  if (run.holds(kServerOpen) &&
      (!run.app().click(".dm-hub-btn") || !run.wait("return !document.querySelector('.channel-btn');", 30s)))
    return false;
  return !!run.app().rect(kFirstServer, {}, 30s);
}

constexpr const char* kRolesShown =
    "return document.querySelector('.us-title')?.textContent === 'Roles' &&"
    " !!document.querySelector('.ss-role-item-name');";

struct Screen {
  const char* name;   // for --only
  const char* label;  // in the table
  Items items;
  bool (*prepare)(Run&);
  const char* opener;
  const char* opener_text;  // the opener is the one whose text holds it ("" for any)
  const char* ready;        // the page holds the screen's content
};

const std::vector<Screen> kScreens = {
    {"channels", "channel list (open the server)", Items::channels, leave_server, kFirstServer, "",
     // The list shows the rows in view: the extra uncategorised channels come first, so the seeded
     // ones may be far below.
     "return document.querySelectorAll('.channel-list .channel-btn').length >= 10;"},
    {"members-panel", "members side panel", Items::members, open_general,
     ".users-panel.collapsed .icon-toggle-btn", "",
     "return !!document.querySelector('.users-panel:not(.collapsed) .user-entry');"},
    {"emoji", "emoji picker (composer)", Items::emojis, open_general, "#chat-input ~ .emoji-trigger-btn", "",
     "return !!document.querySelector('.emoji-picker .emoji-btn');"},
    {"soundboard", "soundboard (voice card)", Items::clips, join_lounge, ".voice-card-btn", "Soundboard",
     "return !!document.querySelector('.soundboard-panel .soundboard-tile');"},
    {"roles-tab", "server settings: Roles tab", Items::roles, open_server_settings,
     ".ss-modal .us-nav-item[title='Roles']", "", kRolesShown},
    {"members-tab", "server settings: Members tab", Items::members, open_server_settings,
     ".ss-modal .us-nav-item[title='Members']", "",
     "return document.querySelector('.us-title')?.textContent === 'Members' &&"
     " !!document.querySelector('.ss-member-list .ss-member');"},
};

// The window once it has held still a moment (or as it is after 3 s).
Picture still(Desktop& desktop, const Rect& area) { return desktop.settled(area, 300ms, 3s); }

// How the program stands when a case ends early: killed at the memory cap,
// ended by itself (the end of its log then goes to stderr), or its PSS.
std::string how_it_stands(Run& run, const Row& row) {
  char text[128];
  if (run.stopped_at_mib() > 0) {
    std::snprintf(text, sizeof text, "stopped at %.0f MiB, %.1f s after the start", run.stopped_at_mib(),
                  ms_of(run.stopped_when() - run.started()) / 1000);
    return text;
  }
  if (!run.app().running()) {
    const std::string said = run.app().output();
    constexpr std::size_t kTail = 4000;
    std::fprintf(stderr, "--- %s, %zu items: the end of the program's output ---\n%s\n", row.what.c_str(),
                 row.items, said.size() > kTail ? said.substr(said.size() - kTail).c_str() : said.c_str());
    return "the program ended";
  }
  std::snprintf(text, sizeof text, "PSS then %.0f MiB", run.pss());
  return text;
}

// Starts the program against a server holding `options`, and brings it to
// the case's starting point; nothing (with the reason in the row) when
// either fails.
std::unique_ptr<Run> start(Desktop& desktop, const fs::path& dir, const ts::Options& options,
                           bool (*prepare)(Run&), const Options& o, Row& row) {
  auto run = std::make_unique<Run>(desktop, dir, options, o.memory_cap_mib);
  if (!run->app().wait_ready(90s)) {
    row.note = "the program never got ready; " + how_it_stands(*run, row);
    return nullptr;
  }
  if (!prepare(*run)) {
    // Most often the program froze on the server's data before any input.
    row.note = "never reached the screen's opener (" +
               (run->app().last_error().empty() ? std::string("it did not show") : run->app().last_error()) +
               "); " + how_it_stands(*run, row);
    return nullptr;
  }
  // The presence glows pulse for seconds after every input, which would keep
  // the window from ever holding still: the page's animations are stilled.
  if (!run->wait(
          "if (!document.getElementById('bench-still')) { const s = document.createElement('style');"
          " s.id = 'bench-still'; s.textContent = '*, *::before, *::after { animation: none !important;"
          " transition: none !important; }'; document.head.appendChild(s); } return true;",
          20s))
    row.note = "the page's animations could not be stilled";
  // What the start and the preparation fetched and drew is done with.
  std::this_thread::sleep_for(3s);
  return run;
}

// The ends of the page's web process the program logged, as a note.
void note_web_process_ends(Run& run, Row& row) {
  const auto ends = run.app().new_web_process_ends();
  if (ends.empty()) return;
  row.note += (row.note.empty() ? "" : "; ") + std::to_string(ends.size()) + " web process end(s)";
}

// The input (from `act`), then the watch until the page holds `ready` and the
// window has finished drawing it.
void time_input(Run& run, Desktop& desktop, const std::function<void()>& act, const std::string& ready,
                const Options& o, Row& row) {
  const auto window = run.app().window_rect();
  if (!window) {
    row.note = "the window has no place on the screen";
    return;
  }
  Picture before = still(desktop, *window);
  row.pss_before = run.pss();
  const auto counted = run.counts();
  StallWatch stalls(run.probe_socket());
  if (!stalls.start()) row.note = "the page did not answer before the input";
  std::this_thread::sleep_for(100ms);
  const auto t0 = Clock::now();
  act();
  const Watched w = watch_finish(run, desktop, *window, std::move(before), t0, ready, o);
  row.open_ms = w.finished_ms;
  if (!w.note.empty()) row.note += (row.note.empty() ? "" : "; ") + w.note;
  // Pictures asked for as rows come in, and stalls just after the frame.
  if (w.finished_ms) std::this_thread::sleep_for(1s);
  row.stall_ms = stalls.stop();
  if (run.app().running()) row.pss_after = run.pss();
  count_requests(counted, run.counts(), row);
  note_web_process_ends(run, row);
  if (!row.open_ms && run.stopped_at_mib() == 0 && !run.app().running())
    row.note += (row.note.empty() ? "" : "; ") + how_it_stands(run, row);
}

Row measure_screen(Desktop& desktop, const fs::path& dir, const Screen& screen, std::size_t n,
                   const Options& o) {
  Row row{.what = screen.label, .items = n};
  auto run = start(desktop, dir, server_options(screen.items, n), screen.prepare, o, row);
  if (!run) return row;
  const auto opener = run->app().rect(screen.opener, screen.opener_text, 20s);
  if (!opener) {
    row.note = "the page stopped answering before the input (" + run->app().last_error() + "); " +
               how_it_stands(*run, row);
    return row;
  }
  // The pointer rests there first, so a hover's own change is not timed.
  desktop.move(opener->centre());
  time_input(
      *run, desktop, [&] { desktop.click(opener->centre()); }, screen.ready, o, row);
  return row;
}

// ---- load ----

bool open_roles_tab(Run& run) {
  return open_server_settings(run) && run.app().click(".ss-modal .us-nav-item[title='Roles']") &&
         run.wait(kRolesShown, 60s);
}

// `count` role_updated pushes over as many roles, the Roles tab open: until
// the tab shows the last rename, and the permission requests they caused.
Row measure_storm(Desktop& desktop, const fs::path& dir, const Options& o) {
  Row row{.what = "storm of role_updated pushes", .items = o.storm};
  auto run = start(desktop, dir, server_options(Items::roles, o.storm), open_roles_tab, o, row);
  if (!run) return row;
  const std::string last = "Admin #" + std::to_string(o.storm);
  time_input(
      *run, desktop, [&] { run->server().role_storm(o.storm); },
      "return [...document.querySelectorAll('.ss-role-item-name')].some(e => e.textContent === " +
          journey::js(last) + ");",
      o, row);
  // Requests that follow the burst late still count.
  if (row.open_ms) {
    Row late;
    const auto counted = run->counts();
    std::this_thread::sleep_for(2s);
    count_requests(counted, run->counts(), late);
    row.requests += late.requests;
    row.permissions += late.permissions;
  }
  return row;
}

// The own avatar 8000x8000 pixels, announced as changed every 2 s: the
// longest stall over 10 s after the start.
Row measure_avatar_bomb(Desktop& desktop, const fs::path& dir, const Options& o) {
  Row row{.what = "avatar bomb (8000x8000, every 2 s)"};
  ts::Options options{.plain = true, .avatar_bomb = true, .avatar_bomb_interval = 2000ms};
  // Nothing more than the start: the own avatar shows in the user card
  // wherever the program stands, and a frozen window could go no further.
  auto run = start(
      desktop, dir, options, [](Run&) { return true; }, o, row);
  if (!run) return row;
  row.pss_before = run->pss();
  const auto counted = run->counts();
  StallWatch stalls(run->probe_socket());
  if (!stalls.start()) row.note = "the page did not answer at first";
  std::this_thread::sleep_for(10s);
  row.stall_ms = stalls.stop();
  if (run->app().running()) row.pss_after = run->pss();
  count_requests(counted, run->counts(), row);
  row.note = (row.note.empty() ? "" : row.note + "; ") + "no input: 10 s of announcements";
  note_web_process_ends(*run, row);
  return row;
}

// A pushed message of `bytes` with #general open: until it shows, and the longest stall.
Row measure_message_bomb(Desktop& desktop, const fs::path& dir, const Options& o) {
  Row row{.what = "message bomb (bytes)", .items = o.message_bytes};
  auto run = start(desktop, dir, server_options(Items::none, 0), open_general, o, row);
  if (!run) return row;
  time_input(
      *run, desktop, [&] { run->server().push_big_message(o.message_bytes); },
      "const rows = document.querySelectorAll('.chat-messages .message');"
      " return !!rows.length && rows[rows.length - 1].textContent.includes('broken again and the review');",
      o, row);
  return row;
}

// ---- the table ----

std::string figure(const std::optional<double>& v, const char* pattern = "%.0f") {
  if (!v) return "-";
  char text[32];
  std::snprintf(text, sizeof text, pattern, *v);
  return text;
}

void print_row(const Row& r) {
  const bool measured = r.pss_before > 0;
  std::printf("%-38s %9s %9s %9s %9s %8s %9s %8llu %7llu %6llu  %s\n", r.what.c_str(),
              r.items ? std::to_string(r.items).c_str() : "-", figure(r.open_ms).c_str(),
              measured ? figure(r.pss_before).c_str() : "-",
              r.pss_after > 0 ? figure(r.pss_after).c_str() : "-",
              measured && r.pss_after > 0 ? figure(r.pss_after - r.pss_before, "%+.0f").c_str() : "-",
              figure(r.stall_ms).c_str(), static_cast<unsigned long long>(r.requests),
              static_cast<unsigned long long>(r.images), static_cast<unsigned long long>(r.permissions),
              r.note.c_str());
  std::fflush(stdout);
}

void print_header() {
  std::printf("%-38s %9s %9s %9s %9s %8s %9s %8s %7s %6s  %s\n", "case", "items", "open ms", "PSS MiB",
              "after", "+MiB", "stall ms", "requests", "images", "perms", "note");
}

std::vector<std::size_t> sizes_from(const char* text) {
  std::vector<std::size_t> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(std::stoul(part));
  return out;
}

std::vector<std::string> names_from(const char* text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--quick") {
      o.sizes = {1'000, 10'000};
    } else if (value && arg == "--sizes") {
      o.sizes = sizes_from(value), ++i;
    } else if (value && arg == "--only") {
      o.only = names_from(value), ++i;
    } else if (value && arg == "--limit") {
      o.limit = std::chrono::seconds(std::max(1, std::atoi(value))), ++i;
    } else if (value && arg == "--memory-cap") {
      o.memory_cap_mib = std::max(100.0, std::atof(value)), ++i;
    } else if (value && arg == "--storm") {
      o.storm = std::max<std::size_t>(1, std::stoul(value)), ++i;
    } else if (value && arg == "--message-bytes") {
      o.message_bytes = std::max<std::size_t>(1, std::stoul(value)), ++i;
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--quick] [--sizes N,...] [--only NAME,...] [--limit S] "
                   "[--memory-cap MIB] [--storm K] [--message-bytes N]\n");
      return 2;
    }
  }
  const auto wanted = [&](const std::string& name) {
    return o.only.empty() || std::ranges::find(o.only, name) != o.only.end();
  };

  kestrune::testing::TempDir dir;
  Desktop desktop;
  if (!desktop.ok()) return 2;
  const char* program = std::getenv("KESTRUNE_JOURNEY_PROGRAM");
  std::printf(
      "program: %s\ntime limit per case: %lld s, memory cap: %.0f MiB (the program's process tree)\n\n",
      program && *program ? program : KESTRUNE_JOURNEY_PROGRAM, static_cast<long long>(o.limit.count()),
      o.memory_cap_mib);
  print_header();

  std::vector<Row> rows;
  int serial = 0;
  const auto next_dir = [&] { return dir.path() / ("case" + std::to_string(++serial)); };
  for (const Screen& screen : kScreens) {
    if (!wanted(screen.name)) continue;
    for (std::size_t n : o.sizes) {
      rows.push_back(measure_screen(desktop, next_dir(), screen, n, o));
      print_row(rows.back());
    }
  }
  if (wanted("storm")) print_row(rows.emplace_back(measure_storm(desktop, next_dir(), o)));
  if (wanted("avatar")) print_row(rows.emplace_back(measure_avatar_bomb(desktop, next_dir(), o)));
  if (wanted("message")) print_row(rows.emplace_back(measure_message_bomb(desktop, next_dir(), o)));

  std::printf(
      "\nopen ms: input to the finished frame; PSS: the program with its web and network processes,"
      " before the input and after the frame;\nstall ms: the longest gap between the page's answers"
      " to a trivial script asked every 15 ms; requests: sent to the server meanwhile\n(images:"
      " avatars and emoji pictures; perms: permission lists).\n\n");
  print_header();
  for (const Row& r : rows) print_row(r);
  return 0;
}
