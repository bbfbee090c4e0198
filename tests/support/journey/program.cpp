/*
 * Runs one program in folders of its own and drives it by two routes: scripts sent to its page
 * over a Unix socket say where things are and what they hold, and the Desktop gives real clicks
 * and keys at those places. find() joins the two by turning page coordinates into screen ones, and
 * the click, panel and typing helpers build on it. The log is read in steps by two readers that
 * each keep their own position. Helpers over /proc find the web processes, which are killed before
 * the program because they are recognised as its children.
 */
#include "support/journey/program.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/streamdeck.hpp"

namespace kestrune::testing::journey {

namespace fs = std::filesystem;

// A JSON string is also a JavaScript string literal, so quotes and backslashes in a selector or
// text cannot break out of the script it is put into.
std::string js(std::string_view text) { return Json(std::string(text)).dump(); }

namespace {

// What the program logs when its control API cannot listen.
constexpr std::string_view kControlPortTaken = "streamdeck: failed to bind";

// The program's default filter, with the updater's requests.
const std::string kUpdateLog =
    "KESTRUNE_LOG=warn,kestrune_client::deep_filter=error,kestrune_client::updater=info";

}  // namespace

Probe::~Probe() { drop(); }

// The buffer goes with the connection, since its bytes answer requests made on that one. Dropping
// twice does no harm because the descriptor is reset to -1.
void Probe::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// Connects on first need and then keeps the connection, so after a drop() the next request simply
// opens a new one.
bool Probe::connect() {
  if (fd_ >= 0) return true;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds, which leaves the zeroed terminator in
  // place; the socket's path has to fit in that.
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  // Fails as long as nothing listens there yet, which is normal while the program starts;
  // wait_ready() just asks again.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error_ = "the probe does not answer at " + socket_.string();
    drop();
    return false;
  }
  return true;
}

// Sends one line of JSON and reads one line back. Nothing is returned when the connection, the
// time or the script fails, with the reason in error_; an answer without a value is a success that
// gives a JSON null.
std::optional<Json> Probe::ask(const Json& request, std::chrono::milliseconds limit) {
  error_.clear();  // the error told is always the last request's
  if (!connect()) return std::nullopt;
  const std::string line = request.dump() + "\n";
  // MSG_NOSIGNAL turns a closed connection into an error here; otherwise SIGPIPE would end the
  // test process. A partly sent line counts as broken too.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    error_ = "the probe connection broke";
    drop();
    return std::nullopt;
  }
  // The deadline is set once, so an answer arriving in many pieces cannot stretch the limit.
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    // Rounded down to whole milliseconds: with less than one left, the time counts as over.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      error_ = "the page did not answer in time";
      drop();  // a late answer must not be taken for the next one
      return std::nullopt;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // Zero means the other side closed, a negative number is an error; either way the line can no
    // longer be completed.
    if (n <= 0) {
      error_ = "the probe connection closed";
      drop();
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends as
  // "an unreadable answer".
  const Json answer = Json::parse(buffer_.substr(0, end), nullptr, false);
  buffer_.erase(0, end + 1);
  // The connection stays open here: the answer was read to its end, so the next one still matches
  // its request.
  if (!answer.is_object() || !answer.value("ok", false)) {
    error_ = answer.is_object() ? answer.value("error", std::string("failed")) : "an unreadable answer";
    return std::nullopt;
  }
  return answer.value("value", Json());
}

Program::Program(Desktop& desktop, fs::path config_dir, std::vector<std::string> extra_env)
    : desktop_(&desktop),
      config_dir_(std::move(config_dir)),
      probe_(config_dir_.parent_path() / "probe.sock") {
  // Everything hangs off the configuration folder's parent: for "first/config" that is
  // "first/home" and "first/probe.sock". Two programs therefore need different parents.
  const fs::path home = config_dir_.parent_path() / "home";
  fs::create_directories(config_dir_);
  fs::create_directories(home);
  std::vector<std::string> env = {
      "KESTRUNE_CONFIG_DIR=" + config_dir_.string(),
      "KESTRUNE_PAGE_PROBE=" + (config_dir_.parent_path() / "probe.sock").string(), "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_STATE_HOME=" + (home / ".local/state").string(),
      "DISPLAY=" + desktop.display_name(), "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus_address(), "NO_COLOR=1",
      // Nothing leaves the machine: the update checks go to the stand-in, and
      // the updater says where it asks (the journeys look); the test's own
      // log directives come after, and win.
      updates_.environment(),
      kUpdateLog + (std::getenv("KESTRUNE_LOG") ? std::string(",") + std::getenv("KESTRUNE_LOG") : ""),
      // Another program (a second one of the journey, another test's) may
      // hold the control API's own port, or a connection of the machine
      // happen to use it: any free port.
      std::string(desktop::streamdeck::kPortVariable) + "=0"};
  // The caller's variables replace the ones above. The name is compared with its "=", so "HOME="
  // does not remove a variable whose name merely starts with HOME; of two extra entries with one
  // name, the later stands.
  for (auto& e : extra_env) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& mine) { return mine.starts_with(name); });
    env.push_back(std::move(e));
  }
  // Another build of the program can be driven the same way (a benchmark's "before").
  const char* program = std::getenv("KESTRUNE_JOURNEY_PROGRAM");
  // A variable set to an empty string counts as not set.
  process_.emplace(std::vector<std::string>{program && *program ? program : KESTRUNE_JOURNEY_PROGRAM},
                   std::move(env));
}

