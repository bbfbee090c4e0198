#pragma once
// The optimised program in its real window on a journey's desktop, started
// as `make run` starts it with the environment a person has (no rendering
// switches), its own configuration folder and home, and the page probe
// (webview/page_probe.hpp) through which the journey asks where things are on
// the screen and what the page shows. Input goes through the desktop, as a
// person's would; the probe only looks. Its update checks go to a local
// stand-in and its control API to a free port.
//
//   Program app(desktop, dir / "config");
//   ASSERT_TRUE(app.wait_ready());
//   app.click(".add-server-btn");
//   app.type_into(".welcome input", "127.0.0.1:8080");
//   EXPECT_TRUE(app.wait_until("return !!document.querySelector('.channel-btn');"));

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/journey/desktop.hpp"
#include "support/update_stand_in.hpp"

namespace kestrune::testing::journey {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The page probe's client: one request at a time, a fresh connection after
// the program restarted.
class Probe {
 public:
  explicit Probe(std::filesystem::path socket) : socket_(std::move(socket)) {}
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The answer's value, or nothing when the probe or the script failed
  // (error() says why).
  std::optional<Json> ask(const Json& request, std::chrono::milliseconds limit = 10s);
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool connect();
  void drop();
  std::filesystem::path socket_;
  int fd_ = -1;
  std::string buffer_, error_;
};

// The start of the line the program logs when its page's web process ends
// for any reason it did not ask for (a crash, its memory limit): it then
// loads the page again, which keeps the user's screen and so hides the end
// from anything that only looks at the page.
inline constexpr std::string_view kWebProcessEndLine = "ui: the page's web process ";

// One end of the page's web process, as the program logged it.
struct WebProcessEnd {
  std::string line;  // the program's log line
  std::string
      before;        // the lines it wrote just before, which tell a fault of the page from one of the drawing
  std::string when;  // the log's time and how long after the program's start
  bool expected = false;
};

// One line of /proc/<pid>/stat: what the journeys and the bench read of a process.
struct ProcessStat {
  pid_t pid = 0, ppid = 0;
  std::string comm;
  unsigned long long ticks = 0;  // user and system CPU time, in clock ticks
};
// Every process of the machine, as /proc shows it now.
std::vector<ProcessStat> process_table();
// `root` and every process below it, read from `all`.
std::vector<ProcessStat> process_tree(pid_t root, const std::vector<ProcessStat>& all = process_table());

// A process tree's PSS, and the private part of it: other programs that map
// the same libraries (other web views) move its PSS from one run to the next,
// not that part. In MiB.
struct TreeMemory {
  double pss_mib = 0, private_mib = 0;
};
TreeMemory tree_memory(pid_t root);

class Program {
 public:
  // Starts the program; `extra_env` adds or overrides "NAME=value" entries.
  Program(Desktop& desktop, std::filesystem::path config_dir, std::vector<std::string> extra_env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Until the page reported ready and the probe answers.
  bool wait_ready(std::chrono::milliseconds limit = 60s);
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] std::string output() const { return process_->output(); }
  [[nodiscard]] bool running() { return process_->running(); }
  // Quits as a person does, with the title bar's close, and waits for the
  // exit status (nothing, after a SIGTERM, when it did not end in time).
  std::optional<int> quit(std::chrono::milliseconds limit = 20s);
  // The same by either way a quit comes, timed from the click (or the signal)
  // to the exit; one that has not ended by `limit` is named a failure (with
  // its threads' stacks) and killed.
  enum class QuitBy { close_button, sigterm };
  struct Exit {
    std::optional<int> status;  // none: it was killed (or never asked)
    std::chrono::milliseconds took{0};
  };
  Exit quit_by(QuitBy how, std::chrono::milliseconds limit = 20s);
  // The web processes the program started (WebKitWebProcess).
  [[nodiscard]] std::vector<pid_t> web_processes() const;
  // The ends of the page's web process logged since the last call, each
  // returned once; the first `expect_web_process_end()` calls' worth are
  // marked expected.
  std::vector<WebProcessEnd> new_web_process_ends();
  // What the program logged since the last call of reaching past its own
  // test, each returned once, with its line: an update request to a server
  // off this machine, a control API port another program held.
  std::vector<std::string> new_reaches_outside();
  // The journey itself is about to end the web process (a kill, say).
  void expect_web_process_end() { ++awaited_ends_; }
  // Ends expected and not logged yet.
  [[nodiscard]] int awaited_web_process_ends() const { return awaited_ends_; }
  void forget_awaited_web_process_ends() { awaited_ends_ = 0; }

  // The value a page script returns (the body of an async function).
  std::optional<Json> page(const std::string& script);
  // Runs the script until it returns true.
  bool wait_until(const std::string& script, std::chrono::milliseconds limit = 20s);
  // The screen rectangle of the first element matching `selector` that has
  // a size (and, with `text`, whose text holds it), once there is one.
  std::optional<Rect> rect(const std::string& selector, const std::string& text = {},
                           std::chrono::milliseconds limit = 20s);
  // The same for the last such element (the newest message row, say).
  std::optional<Rect> last_rect(const std::string& selector, std::chrono::milliseconds limit = 20s);
  // The element's rectangle once it reads the same twice in a row, 100 ms
  // apart: a scroll or a transition that moves it has come to rest.
  std::optional<Rect> settled_rect(const std::string& selector, const std::string& text = {},
                                   std::chrono::milliseconds limit = 5s);
  // The web view's rectangle on the screen.
  std::optional<Rect> window_rect();
  // The text of the first element matching `selector` ("" when none).
  std::string text(const std::string& selector);
  [[nodiscard]] bool exists(const std::string& selector);

  // A click at the centre of the element, once it is on screen.
  bool click(const std::string& selector, int button = 1);
  bool click_text(const std::string& selector, const std::string& text, int button = 1);
  bool click_last(const std::string& selector, int button = 1);
  // Waits until the screen shows the element's content where the page puts
  // it (its rectangle holds more than a few colours), not only the page.
  bool painted(const std::string& selector, std::chrono::milliseconds limit = 20s);
  // Clicks `opener`, then waits until `panel` is in the page inside the
  // window and the screen shows it there (its pixels changed from before the
  // click): the panel's rectangle, or nothing.
  std::optional<Rect> open_panel(const std::string& opener, const std::string& panel);
  // A click, then, once the field has the focus, the text typed through the
  // keyboard; true once the field shows the text.
  bool type_into(const std::string& selector, std::string_view text);
  // The same over what the field holds (a click, Ctrl+A, the text); true once
  // the field holds the text and nothing else.
  bool type_over(const std::string& selector, std::string_view text);

  [[nodiscard]] Desktop& desktop() const { return *desktop_; }
  [[nodiscard]] const std::string& last_error() const { return probe_.error(); }

 private:
  std::optional<Rect> find(const std::string& selector, const std::string& text, bool last,
                           std::chrono::milliseconds limit);
  // A click on the field, then until it has the focus.
  bool focus_field(const std::string& selector);
  Desktop* desktop_;
  UpdateStandIn updates_;  // before the process, which asks it
  std::filesystem::path config_dir_;
  Probe probe_;
  std::optional<ChildProcess> process_;
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::size_t ends_read_to_ = 0;     // how far into the output ends were looked for
  std::size_t reaches_read_to_ = 0;  // and reaches outside
  int awaited_ends_ = 0;
};

// A JavaScript string literal of `text`.
[[nodiscard]] std::string js(std::string_view text);

}  // namespace kestrune::testing::journey
