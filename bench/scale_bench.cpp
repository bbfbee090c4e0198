// The program at size, on a private 1600x1000 desktop with the optimised
// program signed in to one seeded server that holds N extra items of the
// kind each screen lists: from the input that opens the screen (a click) to
// the page's first frame that holds the screen's content (the page itself
// looks at every frame, through a script the page probe runs in it, and
// keeps the time of the frame after the first one whose document holds the
// content: the frame that drew it), the PSS of the program's whole process
// tree (its web and network processes) before the input and a second after
// that frame, the longest stall of the UI (a second page-probe connection
// asks the page a trivial script every 15 ms; the longest gap between two
// answers, which the program's UI loop and the page's both hold up), and the
// requests the program sent the server meanwhile (the server counts them by
// route). The page runs as it does for a person, its animations and pulses
// included. Each case gets a fresh server and program:
//   - the channel list (a click on the server in the rail): N text channels;
//     5,000 empty categories; 1,000 channels with names of 10,000 characters;
//     a server of 100,000 custom emoji;
//   - the members side panel (its "Show members" button), N members;
//   - the emoji picker (the composer's emoji button), N custom emoji;
//   - the sticker picker (the picker's "Stickers"), 2,000 packs of 20;
//   - the soundboard (the voice card's button, in Lounge), N clips;
//   - the server settings: the Roles tab with N roles, the Members tab with
//     N members and with 100,000 banned ones, and the General tab (a click
//     on the server's name) with 100,000 invites.
// Then load: a storm of --storm role_updated pushes (100,000) in one burst over
// 10,000 and 100,000 roles, the roles the own account holds among them all
// along, the Roles tab open (until the tab shows the last rename; the
// permission requests it caused); presence churn, 100,000 members online
// and --churn-rate presence events a second for --churn-seconds with the
// members panel open (the UI process's share of a core over that time,
// then the longest stall over as long again);
// the own avatar a PNG of 8000x8000 pixels, announced as changed every 2 s
// (the longest stall over 10 s); one custom emoji added to a server of
// 100,000 (the longest stall over the second after); a pushed message of
// --message-bytes and one of 100,000 emoji with combining marks (until each
// shows, the longest stall).
//
//   build/bench/bench/scale_bench [--quick] [--sizes 1000,10000,100000] [--only NAME,...]
//                                 [--limit S] [--memory-cap MIB] [--storm K] [--message-bytes N]
//                                 [--churn-rate N] [--churn-seconds S] [--display :N]
//
// The screens that list N items measure 1,000, 10,000 and 100,000 of them;
// the other cases their own sizes above. --quick measures 1,000 and 10,000
// items, and the other cases at a tenth of their sizes (a storm of 10,000
// pushes over 10,000 roles, churn with 10,000 members online); --sizes measures every
// case at the sizes given. --only runs the cases named (channels,
// categories, long-names, emoji-server, members-panel, emoji, stickers, soundboard,
// roles-tab, members-tab, banned-tab, invites, storm, churn, avatar,
// message, new-emoji, emoji-message). A case that has not finished in --limit seconds
// (default 30) is reported as "did not finish in N s", one whose process
// tree passes --memory-cap MiB (default 3000) as stopped there, and its
// program is killed. The desktop takes the first free display, or the one
// --display names. KESTRUNE_JOURNEY_PROGRAM=/path/to/kestrune measures
// another build.
//
// The seeded server runs in the bench, on the cores it was not given (where
// the machine has any), as a server on a machine of its own would; so does
// the bench's reading of the program's memory.
//
// It makes its own X server, so it needs none. Each row is held to its
// goals, printed beside it: a screen opens in <= 150 ms, adding <= 50 MiB,
// with no stall over 100 ms; the storm is handled in <= 5 s with no stall
// over 100 ms and <= 1 permission request; churn takes <= 5 % of a core with no stall over
// 100 ms; neither bomb stalls the UI more than 100 ms. The table ends with
// the rows that miss a goal, and the program then exits with 1.
#include <poll.h>
#include <sched.h>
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
using journey::Program;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Options {
  std::vector<std::size_t> sizes{1'000, 10'000, 100'000};
  bool quick = false;
  bool sizes_given = false;
  std::vector<std::string> only;
  std::chrono::seconds limit{30};
  double memory_cap_mib = 3000;
  std::size_t storm = 0;  // 0: 100,000 pushes, 10,000 under --quick
  std::size_t message_bytes = 7u << 20;
  std::size_t churn_rate = 100;
  std::chrono::seconds churn_seconds{10};
  std::optional<std::string> display;
};

// What a case's server holds beyond the seed.
enum class Items {
  channels,
  categories,
  long_names,
  members,
  online_members,
  emojis,
  sticker_packs,
  clips,
  roles,
  banned,
  invites,
  none
};

// The length of the names of the long-names case.
constexpr std::size_t kLongName = 10'000;

ts::Options server_options(Items items, std::size_t n) {
  ts::Options o{.plain = true};
  switch (items) {
    case Items::channels:
      o.seed.extra_channels = n;
      break;
    case Items::categories:
      o.seed.extra_categories = n;
      break;
    case Items::long_names:
      o.seed.extra_channels = n;
      o.seed.channel_name_length = kLongName;
      break;
    case Items::members:
      o.seed.extra_members = n;
      break;
    case Items::online_members:
      o.seed.extra_members = n;
      o.seed.extra_online = n;
      break;
    case Items::emojis:
      o.seed.extra_emojis = n;
      break;
    case Items::sticker_packs:
      o.seed.extra_sticker_packs = n;
      break;
    case Items::clips:
      o.seed.extra_clips = n;
      break;
    case Items::roles:
      o.seed.extra_roles = n;
      break;
    case Items::banned:
      o.seed.extra_banned = n;
      break;
    case Items::invites:
      o.seed.extra_invites = n;
      break;
    case Items::none:
      break;
  }
  return o;
}

// What a row is held to; none: not asked of it.
struct Goals {
  std::optional<double> open_ms;      // the input to the frame that shows it
  std::optional<double> added_mib;    // PSS after, less before
  std::optional<double> stall_ms;     // the longest gap between the page's answers
  std::optional<double> cpu_percent;  // of one core, the UI process
  std::optional<std::uint64_t> permissions;
};

constexpr Goals kScreenGoals{.open_ms = 150, .added_mib = 50, .stall_ms = 100};
constexpr Goals kStormGoals{.open_ms = 5000, .stall_ms = 100, .permissions = 1};
constexpr Goals kChurnGoals{.stall_ms = 100, .cpu_percent = 5};
constexpr Goals kBombGoals{.stall_ms = 100};

// One row of the table.
struct Row {
  std::string what;
  std::size_t items = 0;
  Goals goals;
  std::optional<double> open_ms;  // input to the frame that showed it; none: it did not show
  double pss_before = 0, pss_after = 0;
  std::optional<double> stall_ms;
  std::optional<double> cpu_percent;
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

// The seeded server stands for a server on a machine of its own, and the
// bench's own watching is not the program's work: while they are made (their
// threads inherit the mask), the calling thread runs on the cores the bench
// was not given, where the machine has any, so that the cores measured are
// the program's alone. Then the thread gets its own cores back.
class OtherCores {
 public:
  OtherCores() {
    CPU_ZERO(&given_);
    if (::sched_getaffinity(0, sizeof given_, &given_) != 0) return;
    cpu_set_t others;
    CPU_ZERO(&others);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
      if (!CPU_ISSET(cpu, &given_)) CPU_SET(cpu, &others);
    moved_ = CPU_COUNT(&others) > 0 && ::sched_setaffinity(0, sizeof others, &others) == 0;
  }
  void restore() {
    if (std::exchange(moved_, false)) ::sched_setaffinity(0, sizeof given_, &given_);
  }
  ~OtherCores() { restore(); }
  OtherCores(const OtherCores&) = delete;
  OtherCores& operator=(const OtherCores&) = delete;

 private:
  cpu_set_t given_;
  bool moved_ = false;
};

// One program against one server, on its own folder. A program whose
// process tree passes `memory_cap_mib` is killed there (a program that
// grows without end would take the machine down with it).
class Run {
 public:
  Run(Desktop& desktop, const fs::path& dir, const ts::Options& server_options, double memory_cap_mib)
      : dir_(dir), server_(server_options) {
    server_cores_.restore();
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "home");
    std::ofstream(dir / "config" / "servers.json") << Json::array({server_.saved_sign_in("tester")}).dump(2);
    // The members side panel starts hidden, so only the screen measured lists the members.
    std::ofstream(dir / "config" / "prefs.json") << R"({"users_panel_collapsed": true})";
    std::ofstream(dir / "home" / ".asoundrc") << "pcm.!default { type null }\n";
    app_.emplace(desktop, dir / "config");
    // Reading the program's memory maps costs a few ms a time: not on its cores.
    OtherCores guard_cores;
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
  std::optional<Json> ask(const std::string& script, std::chrono::milliseconds limit = 1500ms) {
    return checker_.ask(script, limit);
  }
  bool holds(const std::string& script, std::chrono::milliseconds limit = 1500ms) {
    return ask(script, limit) == Json(true);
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
  OtherCores server_cores_;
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

// The process's own CPU time so far (user and system), from /proc.
std::optional<std::chrono::duration<double>> cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which may hold spaces, from field 3 on.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  if (!fields) return std::nullopt;
  return std::chrono::duration<double>(static_cast<double>(user + system) /
                                       static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

// ---- the frame that shows the screen ----

// Looks at every frame of the page from the next one on for `%READY%` (a
// script's body, true once the document holds the screen's content); the
// frame after the first that does is the one that drew it, and its time on
// the page's clock is kept. Answers the page's clock now.
constexpr const char* kFrameWatch = R"JS(
const ready = new Function(%READY%);
window.__scaleBenchFrame = null;
const look = () => {
  let holds = false;
  try { holds = ready() === true; } catch (e) {}
  if (!holds) { requestAnimationFrame(look); return; }
  requestAnimationFrame(() => { window.__scaleBenchFrame = performance.now(); });
};
requestAnimationFrame(look);
return performance.now();
)JS";

// The page's clock against the bench's: what the page's performance.now()
// read at a moment of the bench's clock.
struct PageClock {
  Clock::time_point at;
  double page_ms = 0;
  [[nodiscard]] Clock::time_point when(double page) const {
    return at + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double, std::milli>(page - page_ms));
  }
};

// Sets the page's frame watch up; the two clocks are read together, the
// page's at the middle of the round trip (a page at rest answers in a few ms).
std::optional<PageClock> watch_frames(Run& run, const std::string& ready) {
  std::string script = kFrameWatch;
  script.replace(script.find("%READY%"), 7, journey::js(ready));
  const auto asked = Clock::now();
  const auto answer = run.ask(script, 5s);
  const auto answered = Clock::now();
  if (!answer || !answer->is_number()) return std::nullopt;
  return PageClock{asked + (answered - asked) / 2, answer->get<double>()};
}

// What the watch saw after the input: when the frame that showed the screen
// came, or why it did not.
struct Watched {
  std::optional<double> shown_ms;
  std::string note;
};

Watched watch_frame(Run& run, const PageClock& clock, Clock::time_point t0, const Options& o) {
  while (Clock::now() - t0 < o.limit) {
    if (run.stopped_at_mib() > 0)
      return {std::nullopt, memory_stop(run.stopped_at_mib(), ms_of(run.stopped_when() - t0))};
    if (!run.app().running()) return {};  // how_it_stands says so
    if (const auto frame = run.ask("return window.__scaleBenchFrame;"); frame && frame->is_number()) {
      const double shown = ms_of(clock.when(frame->get<double>()) - t0);
      if (shown < 0) return {std::nullopt, "the page held the content before the input"};
      return {shown, {}};
    }
    std::this_thread::sleep_for(20ms);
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

bool open_picker(Run& run) {
  return open_general(run) && run.app().click("#chat-input ~ .emoji-trigger-btn") &&
         run.wait("return !!document.querySelector('.emoji-picker .picker-mode');", 30s);
}

constexpr const char* kMembersPanelShown =
    "return !!document.querySelector('.users-panel:not(.collapsed) .user-entry');";

bool open_members_panel(Run& run) {
  return open_general(run) && run.app().click(".users-panel.collapsed .icon-toggle-btn") &&
         run.wait(kMembersPanelShown, 60s);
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
constexpr const char* kMembersTabShown =
    "return document.querySelector('.us-title')?.textContent === 'Members' &&"
    " !!document.querySelector('.ss-member-list .ss-member');";

struct Screen {
  const char* name;   // for --only
  const char* label;  // in the table
  Items items;
  bool (*prepare)(Run&);
  const char* opener;
  const char* opener_text;  // the opener is the one whose text holds it ("" for any)
  const char* ready;        // the page holds the screen's content
  // The case's own size, and under --quick; zero: the sizes of the run.
  std::size_t full = 0, quick = 0;
};

const std::vector<Screen> kScreens = {
    {"channels", "channel list (open the server)", Items::channels, leave_server, kFirstServer, "",
     // The list shows the rows in view: the extra uncategorised channels come first, so the seeded
     // ones may be far below.
     "return document.querySelectorAll('.channel-list .channel-btn').length >= 10;"},
    {"categories", "channel list: empty categories", Items::categories, leave_server, kFirstServer, "",
     "return document.querySelectorAll('.channel-list .category-name').length >= 10;", 5'000, 500},
    {"long-names", "channel list: 10,000-character names", Items::long_names, leave_server, kFirstServer, "",
     "return document.querySelectorAll('.channel-list .channel-btn').length >= 10;", 1'000, 100},
    // The server's custom emoji come with it, and the composer learns them all.
    {"emoji-server", "channel list: a server of custom emoji", Items::emojis, leave_server, kFirstServer, "",
     "return document.querySelectorAll('.channel-list .channel-btn').length >= 10 &&"
     " !!document.querySelector('#chat-input');",
     100'000, 10'000},
    {"members-panel", "members side panel", Items::members, open_general,
     ".users-panel.collapsed .icon-toggle-btn", "", kMembersPanelShown},
    {"emoji", "emoji picker (composer)", Items::emojis, open_general, "#chat-input ~ .emoji-trigger-btn", "",
     "return !!document.querySelector('.emoji-picker .emoji-btn');"},
    {"stickers", "sticker picker: packs of 20", Items::sticker_packs, open_picker,
     ".emoji-picker .picker-mode", "Stickers",
     "return !!document.querySelector('.sticker-pane .sticker-btn');", 2'000, 200},
    {"soundboard", "soundboard (voice card)", Items::clips, join_lounge, ".voice-card-btn", "Soundboard",
     "return !!document.querySelector('.soundboard-panel .soundboard-tile');"},
    {"roles-tab", "server settings: Roles tab", Items::roles, open_server_settings,
     ".ss-modal .us-nav-item[title='Roles']", "", kRolesShown},
    {"members-tab", "server settings: Members tab", Items::members, open_server_settings,
     ".ss-modal .us-nav-item[title='Members']", "", kMembersTabShown},
    {"banned-tab", "server settings: Members tab, banned", Items::banned, open_server_settings,
     ".ss-modal .us-nav-item[title='Members']", "", kMembersTabShown, 100'000, 10'000},
    {"invites", "server settings: invites (General)", Items::invites, open_general, ".server-name-btn", "",
     "return !!document.querySelector('.ss-modal .invite-list .invite-row');", 100'000, 10'000},
};

// The sizes a case measures: its own (a tenth under --quick), or the run's.
std::vector<std::size_t> sizes_of(std::size_t full, std::size_t quick, const Options& o) {
  if (full == 0 || o.sizes_given) return o.sizes;
  return {o.quick ? quick : full};
}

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
  // What the start and the preparation fetched and drew is done with.
  std::this_thread::sleep_for(3s);
  return run;
}

void add_note(Row& row, const std::string& note) {
  if (!note.empty()) row.note += (row.note.empty() ? "" : "; ") + note;
}

// The ends of the page's web process the program logged, as a note.
void note_web_process_ends(Run& run, Row& row) {
  const auto ends = run.app().new_web_process_ends();
  if (!ends.empty()) add_note(row, std::to_string(ends.size()) + " web process end(s)");
}

// The input (from `act`), then the watch until the page has drawn a frame
// that holds `ready`.
void time_input(Run& run, const std::function<void()>& act, const std::string& ready, const Options& o,
                Row& row) {
  row.pss_before = run.pss();
  const auto counted = run.counts();
  StallWatch stalls(run.probe_socket());
  if (!stalls.start()) add_note(row, "the page did not answer before the input");
  std::this_thread::sleep_for(100ms);
  const auto clock = watch_frames(run, ready);
  if (!clock) {
    add_note(row, "the page's frames could not be watched");
    row.stall_ms = stalls.stop();
    return;
  }
  const auto t0 = Clock::now();
  act();
  const Watched w = watch_frame(run, *clock, t0, o);
  row.open_ms = w.shown_ms;
  add_note(row, w.note);
  // Pictures asked for as rows come in, and stalls just after the frame.
  if (w.shown_ms) std::this_thread::sleep_for(1s);
  row.stall_ms = stalls.stop();
  if (run.app().running()) row.pss_after = run.pss();
  count_requests(counted, run.counts(), row);
  note_web_process_ends(run, row);
  if (!row.open_ms && run.stopped_at_mib() == 0 && !run.app().running())
    add_note(row, how_it_stands(run, row));
}

Row measure_screen(Desktop& desktop, const fs::path& dir, const Screen& screen, std::size_t n,
                   const Options& o) {
  Row row{.what = screen.label, .items = n, .goals = kScreenGoals};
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
  std::this_thread::sleep_for(300ms);
  time_input(
      *run, [&] { desktop.click(opener->centre()); }, screen.ready, o, row);
  return row;
}

// ---- load ----

bool open_roles_tab(Run& run) {
  return open_server_settings(run) && run.app().click(".ss-modal .us-nav-item[title='Roles']") &&
         run.wait(kRolesShown, 60s);
}

// `o.storm` role_updated pushes over `roles` roles, the Roles tab open:
// until the tab shows the last rename, and the permission requests they caused.
Row measure_storm(Desktop& desktop, const fs::path& dir, std::size_t roles, const Options& o) {
  char what[64];
  std::snprintf(what, sizeof what, "storm of %zu role pushes (roles)", o.storm);
  Row row{.what = what, .items = roles, .goals = kStormGoals};
  auto run = start(desktop, dir, server_options(Items::roles, roles), open_roles_tab, o, row);
  if (!run) return row;
  const std::string last = "Admin #" + std::to_string(o.storm);
  time_input(
      *run, [&] { run->server().role_storm(o.storm); },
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

// `members` members online and `o.churn_rate` presence events a second, the
// members panel open: the UI process's share of a core over `o.churn_seconds`,
// then the longest stall over as long again, and what it sent and held meanwhile.
Row measure_churn(Desktop& desktop, const fs::path& dir, std::size_t members, const Options& o) {
  char what[64];
  std::snprintf(what, sizeof what, "presence churn, %zu/s (online)", o.churn_rate);
  Row row{.what = what, .items = members, .goals = kChurnGoals};
  auto run = start(desktop, dir, server_options(Items::online_members, members), open_members_panel, o, row);
  if (!run) return row;
  run->server().set_presence_churn(o.churn_rate);
  std::this_thread::sleep_for(1s);  // the first events are in
  row.pss_before = run->pss();
  const auto counted = run->counts();
  // The share of a core first, with nothing else asking the page: the stall
  // watch's script every 15 ms costs the UI process a few per cent itself.
  const auto cpu_before = cpu_time(run->app().pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(o.churn_seconds);
  const auto cpu_after = cpu_time(run->app().pid());
  const auto elapsed = std::chrono::duration<double>(Clock::now() - t0);
  if (cpu_before && cpu_after) row.cpu_percent = 100 * (*cpu_after - *cpu_before) / elapsed;
  // Then the stalls, over as long again.
  StallWatch stalls(run->probe_socket());
  if (!stalls.start()) add_note(row, "the page did not answer at first");
  std::this_thread::sleep_for(o.churn_seconds);
  row.stall_ms = stalls.stop();
  run->server().set_presence_churn(0);
  if (run->app().running()) row.pss_after = run->pss();
  count_requests(counted, run->counts(), row);
  if (!run->holds(kMembersPanelShown)) add_note(row, "the members panel no longer shows");
  add_note(row, "no input: " + std::to_string(o.churn_seconds.count()) + " s of churn");
  note_web_process_ends(*run, row);
  return row;
}

// The own avatar 8000x8000 pixels, announced as changed every 2 s: the
// longest stall over 10 s after the start.
Row measure_avatar_bomb(Desktop& desktop, const fs::path& dir, const Options& o) {
  Row row{.what = "avatar bomb (8000x8000, every 2 s)", .goals = kBombGoals};
  ts::Options options{.plain = true, .avatar_bomb = true, .avatar_bomb_interval = 2000ms};
  // Nothing more than the start: the own avatar shows in the user card
  // wherever the program stands, and a frozen window could go no further.
  auto run = start(
      desktop, dir, options, [](Run&) { return true; }, o, row);
  if (!run) return row;
  row.pss_before = run->pss();
  const auto counted = run->counts();
  StallWatch stalls(run->probe_socket());
  if (!stalls.start()) add_note(row, "the page did not answer at first");
  std::this_thread::sleep_for(10s);
  row.stall_ms = stalls.stop();
  if (run->app().running()) row.pss_after = run->pss();
  count_requests(counted, run->counts(), row);
  add_note(row, "no input: 10 s of announcements");
  note_web_process_ends(*run, row);
  return row;
}

// A pushed message (from `push`) with #general open: until the last row
// holds `shows`, and the longest stall.
Row measure_pushed_message(Desktop& desktop, const fs::path& dir, Row row,
                           const std::function<void(Run&)>& push, const std::string& shows,
                           const Options& o) {
  row.goals = kBombGoals;
  auto run = start(desktop, dir, server_options(Items::none, 0), open_general, o, row);
  if (!run) return row;
  time_input(
      *run, [&] { push(*run); },
      "const rows = document.querySelectorAll('.chat-messages .message');"
      " return !!rows.length && rows[rows.length - 1].textContent.includes(" +
          journey::js(shows) + ");",
      o, row);
  return row;
}

// One custom emoji added elsewhere to a server of `n`, the general channel
// open: what the window does with the grown list (the composer knows every
// name), as the longest stall over the second after.
Row measure_new_emoji(Desktop& desktop, const fs::path& dir, std::size_t n, const Options& o) {
  Row row{.what = "a custom emoji added (emoji)", .items = n, .goals = kBombGoals};
  auto run = start(desktop, dir, server_options(Items::emojis, n), open_general, o, row);
  if (!run) return row;
  time_input(
      *run, [&] { run->server().push_new_emoji(); }, "return true;", o, row);
  row.open_ms.reset();
  add_note(row, "no input: one push");
  return row;
}

// ---- the table ----

std::string figure(const std::optional<double>& v, const char* pattern = "%.0f") {
  if (!v) return "-";
  char text[32];
  std::snprintf(text, sizeof text, pattern, *v);
  return text;
}

// The goals, as the table prints them beside the row.
std::string goals_text(const Goals& g) {
  std::string out;
  const auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  if (g.open_ms) add("open<=" + figure(g.open_ms));
  if (g.added_mib) add("+MiB<=" + figure(g.added_mib));
  if (g.stall_ms) add("stall<=" + figure(g.stall_ms));
  if (g.cpu_percent) add("cpu<=" + figure(g.cpu_percent) + "%");
  if (g.permissions) add("perms<=" + std::to_string(*g.permissions));
  return out;
}

// The goals the row misses, as "open 812 > 150"; empty when it meets them all.
// A figure that was not measured misses its goal.
std::string misses(const Row& r) {
  std::string out;
  const auto miss = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  const auto check = [&](const char* name, const std::optional<double>& goal,
                         const std::optional<double>& got) {
    if (!goal) return;
    if (!got)
      miss(std::string(name) + " not measured");
    else if (*got > *goal)
      miss(std::string(name) + " " + figure(got) + " > " + figure(goal));
  };
  check("open", r.goals.open_ms, r.open_ms);
  const bool measured = r.pss_before > 0 && r.pss_after > 0;
  check("+MiB", r.goals.added_mib, measured ? std::optional(r.pss_after - r.pss_before) : std::nullopt);
  check("stall", r.goals.stall_ms, r.stall_ms);
  check("cpu %", r.goals.cpu_percent, r.cpu_percent);
  if (r.goals.permissions && r.permissions > *r.goals.permissions)
    miss("perms " + std::to_string(r.permissions) + " > " + std::to_string(*r.goals.permissions));
  return out;
}

void print_row(const Row& r) {
  const bool measured = r.pss_before > 0;
  const std::string missed = misses(r);
  std::printf("%-40s %7s %8s %7s %7s %6s %8s %6s %8llu %6llu %5llu  %-34s %s%s%s\n", r.what.c_str(),
              r.items ? std::to_string(r.items).c_str() : "-", figure(r.open_ms).c_str(),
              measured ? figure(r.pss_before).c_str() : "-",
              r.pss_after > 0 ? figure(r.pss_after).c_str() : "-",
              measured && r.pss_after > 0 ? figure(r.pss_after - r.pss_before, "%+.0f").c_str() : "-",
              figure(r.stall_ms).c_str(), figure(r.cpu_percent, "%.1f").c_str(),
              static_cast<unsigned long long>(r.requests), static_cast<unsigned long long>(r.images),
              static_cast<unsigned long long>(r.permissions), goals_text(r.goals).c_str(),
              missed.empty() ? "meets its goals" : ("MISSES: " + missed).c_str(), r.note.empty() ? "" : "; ",
              r.note.c_str());
  std::fflush(stdout);
}

void print_header() {
  std::printf("%-40s %7s %8s %7s %7s %6s %8s %6s %8s %6s %5s  %-34s %s\n", "case", "items", "open ms",
              "PSS MiB", "after", "+MiB", "stall ms", "cpu %", "requests", "images", "perms", "goals",
              "verdict; note");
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
      o.quick = true;
      if (!o.sizes_given) o.sizes = {1'000, 10'000};
    } else if (value && arg == "--sizes") {
      o.sizes = sizes_from(value), o.sizes_given = true, ++i;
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
    } else if (value && arg == "--churn-rate") {
      o.churn_rate = std::max<std::size_t>(1, std::stoul(value)), ++i;
    } else if (value && arg == "--churn-seconds") {
      o.churn_seconds = std::chrono::seconds(std::max(1, std::atoi(value))), ++i;
    } else if (value && arg == "--display" && value[0] == ':') {
      o.display = value, ++i;
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--quick] [--sizes N,...] [--only NAME,...] [--limit S] "
                   "[--memory-cap MIB] [--storm K] [--message-bytes N] [--churn-rate N] [--churn-seconds S] "
                   "[--display :N]\n");
      return 2;
    }
  }
  if (o.storm == 0) o.storm = o.quick ? 10'000 : 100'000;
  const auto wanted = [&](const std::string& name) {
    return o.only.empty() || std::ranges::find(o.only, name) != o.only.end();
  };

  kestrune::testing::TempDir dir;
  Desktop desktop(o.display);
  if (!desktop.ok()) return 2;
  const char* program = std::getenv("KESTRUNE_JOURNEY_PROGRAM");
  std::printf(
      "program: %s\ndesktop: %s\ntime limit per case: %lld s, memory cap: %.0f MiB (the program's process "
      "tree)\n\n",
      program && *program ? program : KESTRUNE_JOURNEY_PROGRAM, desktop.display_name().c_str(),
      static_cast<long long>(o.limit.count()), o.memory_cap_mib);
  print_header();

  std::vector<Row> rows;
  int serial = 0;
  const auto next_dir = [&] { return dir.path() / ("case" + std::to_string(++serial)); };
  const auto add = [&](Row row) { print_row(rows.emplace_back(std::move(row))); };
  for (const Screen& screen : kScreens) {
    if (!wanted(screen.name)) continue;
    for (std::size_t n : sizes_of(screen.full, screen.quick, o))
      add(measure_screen(desktop, next_dir(), screen, n, o));
  }
  if (wanted("storm")) {
    const std::vector<std::size_t> roles = o.sizes_given ? o.sizes
                                           : o.quick     ? std::vector<std::size_t>{10'000}
                                                         : std::vector<std::size_t>{10'000, 100'000};
    for (std::size_t n : roles) add(measure_storm(desktop, next_dir(), n, o));
  }
  if (wanted("churn"))
    for (std::size_t n : sizes_of(100'000, 10'000, o)) add(measure_churn(desktop, next_dir(), n, o));
  if (wanted("avatar")) add(measure_avatar_bomb(desktop, next_dir(), o));
  if (wanted("message"))
    add(measure_pushed_message(
        desktop, next_dir(), Row{.what = "message bomb (bytes)", .items = o.message_bytes},
        [&](Run& run) { run.server().push_big_message(o.message_bytes); }, "broken again and the review", o));
  if (wanted("new-emoji"))
    for (std::size_t n : sizes_of(100'000, 10'000, o)) add(measure_new_emoji(desktop, next_dir(), n, o));
  if (wanted("emoji-message"))
    for (std::size_t n : sizes_of(100'000, 10'000, o))
      add(measure_pushed_message(
          desktop, next_dir(), Row{.what = "message of emoji with marks (emoji)", .items = n},
          [n](Run& run) { run.server().push_emoji_message(n); }, "emoji storm", o));

  std::printf(
      "\nopen ms: input to the page's frame that showed the screen; PSS: the program with its web and network"
      " processes, before the input and a second after the frame;\nstall ms: the longest gap between the "
      "page's"
      " answers to a trivial script asked every 15 ms; cpu %%: the UI process's share of one core (with no "
      "script asked);\nrequests:"
      " sent to the server meanwhile (images: avatars and emoji pictures; perms: permission lists).\n\n");
  print_header();
  for (const Row& r : rows) print_row(r);
  std::size_t missed = 0;
  for (const Row& r : rows)
    if (!misses(r).empty()) ++missed;
  if (missed == 0) {
    std::printf("\nevery row meets its goals\n");
    return 0;
  }
  std::printf("\n%zu of %zu rows miss their goals:\n", missed, rows.size());
  for (const Row& r : rows)
    if (const std::string m = misses(r); !m.empty())
      std::printf("  %s, %s items: %s\n", r.what.c_str(), r.items ? std::to_string(r.items).c_str() : "-",
                  m.c_str());
  return 1;
}
