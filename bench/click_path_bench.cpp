// Where a click's time goes: a channel switch, opening the user and server
// settings and switching their tabs, each from the XTest click to the first
// changed frame and to the finished frame (the last change before the region
// rests), with the page's own timing marks (interpreter.js, kestruneUi.trace)
// splitting it into the native side's answer to the click, the batches of
// edits (applying them, the style and layout they force) and the frame after
// the last batch. The optimised program is signed in to three seeded servers
// on a private 1600x1000 desktop, #general open.
//
//   build/bench/bench/click_path_bench [--samples 12] [--timeline] [--only channel|user|server]
//                                      [--css 'a style rule']
//
// --timeline prints every sample's marks, not only the medians; --css adds
// a rule to the page first, to try what a style costs. Goals
// (medians, click to the finished frame): channel click <= 100 ms, a
// settings window or tab <= 150 ms.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "median.hpp"
#include "support/journey/desktop.hpp"
#include "support/journey/program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "ui/page_api.hpp"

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

using kestrune::bench::median;

// The first and the last change of the region after the click, in ms: the
// last is the one after which it stayed the same for `quiet`.
struct Frames {
  double first = -1, last = -1;
};

Frames watch(Desktop& d, const Rect& area, const Picture& before, Clock::time_point t0,
             std::chrono::milliseconds quiet = 600ms, std::chrono::milliseconds limit = 6s) {
  Frames f;
  Picture shown = before;
  auto changed = Clock::now();
  while (Clock::now() - t0 < limit) {
    Picture now = d.capture(area);
    const auto at = Clock::now();
    if (!(now == shown)) {
      shown = std::move(now);
      changed = at;
      if (f.first < 0) f.first = ms_of(at - t0);
      f.last = ms_of(at - t0);
    } else if (f.first >= 0 && at - changed >= quiet) {
      break;
    }
    std::this_thread::sleep_for(500us);
  }
  return f;
}

Picture settled(Desktop& d, const Rect& area) { return d.settled(area, 300ms, 3s); }

// What the page marked for one click, in ms from the page's handling of the press.
struct Marks {
  double answered = -1;     // the native side answered the click (the page waited for it)
  double first_apply = -1;  // the first batch of edits came
  double last_apply = -1;   // the last one came
  double applying = 0;      // applying every batch
  double layout = 0;        // the style and layout forced after each batch
  double frame = -1;        // the frame after the last batch began
  int batches = 0;
  std::size_t edits = 0;
  int calls = 0;  // page calls the native side made (scripts, measures)
  std::string timeline;
};

Marks read_marks(const Json& all, double within_ms) {
  Marks m;
  double input = -1;
  for (const auto& e : all)
    if (e.value("kind", "") == "input" && e.value("type", "") == "mousedown") {
      input = e.value("input", 0.0);
      break;
    }
  if (input < 0) return m;
  char line[256];
  for (const auto& e : all) {
    const std::string kind = e.value("kind", "");
    if (kind == "input") {
      std::snprintf(line, sizeof line, "  %7.1f  %s\n", e.value("input", 0.0) - input,
                    e.value("type", "").c_str());
      m.timeline += line;
    } else if (kind == "wait") {
      const double answered = e.value("answered", 0.0) - input;
      if (e.value("type", "") == "click") m.answered = answered;
      std::snprintf(line, sizeof line, "  %7.1f  %s answered (asked at %.1f)\n", answered,
                    e.value("type", "").c_str(), e.value("asked", 0.0) - input);
      m.timeline += line;
    } else if (kind == "apply") {
      const double start = e.value("start", 0.0) - input;
      if (start > within_ms) continue;
      if (m.first_apply < 0) m.first_apply = start;
      m.last_apply = start;
      // The lists' places are taken before and put back after the edits:
      // each forces a layout, counted with the style and layout after.
      const double applying = e.value("applied", 0.0) - e.value("edited", 0.0);
      const double layout =
          e.value("edited", 0.0) - e.value("start", 0.0) + e.value("laidOut", 0.0) - e.value("applied", 0.0);
      m.applying += applying;
      m.layout += layout;
      std::string frames;
      m.frame = -1;
      for (const auto& f : e.value("frames", Json::array())) {
        if (m.frame < 0) m.frame = f.get<double>() - input;
        frames += " " + std::to_string(static_cast<int>(f.get<double>() - input));
      }
      ++m.batches;
      m.edits += e.value("edits", std::size_t{0});
      const auto native = [&](const char* key) {
        return e.contains(key) && e[key].is_number() ? e[key].get<double>() : -1.0;
      };
      std::snprintf(line, sizeof line,
                    "  %7.1f  %5zu edits (sent %.1f after the native side's last event, %.1f after its "
                    "flush began): applied in %.1f, lists, style and layout %.1f, frames at%s\n",
                    start, e.value("edits", std::size_t{0}), native("sinceEvent"), native("sinceFlush"),
                    applying, layout, frames.c_str());
      m.timeline += line;
    } else if (kind == "call") {
      const double at = e.value("at", 0.0) - input;
      if (at < 0 || at > within_ms) continue;
      ++m.calls;
      std::snprintf(line, sizeof line, "  %7.1f  page call %s %s\n", at, e.value("what", "").c_str(),
                    e.value("script", "").c_str());
      m.timeline += line;
    }
  }
  return m;
}