Program::~Program() {
  if (process_ && process_->running()) {
    // Done before the program is killed: its children get another parent once it is gone, and
    // web_processes() would no longer find them.
    for (pid_t web : web_processes()) ::kill(web, SIGKILL);
    ::kill(process_->pid(), SIGKILL);
    // Waits for the exit, so the folders and the desktop are not taken away while the program
    // still runs.
    process_->wait_exit(5s);
  }
}

bool Program::wait_ready(std::chrono::milliseconds limit) {
  // The probe answers page scripts once the root is mounted.
  const auto until = std::chrono::steady_clock::now() + limit;
  // A program that has ended cannot become ready, so the wait stops early for it.
  while (std::chrono::steady_clock::now() < until && process_->running()) {
    // A request that got no answer compares unequal to true and just leads to another try.
    if (page("return !!document.querySelector('.app') && document.readyState === 'complete';") == Json(true))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

namespace {

// Where a program that should have ended still runs: every thread's stack
// (when gdb is there) and the end of its log, so a hang can be told apart.
std::string hang_report(pid_t pid, const std::string& output) {
  std::string report;
  // Without gdb the shell's complaint is discarded and the report holds only the log.
  const std::string command =
      "gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread apply all bt 12' 2>/dev/null";
  if (FILE* gdb = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, gdb)) > 0;) report.append(buffer, n);
    ::pclose(gdb);
  }
  // In bytes, so the first line shown may be cut.
  constexpr std::size_t tail = 6000;
  report += "\n--- the end of its output ---\n";
  report += output.size() > tail ? output.substr(output.size() - tail) : output;
  return report;
}

}  // namespace

// Gives nothing when the program had to be killed, in which case quit_by() has already failed the
// test.
std::optional<int> Program::quit(std::chrono::milliseconds limit) {
  return quit_by(QuitBy::close_button, limit).status;
}

// Asks the program to end and waits. On time, it returns the status and how long that took;
// otherwise it reports why, kills what is left and returns an empty Exit.
Program::Exit Program::quit_by(QuitBy how, std::chrono::milliseconds limit) {
  // The title bar's close quits while no tray icon shows (the desktop has none).
  const bool asked = how == QuitBy::close_button ? click(".titlebar-close") : ::kill(pid(), SIGTERM) == 0;
  // Taken after the request was made, so the search for the close button does not count as
  // quitting time.
  const auto from = std::chrono::steady_clock::now();
  if (asked)
    if (auto status = process_->wait_exit(limit))
      return {status,
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)};
  if (!asked)
    ADD_FAILURE() << (how == QuitBy::close_button ? "the title bar's close button could not be clicked"
                                                  : "the program could not be sent SIGTERM");
  else if (process_->running())
    ADD_FAILURE() << "the program still runs " << limit.count() << " ms after it was asked to quit:\n"
                  << hang_report(process_->pid(), process_->output());
  // By now hang_report() has read the stacks, which needs the program alive.
  for (pid_t web : web_processes()) ::kill(web, SIGKILL);
  ::kill(process_->pid(), SIGKILL);
  process_->wait_exit(5s);
  return {};
}

namespace {

// Starts with a space because it is appended to the log's time: 12.34 gives " (12.3 s after the
// program started)".
std::string fmt_seconds_after(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, " (%.1f s after the program started)", seconds);
  return text;
}

}  // namespace

