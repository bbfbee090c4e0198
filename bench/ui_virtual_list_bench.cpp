// A virtualised 10,000-message chat list. On the headless DOM: an append with
// the view at the bottom and a prepend of 50 older rows while reading, each
// with its edits and C++ time. In the web view (needs a display; run under
// xvfb-run): the first frame of the list against that of an empty page.
// Goals: first frame within 1.2x of the empty page's, append <= 10 edits and
// <= 1 ms of C++ time.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/virtual_list.hpp"
#include "webview/window.hpp"

namespace ui = kestrune::ui;
namespace webview = kestrune::webview;
namespace rt = kestrune::rt;
using namespace ui::html;
using namespace std::chrono_literals;

namespace {

constexpr int kMessages = 10'000;

// Two rows with the same id compare equal, whatever their position in the list.
struct MessageProps {
  int id = 0;
  bool operator==(const MessageProps&) const = default;
};

// The 48px height has to match the row_height that Chat gives the virtual list. The author name
// repeats after 40 ids, so message 10,001 is from user 1.
ui::Element Message(const MessageProps& m) {
  return div({cls("message"), style("height: 48px;")}, span({cls("author")}, textf("user {}", m.id % 40)),
             span({cls("body")}, textf("message number {} with some text", m.id)));
}

// The props carry the signal, not the ids themselves, so Chat does its own read of the list when
// it renders.
struct ChatProps {
  ui::Signal<std::vector<int>> ids;
  bool operator==(const ChatProps&) const = default;
};

ui::Element Chat(const ChatProps& p) {
  const std::vector<int>& ids = p.ids.read();
  // The key is the message id, not its index. After 50 older rows are prepended, the row once at
  // index 0 sits at index 50 but still has the key "1000000", and can be recognised as the same
  // row.
  auto list = ui::use_virtual_list({.count = ids.size(), .row_height = 48, .stick_to_bottom = true},
                                   [&](std::size_t i) { return std::to_string(ids[i]); });
  return list.view({cls("messages"), style("height: 100vh;")},
                   [&](std::size_t i) { return ui::component(Message, MessageProps{ids[i]}); });
}

// Half-open range: ids(5, 8) gives 5, 6, 7, and the result is empty when last is not above first.
std::vector<int> ids(int first, int last) {
  std::vector<int> out;
  for (int i = first; i < last; ++i) out.push_back(i);
  return out;
}

double seconds(auto f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One message appended per iteration with the view at the bottom.
void AppendAtBottom(benchmark::State& state) {
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom;
  auto list = ui::create_signal(ids(0, kMessages));
  dom.mount(ui::component(Chat, ChatProps{list}));
  std::size_t edits = 0, n = 0;
  double spent = 0;
  for (auto _ : state) {
    // New ids carry on from kMessages (10,000, 10,001 and so on), so no key is used twice.
    list.write()->push_back(kMessages + static_cast<int>(n));
    // The counter is cleared after the write, so the edits counted next are those made by
    // settle(). The write is also outside the measured seconds, though the benchmark's own time
    // includes it.
    dom.reset_edit_count();
    spent += seconds([&] { dom.settle(); });
    edits += dom.edit_count();
    ++n;
  }
  state.counters["edits_per_append"] = static_cast<double>(edits) / static_cast<double>(n);
  state.counters["cpp_us_per_append"] = spent / static_cast<double>(n) * 1e6;
}

// 50 older messages put in front while the user reads above the bottom.
void PrependOlder(benchmark::State& state) {
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom;
  // Starting at a million leaves room to count downwards: 50 iterations of 50 rows end at 997,500,
  // with no negative or repeated ids.
  auto list = ui::create_signal(ids(1'000'000, 1'000'000 + kMessages));
  dom.mount(ui::component(Chat, ChatProps{list}));
  const ui::NodeId scroller = dom.get(ui::by_attr("data-kvlist"));
  // The key of the first child of the scroller that has one; children without a data-kkey
  // attribute are passed over. Gives an empty string if none has it.
  auto first_key = [&] {
    for (ui::NodeId n : dom.child_elements(scroller))
      if (auto k = dom.attr(n, "data-kkey")) return *k;
    return std::string();
  };
  std::size_t edits = 0, renders = 0, n = 0, kept = 0;
  double spent = 0;
  int oldest = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string key = first_key();
    // Reports an 800px view whose first and last visible row is the topmost keyed row, which puts
    // the reader away from the bottom. The key is read again afterwards, because handling the
    // scroll may change which rows are rendered.
    dom.fire(scroller, ui::EventKind::scroll, {.client_height = 800, .first_row = key, .last_row = key});
    const std::string before = first_key();
    state.ResumeTiming();
    list.update([&](std::vector<int>& v) {
      // The first iteration builds 999,950 to 999,999, which joins the existing list without a gap
      // because `oldest` itself is excluded.
      const auto older = ids(oldest - 50, oldest);
      v.insert(v.begin(), older.begin(), older.end());
    });
    oldest -= 50;
    dom.reset_edit_count();
    // The render count is cumulative, so the cost of one prepend is the difference across
    // settle().
    const std::size_t renders_before = dom.renderer().stats().renders;
    spent += seconds([&] { dom.settle(); });
    edits += dom.edit_count();
    renders += dom.renderer().stats().renders - renders_before;
    // Counts the prepends after which the topmost keyed row is still the same one. A share of 1
    // means that no prepend replaced it.
    kept += first_key() == before ? 1 : 0;
    ++n;
  }
  state.counters["edits_per_prepend"] = static_cast<double>(edits) / static_cast<double>(n);
  state.counters["renders_per_prepend"] = static_cast<double>(renders) / static_cast<double>(n);
  state.counters["cpp_us_per_prepend"] = spent / static_cast<double>(n) * 1e6;
  state.counters["rows_kept_share"] = static_cast<double>(kept) / static_cast<double>(n);
}

// --- the web view ---------------------------------------------------------------

rt::Task<bool> painted() {
  // An animation frame callback runs before its frame is painted, so the second, nested one is
  // needed to know that the first frame has gone by. The result says only whether the script ran
  // without an error.
  auto r = co_await ui::eval(
               "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); "
               "return true;")
               .result();
  co_return r.has_value();
}

ui::Element EmptyPage() { return div(); }

// Written by the Arg 0 run and read by the Arg 1 run, so the registration order matters. If only
// Arg 1 is run, this stays 0 and the ratio is not reported.
double g_empty_first_frame = 0;

// Arg 0: an empty page; arg 1: the 10,000-message list. Seconds from the
// window's start until the frame after the mount has been painted.
void WebViewFirstFrame(benchmark::State& state) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  const bool list = state.range(0) == 1;
  rt::Runtime runtime;
  ui::Runtime reactive;
  auto messages = ui::create_signal(ids(0, kMessages));
  double total = 0;
  int n = 0;
  for (auto _ : state) {
    webview::Window window({.title = "Kestrune bench"});
    gtk_window_set_default_size(window.gtk_window(), 900, 800);
    bool ready = false;
    window.on_ready([&] { ready = true; });
    const auto t0 = std::chrono::steady_clock::now();
    window.start(list ? ui::component(Chat, ChatProps{messages}) : ui::component(EmptyPage));
    window.show();
    // The script is not started unless the window became ready within 30 s, because || stops at
    // the first failure.
    if (!rt::run_ui_until([&] { return ready; }, 30s) || !rt::block_on_ui(painted())) {
      state.SkipWithError("the page never rendered");
      return;
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
    ++n;
    // `ready` is destroyed before `window`, as it was declared later, so the callback that refers
    // to it is removed first.
    window.on_ready(nullptr);
  }
  const double mean = total / n;
  state.counters["first_frame_ms"] = mean * 1e3;
  if (!list)
    g_empty_first_frame = mean;
  else if (g_empty_first_frame > 0)
    state.counters["vs_empty_page"] = mean / g_empty_first_frame;
}

BENCHMARK(AppendAtBottom)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(PrependOlder)->Unit(benchmark::kMicrosecond)->Iterations(50);
// Manual time makes the reported figure the one passed to SetIterationTime, which leaves out
// building the window and setting its size.
BENCHMARK(WebViewFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