struct Sample {
  Frames frames;
  Marks marks;
};

// Clicks `target` with the page's marks on; the region's frames and the marks.
Sample timed_click(Program& app, Desktop& d, const Rect& area, const Rect& target) {
  const Picture before = settled(d, area);
  (void)app.page(kestrune::ui::page_api::page_trace(true) + "; return true;");
  const auto t0 = Clock::now();
  d.click(target.centre());
  Sample s;
  s.frames = watch(d, area, before, t0);
  const auto marks = app.page("return " + kestrune::ui::page_api::page_trace(false) + ";");
  if (marks && marks->is_array()) s.marks = read_marks(*marks, s.frames.last + 50);
  return s;
}

void report(const char* what, const std::vector<Sample>& samples, bool timeline) {
  auto pick = [&](auto f) {
    std::vector<double> v;
    for (const auto& s : samples)
      if (const double x = f(s); x >= 0) v.push_back(x);
    return median(std::move(v));
  };
  std::printf("%-34s %6.1f %7.1f | %7.1f %7.1f %7.1f %6.1f %6.1f %7.1f %4.0f %6.0f %4.0f\n", what,
              pick([](const Sample& s) { return s.frames.first; }),
              pick([](const Sample& s) { return s.frames.last; }),
              pick([](const Sample& s) { return s.marks.answered; }),
              pick([](const Sample& s) { return s.marks.first_apply; }),
              pick([](const Sample& s) { return s.marks.last_apply; }),
              pick([](const Sample& s) { return s.marks.applying; }),
              pick([](const Sample& s) { return s.marks.layout; }),
              pick([](const Sample& s) { return s.marks.frame; }),
              pick([](const Sample& s) { return static_cast<double>(s.marks.batches); }),
              pick([](const Sample& s) { return static_cast<double>(s.marks.edits); }),
              pick([](const Sample& s) { return static_cast<double>(s.marks.calls); }));
  if (!timeline) return;
  for (std::size_t i = 0; i < samples.size(); ++i)
    std::printf("    sample %zu: first frame %.1f, finished %.1f\n%s", i, samples[i].frames.first,
                samples[i].frames.last, samples[i].marks.timeline.c_str());
}

std::string saved_servers(const std::vector<std::unique_ptr<ts::TestServer>>& servers) {
  nlohmann::json saved = nlohmann::json::array();
  for (const auto& s : servers) saved.push_back(s->saved_sign_in("tester"));
  return saved.dump(2);
}

constexpr const char* kFirstServer =
    ".server-rail .server-btn:not(.dm-hub-btn):not(.transfers-btn):not(.add-btn)";
constexpr const char* kMessagesShown =
    "return document.querySelectorAll('.chat-messages .message').length >= 10;";