// A snapshot of /proc. Processes come and go while it is read, so an entry that can no longer be
// opened or read is skipped.
std::vector<ProcessStat> process_table() {
  std::vector<ProcessStat> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The name may itself hold spaces and brackets, so it runs from the first "(" to the last ")":
    // "42 (a (b) c) S 1" gives "a (b) c".
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips the bracket and the space after it, so f[0] is the state, f[1] the parent, and f[11]
    // and f[12] the user and system time in clock ticks.
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; rest >> x;) f.push_back(x);
    // The highest index used below is 12.
    if (f.size() < 13) continue;
    all.push_back({std::stoi(name), std::stoi(f[1]), line.substr(open + 1, close - open - 1),
                   std::stoull(f[11]) + std::stoull(f[12])});
  }
  return all;
}

// Follows parent links through one snapshot, the root coming first. A process whose parent has
// ended is no longer linked to the tree and is left out.
std::vector<ProcessStat> process_tree(pid_t root, const std::vector<ProcessStat>& all) {
  std::vector<ProcessStat> out;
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

// Sums over the tree, given in MiB because the kernel counts in kB. Pss divides each shared page
// among its users, so adding up processes does not count it twice; the second sum takes private
// pages alone. A process whose file cannot be read adds nothing.
TreeMemory tree_memory(pid_t root) {
  long pss = 0, own = 0;
  for (const auto& s : process_tree(root)) {
    std::ifstream in("/proc/" + std::to_string(s.pid) + "/smaps_rollup");
    std::string key, rest;
    while (in >> key) {
      long value = 0;
      if (key == "Pss:" && in >> value) pss += value;
      if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value) own += value;
      // Drops the rest of the line, including the header line with the address range, so the next
      // word read is a key again.
      std::getline(in, rest);
    }
  }
  return {pss / 1024.0, own / 1024.0};
}

std::vector<pid_t> Program::web_processes() const {
  std::vector<pid_t> found;
  // The kernel keeps 15 characters of a process name, so "WebKitWebProcess" shows without its last
  // letter. Direct children alone are taken, which leaves out other programs' web processes.
  for (const auto& p : process_table())
    if (p.comm.starts_with("WebKitWebProces") && p.ppid == process_->pid()) found.push_back(p.pid);
  return found;
}