// Opens a settings window with `opener` and closes it with Escape, `samples`
// times; then switches its tabs, each `samples` times in turn. The region is
// the window's panel, found by opening it once first.
void settings_window(Program& app, Desktop& d, const char* name, const char* opener,
                     const std::vector<std::string>& tabs, int samples, bool timeline) {
  const auto open_at = app.rect(opener);
  if (!open_at || !app.open_panel(opener, ".settings-modal")) {
    std::printf("%s: did not open (%s)\n", name, app.last_error().c_str());
    return;
  }
  const auto panel = app.settled_rect(".settings-modal");
  d.key("Escape");
  if (!panel || !app.wait_until("return !document.querySelector('.settings-modal');", 5s)) {
    std::printf("%s: did not close\n", name);
    return;
  }
  std::vector<Sample> opens;
  for (int i = 0; i < samples; ++i) {
    opens.push_back(timed_click(app, d, *panel, *open_at));
    d.key("Escape");
    app.wait_until("return !document.querySelector('.settings-modal');", 5s);
  }
  report((std::string(name) + ", opening").c_str(), opens, timeline);

  if (!app.click(opener) || !app.wait_until("return !!document.querySelector('.settings-modal');", 5s)) {
    std::printf("%s: did not open again (%s)\n", name, app.last_error().c_str());
    return;
  }
  (void)app.settled_rect(".settings-modal");
  std::vector<std::vector<Sample>> by_tab(tabs.size());
  for (int i = 0; i < samples; ++i)
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      const auto at = app.rect(".settings-modal .us-nav-item[title='" + tabs[t] + "']");
      if (!at) continue;
      by_tab[t].push_back(timed_click(app, d, *panel, *at));
    }
  for (std::size_t t = 0; t < tabs.size(); ++t)
    report((std::string(name) + ", tab " + tabs[t]).c_str(), by_tab[t], timeline);
  d.key("Escape");
  app.wait_until("return !document.querySelector('.settings-modal');", 5s);
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 12;
  bool timeline = false;
  std::string css, only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeline") == 0) timeline = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--css") == 0) css = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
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
  app.click(kFirstServer);
  if (!app.click_text(".channel-btn", "general") || !app.wait_until(kMessagesShown, 30s)) {
    std::fprintf(stderr, "#general did not open: %s\n", app.last_error().c_str());
    return 1;
  }
  if (!css.empty())
    (void)app.page("const s = document.createElement('style'); s.textContent = " + Json(css).dump() +
                   "; document.head.appendChild(s); return true;");
  std::this_thread::sleep_for(1s);
  const auto messages = app.rect(".chat-messages");
  const auto general = app.rect(".channel-btn", "general");
  const auto other = app.rect(".channel-btn", "random");
  if (!messages || !general || !other) return 1;

  std::printf(
      "click to frame, ms (medians)     first finished | answer  1st ed last ed  apply layout   frame  bat  "
      "edits call\n");
  // Both channels are in the message cache after the first two clicks.
  for (int i = 0; i < 2; ++i) {
    desktop.click((i % 2 ? *general : *other).centre());
    app.wait_until(kMessagesShown, 10s);
    std::this_thread::sleep_for(300ms);
  }
  if (only.empty() || only == "channel") {
    std::vector<Sample> channel;
    for (int i = 0; i < samples; ++i)
      channel.push_back(timed_click(app, desktop, *messages, i % 2 ? *general : *other));
    report("channel click (cached)", channel, timeline);
    app.click_text(".channel-btn", "general");
    app.wait_until(kMessagesShown, 10s);
  }
  if (only.empty() || only == "user")
    settings_window(app, desktop, "user settings", ".user-card-actions .icon-btn[title='User Settings']",
                    {"General", "Sound", "Themes", "Notifications", "Profile"}, samples, timeline);
  if (only.empty() || only == "server")
    settings_window(app, desktop, "server settings", ".server-name-btn",
                    {"Roles", "Members", "Emojis", "General"}, samples, timeline);
  app.quit(5s);
  return 0;
}