namespace {

// "[2026-12-19 11:40:03.221] ..." (the log's local time) as a point in time.
std::optional<std::chrono::system_clock::time_point> log_time(std::string_view line) {
  std::tm tm{};
  int ms = 0;
  // All seven numbers must be there. The cut at 32 characters is enough for the time in brackets,
  // which takes 25.
  if (std::sscanf(std::string(line.substr(0, 32)).c_str(), "[%d-%d-%d %d:%d:%d.%d]", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0: December 2026 is 126 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Lets mktime work out whether summer time applied at that moment.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
}

}  // namespace

// Reads on from where the last call stopped, so each end is returned once and the caller must deal
// with it then.
std::vector<WebProcessEnd> Program::new_web_process_ends() {
  std::vector<WebProcessEnd> ends;
  const std::string said = output();
  // Only whole lines: the rest of a line still being written is read next time.
  const std::size_t complete = said.rfind('\n');
  // Nothing new: if the last newline read was at 99, the position is 100, and while 99 is still
  // the last newline there is no further whole line.
  if (complete == std::string::npos || complete < ends_read_to_) return ends;
  // A failed search gives npos, the largest value, so the same comparison ends the loop.
  for (std::size_t at = ends_read_to_; (at = said.find(kWebProcessEndLine, at)) < complete;) {
    const std::size_t begin = said.rfind('\n', at) == std::string::npos ? 0 : said.rfind('\n', at) + 1;
    const std::size_t end = said.find('\n', at);
    WebProcessEnd e;
    e.line = said.substr(begin, end - begin);
    // A dozen lines before it.
    std::size_t from = begin;
    // Each turn moves back one line. The character at from - 1 is the newline ending the previous
    // line, so the search for the one before it starts at from - 2.
    for (int n = 0; n < 12 && from > 0; ++n) {
      const std::size_t previous = from >= 2 ? said.rfind('\n', from - 2) : std::string::npos;
      from = previous == std::string::npos ? 0 : previous + 1;
    }
    e.before = said.substr(from, begin - from);
    if (const auto t = log_time(e.line)) {
      const auto after = std::chrono::duration<double>(*t - started_).count();
      // The text between the brackets, followed by the time since the start.
      e.when = e.line.substr(1, e.line.find(']') - 1) + fmt_seconds_after(after);
    } else {
      e.when = "at an unknown time";
    }
    // Awaited ends are used up in the order of the log: with one awaited and two logged, the first
    // is expected and the second is not.
    if (awaited_ends_ > 0) {
      e.expected = true;
      --awaited_ends_;
    }
    ends.push_back(std::move(e));
    // Goes on after this line, so a line counts as one end.
    at = end;
  }
  ends_read_to_ = complete + 1;
  return ends;
}

// Keeps a position apart from new_web_process_ends(), so that neither reader skips lines the other
// has taken.
std::vector<std::string> Program::new_reaches_outside() {
  const std::string said = output();
  const std::size_t complete = said.rfind('\n');
  if (complete == std::string::npos || complete < reaches_read_to_) return {};
  // Includes the final newline, so the search for a line's end below finds one. The view points
  // into `said`, so the findings are copied out as strings.
  const std::string_view lines =
      std::string_view(said).substr(reaches_read_to_, complete + 1 - reaches_read_to_);
  reaches_read_to_ = complete + 1;
  std::vector<std::string> found;
  for (const std::string& line : update_requests_off_the_machine(lines))
    found.push_back("an update request to a server off this machine: " + line);
  for (std::size_t at = 0; (at = lines.find(kControlPortTaken, at)) != std::string_view::npos;) {
    const std::size_t begin = lines.rfind('\n', at) == std::string_view::npos ? 0 : lines.rfind('\n', at) + 1;
    const std::size_t end = lines.find('\n', at);
    found.push_back("its control API found its port taken: " + std::string(lines.substr(begin, end - begin)));
    at = end;
  }
  return found;
}

// No value means the request failed, while a script that returns null gives a JSON null; callers
// that poll treat both as "not yet".
std::optional<Json> Program::page(const std::string& script) { return probe_.ask({{"script", script}}); }

// Asks at least once, even with a limit of zero. The script must return exactly true: 1 or a
// non-empty string keeps it waiting.
bool Program::wait_until(const std::string& script, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (page(script) == Json(true)) return true;
    std::this_thread::sleep_for(30ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::optional<Rect> Program::window_rect() {
  auto g = probe_.ask({{"geometry", true}});
  if (!g) return std::nullopt;
  return Rect{(*g)["x"].get<int>(), (*g)["y"].get<int>(), (*g)["width"].get<int>(),
              (*g)["height"].get<int>()};
}

std::optional<Rect> Program::rect(const std::string& selector, const std::string& text,
                                  std::chrono::milliseconds limit) {
  return find(selector, text, false, limit);
}

// Returns a place once two looks 100 ms apart agree, so that a click does not land where a moving
// element was. An element that disappears or does not rest within the limit gives nothing.
std::optional<Rect> Program::settled_rect(const std::string& selector, const std::string& text,
                                          std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto last = find(selector, text, false, limit);
  while (last && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    auto now = find(selector, text, false, limit);
    if (!now) return std::nullopt;
    if (now->x == last->x && now->y == last->y && now->width == last->width && now->height == last->height)
      return now;
    last = now;
  }
  return std::nullopt;
}

std::optional<Rect> Program::last_rect(const std::string& selector, std::chrono::milliseconds limit) {
  return find(selector, {}, true, limit);
}

// Takes the first match in document order, or the last with `last`, that has a size and contains
// `text`; an empty text fits every element. It polls until one shows up.
std::optional<Rect> Program::find(const std::string& selector, const std::string& text, bool last,
                                  std::chrono::milliseconds limit) {
  const std::string script = "const all = [...document.querySelectorAll(" + js(selector) + ")];" +
                             (last ? " all.reverse();" : "") +
                             " for (const e of all) { const r = e.getBoundingClientRect();"
                             " if (r.width > 0 && r.height > 0 && e.textContent.includes(" +
                             js(text) +
                             "))"
                             " return [r.left, r.top, r.width, r.height]; }"
                             " return null;";
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    auto found = page(script);
    // The script returns null while nothing matches, so an array means a hit.
    if (found && found->is_array()) {
      auto g = probe_.ask({{"geometry", true}});
      if (!g) return std::nullopt;
      // The page measures in CSS pixels; zoom times scale turns them into screen pixels. The
      // window's own position is already in those and is added unscaled.
      const double k = (*g)["zoom"].get<double>() * (*g)["scale"].get<double>();
      const double left = (*found)[0].get<double>() * k, top = (*found)[1].get<double>() * k;
      const double right = left + (*found)[2].get<double>() * k, bottom = top + (*found)[3].get<double>() * k;
      const int x = (*g)["x"].get<int>(), y = (*g)["y"].get<int>();
      // With a factor of 1.5 and the window at 100, 50, the page's [10, 20, 33, 11] becomes x 115,
      // y 80, width 49 and height 16, fractions being cut off.
      return Rect{x + static_cast<int>(left), y + static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top)};
    }
    std::this_thread::sleep_for(30ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

// A missing element, an empty one and a failed request all give an empty string.
std::string Program::text(const std::string& selector) {
  auto t = page("const e = document.querySelector(" + js(selector) + "); return e ? e.innerText : '';");
  return t && t->is_string() ? t->get<std::string>() : std::string();
}

// Being in the document is enough here, hidden or not, whereas rect() wants a visible size.
bool Program::exists(const std::string& selector) {
  return page("return !!document.querySelector(" + js(selector) + ");") == Json(true);
}

// A real click at the element's centre, so whatever covers that spot receives it. True means the
// click was made, not that the page has acted on it.
bool Program::click(const std::string& selector, int button) {
  auto r = rect(selector);
  if (!r) return false;
  desktop_->click(r->centre(), button);
  return true;
}

bool Program::click_text(const std::string& selector, const std::string& text, int button) {
  auto r = rect(selector, text);
  if (!r) return false;
  desktop_->click(r->centre(), button);
  return true;
}

bool Program::click_last(const std::string& selector, int button) {
  auto r = last_rect(selector);
  if (!r) return false;
  desktop_->click(r->centre(), button);
  return true;
}

// Having a place in the layout does not mean being drawn, so this looks at the screen itself. The
// limit applies to finding the element and then again to its painting, so the whole can take about
// twice as long.
bool Program::painted(const std::string& selector, std::chrono::milliseconds limit) {
  const auto r = rect(selector, {}, limit);
  if (!r) return false;
  for (const auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    // A blank area has one colour; more than 20 takes real content, such as text with smoothed
    // edges. The place was looked up once, so a moving element is not followed.
    if (desktop_->capture(*r).colours() > 20u) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<Rect> Program::open_panel(const std::string& opener, const std::string& panel) {
  const auto window = window_rect();
  if (!window) return std::nullopt;
  // Taken before the click: a quick panel could otherwise be in the picture already, and no change
  // would ever show.
  const Picture before = desktop_->capture(*window);
  if (!click(opener)) return std::nullopt;
  const auto r = rect(panel);
  // The picture covers the window alone, so a panel reaching beyond it would have nothing to be
  // compared with there.
  if (!r || !r->inside(*window)) return std::nullopt;
  if (!desktop_->wait_for_change(*r, before.part(*r), std::chrono::steady_clock::now(),
                                 std::chrono::seconds(3)))
    return std::nullopt;
  return r;
}

namespace {
// Until the focused field (or editable element) holds `text`: all of it with
// `exactly`, else somewhere in it.
std::string field_holds(std::string_view text, bool exactly) {
  // Inputs and text areas have a value; an editable element does not, so its text content is read.
  return "const f = document.activeElement; const v = !f ? '' : ('value' in f) ? f.value : f.textContent;"
         " return " +
         (exactly ? "v === " + js(std::string(text)) : "v.includes(" + js(std::string(text)) + ")") + ";";
}
// How long the typed text may take to show: a loaded machine draws a heavy
// page a few times a second, and the page takes about one key a frame.
std::chrono::milliseconds typing_limit(std::string_view text) {
  // Counts bytes, so characters outside ASCII get more time: 20 bytes allow 10 + 10 = 20 seconds.
  return std::chrono::seconds(10) + std::chrono::milliseconds(500) * static_cast<int>(text.size());
}
}  // namespace

// The selector may name the field or something around it: focus on an element inside a match
// counts as well.
bool Program::focus_field(const std::string& selector) {
  if (!click(selector)) return false;
  // A person types once the caret shows in the field, not in the instant of the click.
  return wait_until("const f = document.activeElement; return [...document.querySelectorAll(" + js(selector) +
                        ")].some(e => e === f || e.contains(f));",
                    std::chrono::seconds(3));
}

// Adds to what the field already holds, so the wait asks whether the text is in it somewhere.
bool Program::type_into(const std::string& selector, std::string_view text) {
  if (!focus_field(selector)) return false;
  desktop_->type(text);
  // The web view takes keys and clicks in queues of their own: on a busy
  // machine a click on the next field can overtake the last keys typed here.
  // So the typing is done only once the field shows it.
  return wait_until(field_holds(text, false), typing_limit(text));
}

bool Program::type_over(const std::string& selector, std::string_view text) {
  if (!focus_field(selector)) return false;
  // Selects the old content, which the first typed key then replaces; the wait therefore asks for
  // an exact match, which leftovers would fail.
  desktop_->key("ctrl+a");
  desktop_->type(text);
  return wait_until(field_holds(text, true), typing_limit(text));
}

}  // namespace kestrune::testing::journey
