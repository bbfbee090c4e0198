// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// The demo tree in the real web view: it renders, a click reaches its C++
// listener, the signal it writes changes the page, and prevent-default set
// by a listener is applied by the page. Writes ui_demo.png to the build tree.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <cstdlib>
#include <cstring>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "support/x_keyboard.hpp"
#include "support/x_pointer.hpp"
#include "support/x_windows.hpp"
#include "ui/edits.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/overlay.hpp"
#include "ui/page.hpp"
#include "ui/page_api.hpp"
#include "ui/page_listeners.hpp"
#include "ui/stylesheets.hpp"
#include "ui/virtual_list.hpp"
#include "webview/key_click_order.hpp"
#include "webview/window.hpp"

namespace ui = kestrune::ui;
namespace webview = kestrune::webview;
namespace rt = kestrune::rt;
using namespace ui::html;
using namespace std::chrono_literals;

namespace {

struct DemoProps {
  ui::Signal<int> clicks;
  ui::Signal<std::vector<std::string>> seen;  // what the probe's listeners received
  ui::Signal<std::vector<ui::DroppedFile>> dropped;
  ui::Signal<ui::ElementRef> probe;
  bool operator==(const DemoProps&) const = default;
};

// Listeners of each family, recording their event data as text.
ui::Element Probe(const DemoProps& props) {
  auto record = [seen = props.seen](std::string entry) { seen.write()->push_back(std::move(entry)); };
  return div(
      {id("probe"), tabindex("0"), style("width: 200px; height: 40px; background: #2b3145;"),
       on_keydown([record](ui::Event& e) {
         record(fmt::format("keydown {} {} ctrl={} repeat={}", e.key(), e.code(), e.modifiers().ctrl,
                            e.repeat()));
       }),
       on_mousemove([record](ui::Event& e) {
         record(fmt::format("mousemove {} {} buttons={}", e.element_x(), e.element_y(), e.data().buttons));
       }),
       on_dragover([](ui::Event& e) { e.prevent_default(); }),
       on_drop([record, dropped = props.dropped, probe = props.probe](ui::Event& e) {
         e.prevent_default();
         for (const auto& f : e.files()) record(fmt::format("drop {} {} {}", f.name, f.content_type, f.size));
         dropped.set(e.files());
         probe.set(e.element());
       })},
      "drop here");
}

ui::Element Demo(const DemoProps& props) {
  const int n = props.clicks.get();
  std::vector<ui::Element> rows;
  for (int i = n; i >= 0; --i) rows.push_back(li({key(std::to_string(i))}, textf("Row {}", i)));
  return div(
      {style("font: 20px sans-serif; padding: 24px; background: #1e2230; color: #e8e8f0; height: 100vh;")},
      h1({style("margin: 0 0 12px;")}, "Kestrune UI runtime"),
      p({cls("count")}, textf("Clicked {} times", n)),
      button({id("inc"), style("font-size: 18px; padding: 6px 14px;"),
              on_click([c = props.clicks](ui::Event&) { c.set(c.peek() + 1); }),
              on_contextmenu([](ui::Event& e) { e.prevent_default(); })},
             "Click me"),
      ul(std::move(rows)), ui::component(Probe, props),
      svg({attr("width", "40"), attr("height", "40"), attr("viewBox", "0 0 24 24")},
          circle({attr("cx", "12"), attr("cy", "12"), attr("r", "10"), attr("fill", "#5b8cff")})));
}

rt::Task<kestrune::Result<ui::Json>> run(std::string script) {
  co_return co_await ui::eval(std::move(script)).result();
}

// Polls the page until `script` answers `expected` (the page updates on the next idle).
rt::Task<bool> wait_for(std::string script, ui::Json expected) {
  for (int i = 0; i < 100; ++i) {
    auto answer = co_await ui::eval(script).result();
    if (answer && *answer == expected) co_return true;
    co_await rt::sleep(50ms);
  }
  co_return false;
}

class WebView : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  // Shows `root` in `window` and waits until the page has mounted it.
  static bool open(webview::Window& window, ui::Element root) {
    gtk_window_set_default_size(window.gtk_window(), 640, 480);
    bool ready = false;
    window.on_ready([&] { ready = true; });
    window.start(std::move(root));
    window.show();
    const bool mounted = rt::run_ui_until([&] { return ready; }, 30s);
    window.on_ready(nullptr);
    return mounted;
  }
  rt::Runtime runtime_;
  ui::Runtime reactive_;
};

TEST_F(WebView, DemoRendersAndAClickRoundTripUpdatesThePage) {
  auto clicks = ui::create_signal(0);
  auto seen = ui::create_signal(std::vector<std::string>{});
  auto dropped = ui::create_signal(std::vector<ui::DroppedFile>{});
  auto probe = ui::create_signal(ui::ElementRef{});

  webview::WindowOptions options;
  options.title = "Kestrune demo";
  options.min_width = 480;
  options.min_height = 360;
  webview::Window window(std::move(options));
  ASSERT_TRUE(open(window, ui::component(Demo, DemoProps{clicks, seen, dropped, probe})))
      << "the page never reported ready";

  EXPECT_TRUE(
      rt::block_on_ui(wait_for("return document.querySelector('.count')?.textContent;", "Clicked 0 times")));
  auto clicked = rt::block_on_ui(run("document.getElementById('inc').click(); return true;"));
  ASSERT_TRUE(clicked) << clicked.error().message();
  EXPECT_EQ(clicks.peek(), 1);
  EXPECT_TRUE(
      rt::block_on_ui(wait_for("return document.querySelector('.count')?.textContent;", "Clicked 1 times")));
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.querySelectorAll('li').length;", 2)));

  // The listener's prevent_default reaches the page before the event goes on.
  auto prevented =
      rt::block_on_ui(run("return !document.getElementById('inc').dispatchEvent("
                          "new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));"));
  ASSERT_TRUE(prevented);
  EXPECT_EQ(*prevented, true);

  // Event data as the page reports it: keys (the page waits), pointer
  // coordinates relative to the element (only reported), and a drop that
  // names its file and whose bytes are read afterwards.
  auto fired = rt::block_on_ui(run(R"(
      const el = document.getElementById('probe');
      el.dispatchEvent(new KeyboardEvent('keydown',
          {key: 'k', code: 'KeyK', ctrlKey: true, repeat: true, bubbles: true, cancelable: true}));
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('mousemove',
          {clientX: r.left + 5, clientY: r.top + 7, buttons: 1, bubbles: true, cancelable: true}));
      const dt = new DataTransfer();
      dt.items.add(new File(['hello'], 'notes.txt', {type: 'text/plain'}));
      return !el.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));)"));
  ASSERT_TRUE(fired) << fired.error().message();
  EXPECT_EQ(*fired, true);  // the drop listener's prevent_default reached the page
  EXPECT_TRUE(rt::run_ui_until([&] { return seen.peek().size() >= 3; }, 10s));
  EXPECT_EQ(seen.peek(),
            (std::vector<std::string>{"keydown k KeyK ctrl=true repeat=true", "mousemove 5 7 buttons=1",
                                      "drop notes.txt text/plain 5"}));
  ASSERT_EQ(dropped.peek().size(), 1u);
  auto bytes =
      rt::block_on_ui([](ui::ElementRef e, std::uint64_t token) -> rt::Task<kestrune::Result<std::string>> {
        co_return co_await e.read_dropped_file(token);
      }(probe.peek(), dropped.peek()[0].token));
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "hello");
  // A slice of it, and nothing past its end.
  struct Slice {
    int offset, length;
    const char* bytes;
  };
  for (const Slice& c : {Slice{1, 3, "ell"}, Slice{3, 9, "lo"}, Slice{5, 1, ""}}) {
    auto slice = rt::block_on_ui([](ui::ElementRef e, std::uint64_t token, int at,
                                    int count) -> rt::Task<kestrune::Result<std::string>> {
      co_return co_await e.read_dropped_file(token, at, count);
    }(probe.peek(), dropped.peek()[0].token, c.offset, c.length));
    ASSERT_TRUE(slice) << slice.error().message();
    EXPECT_EQ(*slice, c.bytes) << c.offset;
  }

  // A failing script reports its error.
  auto failed = rt::block_on_ui(run("throw new Error('nope');"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "nope");

  // A close request from the page's own title bar does what the window manager's close does.
  int close_requests = 0;
  window.on_close_request([&] { ++close_requests; });
  window.request_close();
  EXPECT_EQ(close_requests, 1);

  // A snapshot of the demo, for a look by eye.
  bool saved = false;
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(window.web_view()), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer done) {
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (surface) {
          *static_cast<bool*>(done) =
              cairo_surface_write_to_png(surface, "ui_demo.png") == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        } else {
          *static_cast<bool*>(done) = true;
        }
      },
      &saved);
  EXPECT_TRUE(rt::run_ui_until([&] { return saved; }, 10s));
}

// The colour of the window's middle pixel on the screen, or none.
std::optional<std::array<int, 3>> middle_pixel(const char* title, const std::filesystem::path& png) {
  auto shown = kestrune::testing::x11::wait_for_window(title, true, 10s, ::getpid());
  if (!shown || !kestrune::testing::x11::screenshot(*shown, png)) return std::nullopt;
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  std::optional<std::array<int, 3>> out;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    const int stride = cairo_image_surface_get_stride(image);
    const auto* row =
        cairo_image_surface_get_data(image) + stride * (cairo_image_surface_get_height(image) / 2);
    std::uint32_t px = 0;
    std::memcpy(&px, row + 4 * (cairo_image_surface_get_width(image) / 2), 4);
    out = std::array<int, 3>{int(px >> 16 & 0xff), int(px >> 8 & 0xff), int(px & 0xff)};
  }
  cairo_surface_destroy(image);
  return out;
}

TEST_F(WebView, TheWindowAndTheViewShowTheThemeColourBeforeAnyPage) {
  webview::Window window({.title = "Kestrune background", .background = "#08070c"});
  GdkRGBA view{};
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(window.web_view()), &view);
  EXPECT_EQ((std::array{int(view.red * 255 + 0.5), int(view.green * 255 + 0.5), int(view.blue * 255 + 0.5)}),
            (std::array{8, 7, 12}));
  GdkRGBA* own = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window.gtk_window())), GTK_STATE_FLAG_NORMAL,
                        "background-color", &own, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ((std::array{int(own->red * 255 + 0.5), int(own->green * 255 + 0.5), int(own->blue * 255 + 0.5)}),
            (std::array{8, 7, 12}));
  gdk_rgba_free(own);

  // What the screen shows while no page has painted yet.
  gtk_window_set_default_size(window.gtk_window(), 400, 300);
  window.show();
  rt::run_ui_until([] { return false; }, 500ms);
  auto pixel = middle_pixel("Kestrune background", std::filesystem::current_path() / "ui_background.png");
  ASSERT_TRUE(pixel);
  EXPECT_EQ(*pixel, (std::array{8, 7, 12}));
}

// The program's own effects (its connections, the open channel's load) are
// made before the page exists; they run while it loads, not once it is ready.
TEST_F(WebView, EffectsRunBeforeThereIsAPage) {
  webview::Window window({.title = "Kestrune effects before the page"});
  ui::Signal<int> source(1);
  int seen = 0;
  ui::Effect follow([&] { seen = source.get(); });
  EXPECT_TRUE(rt::run_ui_until([&] { return seen == 1; }, 5s));
  source.set(2);
  EXPECT_TRUE(rt::run_ui_until([&] { return seen == 2; }, 5s));

  // Once the page is up, the renderer's flushes carry the effects on.
  ASSERT_TRUE(open(window, div("up")));
  source.set(3);
  EXPECT_TRUE(rt::run_ui_until([&] { return seen == 3; }, 5s));
}

// The program's sheets the page has read, and how many of them apply.
const char* const kSheetsRead =
    "const ours = [...document.querySelectorAll('style[data-name]')].filter((s) => s.textContent);"
    "return { read: ours.length, inForce: ours.filter((s) => s.media !== 'not all').length };";

// Waits until `window`'s page has loaded (it loads from the window's making).
bool page_loaded(webview::Window& window) {
  bool loaded = false;
  const gulong handler =
      g_signal_connect(window.web_view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                       }),
                       &loaded);
  const bool done = rt::run_ui_until([&] { return loaded; }, 30s);
  g_signal_handler_disconnect(window.web_view(), handler);
  return done;
}

// Runs `body` (a function body) on `window`'s page straight through the web
// view, which answers before any root is mounted, and reads its JSON answer.
std::optional<ui::Json> page_answer(webview::Window& window, const std::string& body) {
  struct Answer {
    bool done = false;
    std::optional<ui::Json> json;
  } answer;
  const std::string script = "JSON.stringify((() => { " + body + " })())";
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(window.web_view()), script.c_str(), static_cast<gssize>(script.size()), nullptr,
      nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto& a = *static_cast<Answer*>(data);
        a.done = true;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        a.json = ui::Json::parse(text ? text : "", nullptr, false);
        g_free(text);
        g_object_unref(value);
      },
      &answer);
  (void)rt::run_ui_until([&] { return answer.done; }, 10s);
  return answer.json;
}

// The page reads the program's CSS as soon as it is ready, before there is
// anything to render (the page is busy with it while the first render is
// built); none of it applies to the empty page, and all of it does from the
// first edits on, within the script that brings them.
TEST_F(WebView, TheSheetsAreReadBeforeTheFirstEditsAndTakeEffectWithThem) {
  const auto sheets = static_cast<int>(ui::stylesheets().size());
  ASSERT_GT(sheets, 0);
  webview::Window window({.title = "Kestrune sheets"});
  ASSERT_TRUE(page_loaded(window));
  const ui::Json held = {{"read", sheets}, {"inForce", 0}};
  std::optional<ui::Json> before;
  for (int i = 0; i < 100 && before != held; ++i) {
    before = page_answer(window, kSheetsRead);
    if (before != held) (void)rt::run_ui_until([] { return false; }, 50ms);
  }
  EXPECT_EQ(before, held) << "read, held, before any root";
  // What the first edits find, and leave.
  ASSERT_EQ(page_answer(window, std::string("const count = () => { ") + kSheetsRead + " };" +
                                    "const ui = window.kestruneUi, apply = ui.apply;"
                                    "ui.apply = function (...args) {"
                                    "  const first = !window.__firstEdits;"
                                    "  if (first) window.__firstEdits = { before: count() };"
                                    "  const answer = apply.apply(this, args);"
                                    "  if (first) window.__firstEdits.after = count();"
                                    "  return answer;"
                                    "};"
                                    "return true;"),
            ui::Json(true));
  ASSERT_TRUE(open(window, span({cls("plain")}, "shown")));
  const ui::Json in_force = {{"read", sheets}, {"inForce", sheets}};
  EXPECT_TRUE(
      rt::block_on_ui(wait_for("return window.__firstEdits;", {{"before", held}, {"after", in_force}})))
      << rt::block_on_ui(run("return window.__firstEdits ?? null;"))->dump();
}

// Each script notes the rows it found on the page and how many frames had
// been drawn since the first edits came.
ui::Element SetUpScripts() {
  const auto note = [](const std::string& name) {
    return "(window.__setUp ??= {})['" + name +
           "'] = {rows: document.querySelectorAll('.first-row').length,"
           " frames: window.__framesSinceEdits ?? 0};";
  };
  ui::use_page_script(note("atOnce"));
  ui::use_page_script(note("afterFirstFrame"), ui::PageScriptStart::after_first_frame);
  return div(div({cls("first-row")}, "one"), div({cls("first-row")}, "two"));
}

// A script the first screen does not need runs once that screen is painted,
// and finds its rows there; the others still run before the first edits.
TEST_F(WebView, AScriptThatWaitsForTheFirstFrameRunsAfterItIsPainted) {
  webview::Window window({.title = "Kestrune set-up scripts"});
  ASSERT_TRUE(page_loaded(window));
  // Frames are counted from the first edits on, by the page's own clock.
  ASSERT_EQ(page_answer(window,
                        "const ui = window.kestruneUi, apply = ui.apply;"
                        "ui.apply = function (...args) {"
                        "  const answer = apply.apply(this, args);"
                        "  if (window.__framesSinceEdits === undefined) {"
                        "    window.__framesSinceEdits = 0;"
                        "    requestAnimationFrame(() => { window.__framesSinceEdits++; });"
                        "  }"
                        "  return answer;"
                        "};"
                        "return true;"),
            ui::Json(true));
  ASSERT_TRUE(open(window, ui::component(SetUpScripts)));
  const ui::Json expected = {{"atOnce", {{"rows", 0}, {"frames", 0}}},
                             {"afterFirstFrame", {{"rows", 2}, {"frames", 1}}}};
  EXPECT_TRUE(rt::block_on_ui(wait_for("return window.__setUp ?? null;", expected)))
      << rt::block_on_ui(run("return window.__setUp ?? null;"))->dump();
}

// The page loads from the window's making, while the program builds the rest
// of itself; a root given once that page is ready mounts on it, with no load again.
TEST_F(WebView, ThePageLoadsFromTheWindowsMakingAndARootGivenLaterMountsOnIt) {
  webview::Window window({.title = "Kestrune page first"});
  struct Loads {
    int started = 0, finished = 0;
  } loads;
  g_signal_connect(window.web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto& seen = *static_cast<Loads*>(data);
                     if (event == WEBKIT_LOAD_STARTED) ++seen.started;
                     if (event == WEBKIT_LOAD_FINISHED) ++seen.finished;
                   }),
                   &loads);
  ASSERT_TRUE(rt::run_ui_until([&] { return loads.finished == 1; }, 30s)) << "no page loaded before a root";
  rt::run_ui_until([] { return false; }, 200ms);  // its ready message is in

  ASSERT_TRUE(open(window, div({id("late")}, "given late")));
  EXPECT_TRUE(
      rt::block_on_ui(wait_for("return document.getElementById('late')?.textContent;", "given late")));
  EXPECT_EQ(loads.started, 1);
}

struct FormProps {
  ui::Signal<std::string> text;
  ui::Signal<int> clicks;
  bool operator==(const FormProps&) const = default;
};

// A controlled text field, as every form and the composer have one, and a
// controlled check box the program keeps off.
ui::Element Form(const FormProps& p) {
  return div(input({cls("field"), type("text"), value(p.text.get()),
                    on_input([text = p.text](ui::Event& e) { text.set(e.value()); })}),
             input({cls("box"), type("checkbox"), checked(false),
                    on_change([clicks = p.clicks](ui::Event&) { clicks.set(clicks.peek() + 1); })}));
}

TEST_F(WebView, AKeyTypedBetweenTwoRendersIsKept) {
  auto text = ui::create_signal(std::string());
  auto clicks = ui::create_signal(0);
  webview::Window window({.title = "Kestrune form", .min_width = 320});
  ASSERT_TRUE(open(window, ui::component(Form, FormProps{text, clicks})));

  // "g" is rendered while the page is busy, so that render arrives after the
  // user typed "a"; the user's "m" lands right after it, before the render of "ga".
  auto typed = rt::block_on_ui(run(R"(
      const el = document.querySelector('.field');
      const type = (v) => { el.value = v; el.dispatchEvent(new Event('input', {bubbles: true})); };
      new MutationObserver((records, observer) => { observer.disconnect(); type(el.value + 'm'); })
          .observe(el, {attributes: true, attributeFilter: ['value']});
      type('g');
      const until = Date.now() + 300;
      while (Date.now() < until) {}
      type('ga');
      return true;)"));
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.querySelector('.field').value;", "gam")));
  EXPECT_TRUE(rt::run_ui_until([&] { return text.peek() == "gam"; }, 10s)) << text.peek();

  // Once it has seen every edit the program's state shows: a new value, and
  // a box it keeps off although the user clicked it.
  text.set("cleared");
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.querySelector('.field').value;", "cleared")));
  auto clicked = rt::block_on_ui(run("document.querySelector('.box').click(); return true;"));
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(rt::run_ui_until([&] { return clicks.peek() == 1; }, 10s));
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.querySelector('.box').checked;", false)));
}

// A value and the one an effect derives from it: a change takes two rounds
// of rendering in one flush.
struct RoundsProps {
  ui::Signal<int> count;
  ui::Signal<int> derived;
  bool operator==(const RoundsProps&) const = default;
};

ui::Element Rounds(const RoundsProps& r) {
  ui::use_effect([r] { r.derived.set(r.count.get() * 10); });
  return span({cls("rounds")}, textf("{} {}", r.count.get(), r.derived.get()));
}

TEST_F(WebView, TheRoundsOfOneFlushReachThePageAsOneBatch) {
  auto count = ui::create_signal(0);
  auto derived = ui::create_signal(0);
  webview::Window window({.title = "Kestrune rounds", .min_width = 320});
  ASSERT_TRUE(open(window, ui::component(Rounds, RoundsProps{count, derived})));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.querySelector('.rounds').textContent;", "0 0")));
  ASSERT_TRUE(rt::block_on_ui(run(ui::page_api::page_trace(true) + "; return true;")));
  count.set(1);
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.querySelector('.rounds').textContent;", "1 10")));
  // Two batches would have let the page paint "1 0" between them.
  auto batches = rt::block_on_ui(
      run("return " + ui::page_api::page_trace(false) + ".filter((m) => m.kind === 'apply').length;"));
  ASSERT_TRUE(batches) << batches.error().message();
  EXPECT_EQ(*batches, 1);
}

// Every edit operation as the page applies it: each step is a batch sent as
// the back-end sends it, then a look at what the page made of it. The nodes
// are far above the renderer's, under the mount point beside its tree.
TEST_F(WebView, ThePageAppliesEveryEditOperation) {
  webview::Window window({.title = "Kestrune edits", .min_width = 320});
  ASSERT_TRUE(open(window, span({cls("host")}, "host")));

  using ui::Edit;
  using ui::EditOp;
  constexpr ui::NodeId s = 1'000'000;  // the section the steps build in
  const std::string ops = "const ops = document.getElementById('ops'); ";
  const std::string names = "return [...ops.childNodes].map((n) => n.nodeName).join();";
  Edit tree{.op = EditOp::create_tree, .node = s + 10};
  tree.build = {{.op = EditOp::create_element, .node = s + 10, .name = "ul"},
                {.op = EditOp::set_attribute, .node = s + 10, .name = "class", .value = "tree"},
                {.op = EditOp::create_element, .node = s + 11, .name = "li"},
                {.op = EditOp::create_text, .node = s + 12, .value = "row"},
                {.op = EditOp::append_child, .node = s + 11, .other = s + 12},
                {.op = EditOp::append_child, .node = s + 10, .other = s + 11}};
  struct Step {
    ui::EditBatch edits;
    std::string check;
    ui::Json expected;
  };
  const Step steps[] = {
      {{{.op = EditOp::create_element, .node = s, .name = "section"},
        {.op = EditOp::set_attribute, .node = s, .name = "id", .value = "ops"},
        {.op = EditOp::append_child, .node = ui::kRootNode, .other = s}},
       ops + "return ops.parentNode === document.body;",
       true},
      {{{.op = EditOp::create_text, .node = s + 1, .value = "one"},
        {.op = EditOp::append_child, .node = s, .other = s + 1}},
       ops + "return ops.textContent;",
       "one"},
      {{{.op = EditOp::set_text, .node = s + 1, .value = "two"}}, ops + "return ops.textContent;", "two"},
      {{{.op = EditOp::create_element, .node = s + 2, .name = "svg", .flag = true},
        {.op = EditOp::append_child, .node = s, .other = s + 2}},
       ops + "return ops.lastChild.namespaceURI;",
       "http://www.w3.org/2000/svg"},
      {{{.op = EditOp::create_element, .node = s + 3, .name = "b"},
        {.op = EditOp::insert_before, .node = s + 1, .other = s + 3},
        {.op = EditOp::create_element, .node = s + 4, .name = "i"},
        {.op = EditOp::insert_after, .node = s + 1, .other = s + 4}},
       ops + names,
       "B,#text,I,svg"},
      {{{.op = EditOp::remove, .node = s + 3}}, ops + names, "#text,I,svg"},
      {{{.op = EditOp::set_attribute, .node = s, .name = "title", .value = "t"},
        {.op = EditOp::remove_attribute, .node = s, .name = "title"}},
       ops + "return ops.hasAttribute('title') || ops.id !== 'ops';",
       false},
      {{{.op = EditOp::set_inner_html, .node = s + 4, .value = "<u>u</u>"}},
       ops + "return ops.querySelector('i').innerHTML;",
       "<u>u</u>"},
      // Nothing on the native side answers for these nodes: what shows the
      // listener is the page's note of the events it forwards.
      {{{.op = EditOp::listen, .node = s, .name = "click", .flag = true}},
       ops + "return ops.__kwait && ops.__kwait.click === true;",
       true},
      {{{.op = EditOp::unlisten, .node = s, .name = "click"}}, ops + "return 'click' in ops.__kwait;", false},
      // The page numbers the tree's nodes as the native side did: the text
      // node is s + 12 when it is set afterwards.
      {{tree,
        {.op = EditOp::append_child, .node = s, .other = s + 10},
        {.op = EditOp::set_text, .node = s + 12, .value = "row 12"}},
       ops + "return ops.querySelector('ul.tree > li').textContent;",
       "row 12"},
  };

  std::set<EditOp> covered;
  for (const Edit& e : tree.build) covered.insert(e.op);
  for (const Step& step : steps) {
    for (const Edit& e : step.edits) covered.insert(e.op);
    const std::string json = ui::edits_to_json(step.edits);
    auto answer = rt::block_on_ui(run(ui::page_api::page_apply(json, "null") + "; " + step.check));
    ASSERT_TRUE(answer) << json << ": " << answer.error().message();
    EXPECT_EQ(*answer, step.expected) << json;
  }
  // A new operation needs a step here before the page is trusted with it.
  for (EditOp op : ui::kEditOps)
    EXPECT_TRUE(covered.contains(op)) << "no step sends op " << static_cast<int>(op);
}

// Two text fields whose key listeners prevent every key they hear, to show
// which decisions the page waited for: one decides only on Enter, as the
// composer's does, the other names no keys.
ui::Element KeyFields(const ui::Signal<std::vector<std::string>>& heard) {
  auto hear = [heard](ui::Event& e) {
    heard.write()->push_back(e.key());
    e.prevent_default();
  };
  return div(textarea({id("listed"), decided_keys("Enter"), on_keydown(hear)}),
             textarea({id("plain"), on_keydown(hear)}));
}

TEST_F(WebView, TypedKeysGoWithoutWaitingAndTheDecidedKeysWait) {
  auto heard = ui::create_signal(std::vector<std::string>{});
  webview::Window window({.title = "Kestrune keys", .min_width = 320});
  ASSERT_TRUE(open(window, ui::component(KeyFields, heard)));

  // Whether the page applied the listener's prevent-default, per key: on the
  // listed field only for the named key and for keys pressed with a
  // modifier; on the other for every key.
  auto prevented = rt::block_on_ui(run(R"(
      const press = (id, key, more) => !document.getElementById(id).dispatchEvent(
          new KeyboardEvent('keydown', Object.assign({key, bubbles: true, cancelable: true}, more)));
      return [press('listed', 'a'), press('listed', 'Enter'), press('listed', 'b', {ctrlKey: true}),
              press('listed', 'Backspace'), press('listed', '\u00e9'), press('plain', 'c')];)"));
  ASSERT_TRUE(prevented) << prevented.error().message();
  EXPECT_EQ(*prevented, ui::Json::parse("[false, true, true, false, false, true]"));
  // Every key reached the listener, in the order typed: a reported key is not
  // overtaken by a later one the page waited for.
  EXPECT_TRUE(rt::run_ui_until([&] { return heard.peek().size() >= 6; }, 10s));
  EXPECT_EQ(heard.peek(), (std::vector<std::string>{"a", "Enter", "b", "Backspace", "\u00e9", "c"}));
}

// --- a virtual list in the page ---------------------------------------------------

struct ChatViewProps {
  ui::Signal<std::vector<int>> ids;
  ui::Signal<std::size_t> jump;
  ui::Signal<int> status;  // shown beside the list
  bool operator==(const ChatViewProps&) const = default;
};

ui::Element ChatView(const ChatViewProps& p) {
  const std::vector<int>& ids = p.ids.read();
  auto list =
      ui::use_virtual_list({.count = ids.size(), .row_height = 24, .overscan = 8, .stick_to_bottom = true},
                           [&](std::size_t i) { return std::to_string(ids[i]); });
  return div(
      button({id("jump"), on_click([list, jump = p.jump](ui::Event&) { list.scroll_to(jump.peek()); })},
             "jump"),
      span({id("status")}, textf("status {}", p.status.get())),
      list.view({id("chat"), style("height: 300px; font: 14px sans-serif;")},
                [&](std::size_t i) { return div({style("height: 24px;")}, textf("message {}", ids[i])); }));
}

std::vector<int> message_ids(int first, int last) {
  std::vector<int> out;
  for (int i = first; i < last; ++i) out.push_back(i);
  return out;
}

// The first row in view and how far its top is below the scroller's.
constexpr const char* kFirstInView = R"(
    const list = document.getElementById('chat'), top = list.getBoundingClientRect().top;
    for (const row of list.children) {
      if (row.dataset.kkey === undefined) continue;
      const r = row.getBoundingClientRect();
      if (r.bottom > top) return row.dataset.kkey + '@' + Math.round(r.top - top);
    }
    return '';)";
constexpr const char* kAtBottom =
    "const l = document.getElementById('chat'); return l.scrollHeight - l.scrollTop - l.clientHeight <= 2;";

TEST_F(WebView, AVirtualListStaysAtTheBottomKeepsItsPlaceOnPrependAndJumps) {
  auto ids = ui::create_signal(message_ids(1000, 11000));
  auto jump = ui::create_signal(std::size_t{0});
  auto status = ui::create_signal(0);
  webview::Window window({.title = "Kestrune list"});
  ASSERT_TRUE(open(window, ui::component(ChatView, ChatViewProps{ids, jump, status})));
  EXPECT_TRUE(rt::block_on_ui(wait_for(kAtBottom, true)));
  EXPECT_TRUE(
      rt::block_on_ui(wait_for("return document.querySelectorAll('#chat [data-kkey]').length < 100;", true)));

  // New messages while at the bottom: still at the bottom, the new one shown.
  for (int i = 11000; i < 11003; ++i) ids.write()->push_back(i);
  EXPECT_TRUE(rt::block_on_ui(wait_for("return !!document.querySelector('[data-kkey=\"11002\"]');", true)));
  EXPECT_TRUE(rt::block_on_ui(wait_for(kAtBottom, true)));

  // The user scrolls up; older history arrives above: the same row stays put.
  auto scrolled =
      rt::block_on_ui(run("const l = document.getElementById('chat'); l.scrollTop -= 1000; return true;"));
  ASSERT_TRUE(scrolled);
  EXPECT_TRUE(rt::block_on_ui(wait_for(kAtBottom, false)));
  rt::run_ui_until([] { return false; }, 300ms);  // the scroll report moves the window
  auto before = rt::block_on_ui(run(kFirstInView));
  ASSERT_TRUE(before);
  ids.update([](std::vector<int>& v) {
    const auto older = message_ids(950, 1000);
    v.insert(v.begin(), older.begin(), older.end());
  });
  rt::run_ui_until([] { return false; }, 300ms);
  EXPECT_TRUE(rt::block_on_ui(wait_for(kFirstInView, *before)));
  // An append while reading older rows does not pull the view down.
  ids.write()->push_back(11003);
  rt::run_ui_until([] { return false; }, 200ms);
  EXPECT_TRUE(rt::block_on_ui(wait_for(kFirstInView, *before)));

  // A jump far up renders the row and brings it to the top of the view.
  jump.set(100);  // message 1050
  auto jumped = rt::block_on_ui(run("document.getElementById('jump').click(); return true;"));
  ASSERT_TRUE(jumped);
  EXPECT_TRUE(rt::block_on_ui(wait_for(kFirstInView, "1050@0")));
}

// Counts the writes of the list's scrollTop from here on, in window.__writes.
constexpr const char* kCountScrollWrites = R"(
    const l = document.getElementById('chat');
    const d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
    window.__writes = 0;
    Object.defineProperty(l, 'scrollTop', {configurable: true, get() { return d.get.call(this); },
                                           set(v) { window.__writes++; d.set.call(this, v); }});
    return true;)";

// A list held at its bottom is scrolled only when a batch leaves it short of
// its end: a batch elsewhere on the page, or one that changes rows without
// moving the end, writes no scroll position.
TEST_F(WebView, ABatchThatLeavesTheListAtItsEndWritesNoScrollPosition) {
  auto ids = ui::create_signal(message_ids(1000, 1200));
  auto jump = ui::create_signal(std::size_t{0});
  auto status = ui::create_signal(0);
  webview::Window window({.title = "Kestrune list"});
  ASSERT_TRUE(open(window, ui::component(ChatView, ChatViewProps{ids, jump, status})));
  ASSERT_TRUE(rt::block_on_ui(wait_for(kAtBottom, true)));
  ASSERT_TRUE(rt::block_on_ui(run(kCountScrollWrites)));
  const auto writes = [] {
    auto n = rt::block_on_ui(run("return window.__writes;"));
    return n ? n->dump() : std::string("no answer");
  };

  status.set(1);
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.getElementById('status').textContent;", "status 1")));
  EXPECT_EQ(writes(), "0");

  // The newest row gives way to another of its height: the end stays put.
  ids.write()->back() = 5000;
  ASSERT_TRUE(rt::block_on_ui(wait_for("return !!document.querySelector('[data-kkey=\"5000\"]');", true)));
  EXPECT_EQ(writes(), "0");

  // A row that comes in does move the end: one write follows it.
  ids.write()->push_back(5001);
  ASSERT_TRUE(rt::block_on_ui(wait_for("return !!document.querySelector('[data-kkey=\"5001\"]');", true)));
  EXPECT_TRUE(rt::block_on_ui(wait_for(kAtBottom, true)));
  EXPECT_EQ(writes(), "1");
}

// --- the overlay layer, the stylesheets and the text selection ------------------

struct DialogProps {
  ui::Signal<bool> open;
  ui::Signal<ui::ElementRef> field;
  bool operator==(const DialogProps&) const = default;
};

ui::Element DialogDemo(const DialogProps& p) {
  auto close = ui::use_callback([open = p.open] { open.set(false); });
  return div(
      input({id("name"), type("text"), on_mounted([f = p.field](ui::Event& e) { f.set(e.element()); })}),
      button({id("opener")}, "Open"), ui::when(p.open.get(), [&] {
        return ui::overlay({.kind = ui::OverlayKind::modal, .on_dismiss = close, .label = "Confirm"},
                           div(button({id("ok")}, "OK"), button({id("cancel")}, "Cancel")));
      }));
}

TEST_F(WebView, AModalTrapsTheFocusAndGivesItBack_TheStylesLoad_SelectionsAreInBytes) {
  auto shown = ui::create_signal(false);
  auto field = ui::create_signal(ui::ElementRef{});
  webview::Window window({.title = "Kestrune dialog"});
  ASSERT_TRUE(open(window, ui::component(DialogDemo, DialogProps{shown, field})));
  ASSERT_TRUE(rt::block_on_ui(run("document.getElementById('opener').focus(); return true;")));

  shown.set(true);
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.activeElement.id;", "ok")));
  EXPECT_TRUE(rt::block_on_ui(
      wait_for("return getComputedStyle(document.querySelector('.k-layer')).position;", "fixed")));
  // Tab goes round inside the modal; focus elsewhere comes back in.
  auto tab = [](bool shift) {
    return *rt::block_on_ui(
        run(fmt::format("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {{key: 'Tab', "
                        "shiftKey: {}, bubbles: true, "
                        "cancelable: true}})); return document.activeElement.id;",
                        shift)));
  };
  EXPECT_EQ(tab(false), "cancel");
  EXPECT_EQ(tab(false), "ok");
  EXPECT_EQ(tab(true), "cancel");
  EXPECT_EQ(
      *rt::block_on_ui(run("document.getElementById('name').focus(); return document.activeElement.id;")),
      "ok");
  // Escape closes it, and the focus returns to the button that had it.
  ASSERT_TRUE(
      rt::block_on_ui(run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', "
                          "{key: 'Escape', bubbles: true, cancelable: true})); return true;")));
  EXPECT_TRUE(rt::run_ui_until([&] { return !shown.peek(); }, 10s));
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.activeElement.id;", "opener")));

  // The caret and selection in bytes of UTF-8: "é" is two bytes, one UTF-16 unit.
  ASSERT_TRUE(
      rt::block_on_ui(run("const f = document.getElementById('name'); f.value = 'héllo'; f.focus(); "
                          "f.setSelectionRange(5, 5); return true;")));
  auto caret = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::TextSelection>> {
    co_return co_await e.selection();
  }(field.peek()));
  ASSERT_TRUE(caret) << caret.error().message();
  EXPECT_EQ(*caret, (ui::TextSelection{6, 6}));
  auto set = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::Json>> {
    co_return co_await e.set_selection(1, 3);
  }(field.peek()));
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(*rt::block_on_ui(
                run("const f = document.getElementById('name'); return [f.selectionStart, f.selectionEnd];")),
            ui::Json::array({1, 2}));
  // A script sees the element itself.
  auto seen = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::Json>> {
    co_return co_await ui::eval("return elements[0].id + ':' + (elements[1] === null);", e, ui::ElementRef{})
        .result();
  }(field.peek()));
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(*seen, "name:true");
}

void focus_window(webview::Window& window, bool in) {
  GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
  e->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))));
  e->focus_change.in = in;
  gtk_widget_send_focus_change(GTK_WIDGET(window.gtk_window()), e);
  gdk_event_free(e);
}

// The root's mark and what it does to the unread dot's glow.
bool shows_inactive(bool inactive) {
  return rt::block_on_ui(
      wait_for("return [document.documentElement.classList.contains('window-inactive'), "
               "getComputedStyle(document.getElementById('dot'), '::after').animationPlayState];",
               ui::Json::array({inactive, inactive ? "paused" : "running"})));
}

// The window tells the page whether anyone can be looking at it, and the
// stylesheets hold every animation while nobody can: an animation frame
// costs the web view a full present, however small the change.
TEST_F(WebView, AnimationsHoldWhileTheWindowIsUnfocusedHiddenOrReloaded) {
  webview::Window window({.title = "Kestrune activity"});
  ASSERT_TRUE(open(window, div({style("padding: 20px;")}, span({id("dot"), cls("unread-dot")}))));
  auto focus = [&](bool in) { focus_window(window, in); };
  auto shows = [&](bool inactive) { return shows_inactive(inactive); };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool inactive;
  };
  const Step steps[] = {
      {"focused", [&] { focus(true); }, false},
      {"focus gone", [&] { focus(false); }, true},
      {"focused again", [&] { focus(true); }, false},
      {"hidden", [&] { window.hide(); }, true},
      {"shown and focused",
       [&] {
         window.show();
         focus(true);
       },
       false},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_TRUE(shows(step.inactive)) << step.what;
  }
  // A page loaded again after its web process ended is told as well.
  focus(false);
  ASSERT_TRUE(shows(true));
  bool ready = false;
  window.on_ready([&] { ready = true; });
  webkit_web_view_reload(WEBKIT_WEB_VIEW(window.web_view()));
  ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));
  window.on_ready(nullptr);
  EXPECT_TRUE(shows(true)) << "after a reload";
}

// Focused but left alone: the animations hold after a while without input,
// and the next pointer movement lets them run again.
TEST_F(WebView, AnimationsHoldAfterAWhileWithoutInputAndRunOnTheNext) {
  webview::Window window({.title = "Kestrune input", .hold_animations_after = 400ms});
  ASSERT_TRUE(open(window, div({style("padding: 20px;")}, span({id("dot"), cls("unread-dot")}))));
  focus_window(window, true);
  EXPECT_TRUE(shows_inactive(false)) << "focused";
  EXPECT_TRUE(shows_inactive(true)) << "no input since";
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window.web_view())));
  e->motion.x = 10;
  e->motion.y = 10;
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(window.web_view(), e);
  gdk_event_free(e);
  EXPECT_TRUE(shows_inactive(false)) << "the pointer moved";
  EXPECT_TRUE(shows_inactive(true)) << "and stopped again";
}

// --- what the toolkit draws for the page --------------------------------------------

// The screen position of the element's centre.
std::optional<std::pair<int, int>> centre_on_screen(webview::Window& window, const std::string& selector) {
  auto at =
      rt::block_on_ui(run("const r = document.querySelector(" + ui::js_literal(selector) +
                          ")?.getBoundingClientRect();"
                          " return r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]"
                          " : null;"));
  if (!at || !at->is_array()) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window.web_view()), &x, &y);
  return std::pair{x + (*at)[0].get<int>(), y + (*at)[1].get<int>()};
}

bool click_on_screen(std::pair<int, int> at) {
  namespace x11 = kestrune::testing::x11;
  return x11::pointer_to(at.first, at.second) && x11::pointer_press() && x11::pointer_release();
}

// Gives the window the keyboard, clicks the field with the id and waits
// until it has the page's focus.
bool click_into_field(webview::Window& window, const std::string& field_id) {
  namespace x11 = kestrune::testing::x11;
  if (!x11::focus_window(window.native_id())) return false;
  const auto field = centre_on_screen(window, "#" + field_id);
  return field && click_on_screen(*field) &&
         rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", field_id));
}

// The tree of a shown popup window of the toolkit, or null.
GtkWidget* find_tree(GtkWidget* w) {
  if (GTK_IS_TREE_VIEW(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = kids; l && !found; l = l->next) found = find_tree(GTK_WIDGET(l->data));
  g_list_free(kids);
  return found;
}
GtkWidget* open_popup_list() {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l && !found; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP)
      found = find_tree(GTK_WIDGET(l->data));
  g_list_free(tops);
  return found;
}
std::array<int, 3> style_colour(GtkWidget* w, const char* property) {
  GtkStyleContext* context = gtk_widget_get_style_context(w);
  GdkRGBA* c = nullptr;
  gtk_style_context_get(context, gtk_style_context_get_state(context), property, &c, nullptr);
  std::array<int, 3> out{-1, -1, -1};
  if (c) out = {int(c->red * 255 + 0.5), int(c->green * 255 + 0.5), int(c->blue * 255 + 0.5)};
  gdk_rgba_free(c);
  return out;
}

ui::Element ListBox() {
  return div({style("padding: 20px;")},
             select({id("list"), style("width: 200px; height: 30px;")}, option({attr("value", "a")}, "Alpha"),
                    option({attr("value", "b")}, "Bravo")));
}

TEST_F(WebView, ASelectOpensItsListInTheColoursTheWindowWasGiven) {
  webview::Window window({.title = "Kestrune select", .min_width = 320});
  // A glass theme's list colour is translucent: laid over the base, it is opaque.
  window.set_toolkit_colours({.base = "#08070c",
                              .background = "rgba(19, 17, 26, 0.82)",
                              .text = "#ece9f0",
                              .hover = "rgba(255, 255, 255, 0.06)",
                              .selected = "#5a5ce0",
                              .selected_text = "#ffffff",
                              .border = "#404249"});
  ASSERT_TRUE(open(window, ui::component(ListBox)));
  auto at = centre_on_screen(window, "#list");
  ASSERT_TRUE(at);
  ASSERT_TRUE(click_on_screen(*at));
  GtkWidget* list = nullptr;
  ASSERT_TRUE(rt::run_ui_until([&] { return (list = open_popup_list()) != nullptr; }, 20s))
      << "no list opened";
  EXPECT_EQ(style_colour(list, "background-color"), (std::array{17, 15, 23}))
      << "not the toolkit's white list";
  EXPECT_EQ(style_colour(list, "color"), (std::array{236, 233, 240}));
  gtk_widget_hide(gtk_widget_get_toplevel(list));
}

// --- keys typed before a click --------------------------------------------------------

struct TypeThenClickProps {
  ui::Signal<std::string> text;
  ui::Signal<std::vector<std::string>> clicked;  // the field's value at each click
  ui::Signal<std::string> other;                 // the second field's
  std::chrono::milliseconds key_cost{40};        // how long the page waits on each key in the field
  bool operator==(const TypeThenClickProps&) const = default;
};

// A field whose every key keeps the page waiting a moment, as a busy page
// does, so that the keys typed quickly queue up; a button that reads it; and
// a second field to move to.
ui::Element TypeThenClick(const TypeThenClickProps& p) {
  return div({style("padding: 20px;")},
             input({id("field"), type("text"), value(p.text.get()),
                    on_keydown([cost = p.key_cost](ui::Event&) { std::this_thread::sleep_for(cost); }),
                    on_input([text = p.text](ui::Event& e) { text.set(e.value()); })}),
             button({id("done"), style("margin-left: 20px;"),
                     on_click([text = p.text, clicked = p.clicked](ui::Event&) {
                       clicked.write()->push_back(text.peek());
                     })},
                    "Done"),
             input({id("other"), type("text"), style("margin-left: 20px;"), value(p.other.get()),
                    on_input([other = p.other](ui::Event& e) { other.set(e.value()); })}));
}

TEST_F(WebView, AClickRightAfterTypingComesAfterTheKeys) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  auto clicked = ui::create_signal(std::vector<std::string>{});
  webview::Window window({.title = "Kestrune type then click", .min_width = 400});
  ASSERT_TRUE(open(
      window,
      ui::component(TypeThenClick, TypeThenClickProps{text, clicked, ui::create_signal(std::string())})));
  ASSERT_TRUE(x11::focus_window(window.native_id()));
  auto field = centre_on_screen(window, "#field");
  auto done = centre_on_screen(window, "#done");
  ASSERT_TRUE(field && done);
  // Typing and clicking at once, a few times: each round the click reads every key.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    text.set("");
    ASSERT_TRUE(rt::block_on_ui(wait_for("return document.getElementById('field').value;", "")));
    ASSERT_TRUE(click_on_screen(*field));
    ASSERT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "field")));
    ASSERT_TRUE(x11::type_text("wxyz"));
    ASSERT_TRUE(click_on_screen(*done));
    ASSERT_TRUE(rt::run_ui_until([&] { return clicked.peek().size() == std::size_t(round) + 1; }, 20s));
    EXPECT_EQ(clicked.peek().back(), "wxyz") << "a key came after the click";
    EXPECT_TRUE(rt::block_on_ui(wait_for("return document.getElementById('field').value;", "wxyz")));
  }
}

// The page tells the window of the keys it saw only while a click waits for
// them: typing alone sends it nothing, and a click after typing is answered
// at once and still comes after the keys.
TEST_F(WebView, ThePageTellsOfItsKeysOnlyWhileAClickWaitsForThem) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  auto clicked = ui::create_signal(std::vector<std::string>{});
  webview::Window window({.title = "Kestrune keys told", .min_width = 400});
  ASSERT_TRUE(
      open(window, ui::component(TypeThenClick,
                                 TypeThenClickProps{text, clicked, ui::create_signal(std::string()), 0ms})));
  ASSERT_TRUE(x11::focus_window(window.native_id()));
  // The messages the page sends the window's key count, and the keys they told.
  ASSERT_TRUE(rt::block_on_ui(
      run("const q = webkit.messageHandlers.kestruneKeys, post = q.postMessage.bind(q);"
          " window.keysTold = [0, 0]; q.postMessage = (n) => { keysTold[0]++; keysTold[1] += n; post(n); };"
          " return true;")));
  auto field = centre_on_screen(window, "#field");
  auto done = centre_on_screen(window, "#done");
  ASSERT_TRUE(field && done);
  ASSERT_TRUE(click_on_screen(*field));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "field")));
  ASSERT_TRUE(x11::type_text("abcd"));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.getElementById('field').value;", "abcd")));
  EXPECT_TRUE(rt::block_on_ui(wait_for("return keysTold;", ui::Json::array({0, 0}))));

  ASSERT_TRUE(click_on_screen(*done));
  ASSERT_TRUE(rt::run_ui_until([&] { return !clicked.peek().empty(); }, 5s));
  EXPECT_EQ(clicked.peek().front(), "abcd");
  // A press and a release for each of the four keys.
  EXPECT_TRUE(rt::block_on_ui(wait_for("return keysTold[1];", 8)));

  // Nothing waits now: more typing is told nothing again.
  ASSERT_TRUE(click_on_screen(*field));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "field")));
  ASSERT_TRUE(x11::type_text("ef"));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.getElementById('field').value;", "abcdef")));
  const auto later =
      rt::block_on_ui(run("await new Promise((r) => setTimeout(r, 300)); return keysTold[1];"));
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, ui::Json(8));
}

// A page slower than the window's longest hold over all the keys, but
// getting on with them: the click still waits for the last one.
TEST_F(WebView, AClickWaitsForKeysAsLongAsThePageGetsOnWithThem) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  auto clicked = ui::create_signal(std::vector<std::string>{});
  webview::Window window({.title = "Kestrune slow keys", .min_width = 400});
  ASSERT_TRUE(open(
      window, ui::component(TypeThenClick,
                            TypeThenClickProps{text, clicked, ui::create_signal(std::string()), 150ms})));
  ASSERT_TRUE(x11::focus_window(window.native_id()));
  auto field = centre_on_screen(window, "#field");
  auto done = centre_on_screen(window, "#done");
  ASSERT_TRUE(field && done);
  ASSERT_TRUE(click_on_screen(*field));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "field")));
  const std::string typed = "abcdefghijklmnop";  // 16 keys of 150 ms: longer than the hold
  static_assert(16 * 150ms > webview::KeyClickOrder::kLongestHold);
  ASSERT_TRUE(x11::type_text(typed));
  ASSERT_TRUE(click_on_screen(*done));
  ASSERT_TRUE(rt::run_ui_until([&] { return !clicked.peek().empty(); }, 30s));
  EXPECT_EQ(clicked.peek().front(), typed) << "the click came before the last keys";
}

// The other way round: the keys typed right after a click that waits for
// earlier keys wait behind it, so they land in the field the click moved to
// (not in the one it was leaving), each of them, in order.
TEST_F(WebView, KeysTypedRightAfterAClickGoWhereTheClickPutTheFocus) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  auto other = ui::create_signal(std::string());
  webview::Window window({.title = "Kestrune click then type", .min_width = 600});
  ASSERT_TRUE(open(
      window, ui::component(TypeThenClick,
                            TypeThenClickProps{text, ui::create_signal(std::vector<std::string>{}), other})));
  ASSERT_TRUE(x11::focus_window(window.native_id()));
  auto field = centre_on_screen(window, "#field");
  auto second = centre_on_screen(window, "#other");
  ASSERT_TRUE(field && second);
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    text.set("");
    other.set("");
    ASSERT_TRUE(rt::block_on_ui(wait_for(
        "return document.getElementById('field').value + document.getElementById('other').value;", "")));
    ASSERT_TRUE(click_on_screen(*field));
    ASSERT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "field")));
    ASSERT_TRUE(x11::type_text("abcd"));
    ASSERT_TRUE(click_on_screen(*second));
    ASSERT_TRUE(x11::type_text("wxyz"));
    ASSERT_TRUE(rt::run_ui_until([&] { return other.peek().size() + text.peek().size() >= 8; }, 20s))
        << text.peek() << " | " << other.peek();
    EXPECT_EQ(text.peek(), "abcd");
    EXPECT_EQ(other.peek(), "wxyz");
    EXPECT_TRUE(rt::block_on_ui(wait_for("return document.getElementById('other').value;", "wxyz")));
  }
}

// A double click that waits behind keys reaches the page as one: two presses,
// the second counted as the second, not a third press (a triple click, which
// would select the whole line).
TEST_F(WebView, ADoubleClickThatWaitsForKeysStaysADoubleClick) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  webview::Window window({.title = "Kestrune double click", .min_width = 600});
  ASSERT_TRUE(open(
      window,
      ui::component(TypeThenClick, TypeThenClickProps{text, ui::create_signal(std::vector<std::string>{}),
                                                      ui::create_signal(std::string())})));
  ASSERT_TRUE(x11::focus_window(window.native_id()));
  auto field = centre_on_screen(window, "#field");
  auto second = centre_on_screen(window, "#other");
  ASSERT_TRUE(field && second);
  ASSERT_TRUE(rt::block_on_ui(
      run("window.presses = []; document.addEventListener('mousedown', (e) => presses.push(e.detail), true);"
          " return true;")));
  ASSERT_TRUE(click_on_screen(*field));
  ASSERT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "field")));
  ASSERT_TRUE(x11::type_text("abcd"));
  ASSERT_TRUE(x11::pointer_to(second->first, second->second));
  ASSERT_TRUE(x11::pointer_press() && x11::pointer_release() && x11::pointer_press() &&
              x11::pointer_release());
  EXPECT_TRUE(rt::block_on_ui(wait_for("return document.activeElement?.id ?? '';", "other")));
  EXPECT_TRUE(rt::run_ui_until([&] { return text.peek() == "abcd"; }, 20s)) << text.peek();
  EXPECT_TRUE(rt::block_on_ui(wait_for("return presses;", ui::Json::parse("[1, 1, 2]"))))
      << rt::block_on_ui(run("return presses;"))->dump();
}

// A field that only reports what is typed, as most fields do.
ui::Element PlainField(const ui::Signal<std::string>& text) {
  return div({style("padding: 20px;")}, input({id("plain-field"), type("text"),
                                               on_input([text](ui::Event& e) { text.set(e.value()); })}));
}

// Typing with no click waiting tells the window nothing, and the page asks
// for no animation frame on the key's path: a frame callback asked for there
// holds the key's own frame back.
TEST_F(WebView, TypedKeysTellTheWindowNothingWhileNoClickWaits) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  webview::Window window({.title = "Kestrune keys told", .min_width = 400});
  ASSERT_TRUE(open(window, ui::component(PlainField, text)));
  ASSERT_TRUE(click_into_field(window, "plain-field"));
  // The messages the page posts to the window's key queue, and the key events it saw.
  ASSERT_TRUE(rt::block_on_ui(run(R"(
      const q = window.webkit.messageHandlers.kestruneKeys, post = q.postMessage.bind(q);
      window.told = [];
      q.postMessage = (n) => { window.told.push(n); post(n); };
      window.keyEvents = 0;
      for (const type of ['keydown', 'keyup']) addEventListener(type, () => ++window.keyEvents, true);
      const frame = window.requestAnimationFrame;
      window.frameAsks = 0;
      window.requestAnimationFrame = (f) => { ++window.frameAsks; return frame(f); };
      return true;)")));
  constexpr std::string_view kTyped = "typed quickly";
  ASSERT_TRUE(x11::type_text(kTyped));
  ASSERT_TRUE(rt::run_ui_until([&] { return text.peek() == kTyped; }, 20s)) << text.peek();
  ASSERT_TRUE(rt::block_on_ui(wait_for("return window.keyEvents;", int(2 * kTyped.size()))));
  const auto told = rt::block_on_ui(
      run("await new Promise((r) => setTimeout(r, 300)); return [window.told, window.frameAsks];"));
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, ui::Json::parse("[[], 0]"));
}

// A typed key runs one of the page's own listeners going down and one coming
// up: the key count and the reports' hold. The focus trap's Tab and the
// timing marks are listened to only while a trap is open or a trace taken.
TEST_F(WebView, AKeyRunsOneListenerOfThePageEachWay) {
  namespace x11 = kestrune::testing::x11;
  auto text = ui::create_signal(std::string());
  // Counts the runs of the key listeners added to the window and the document.
  const std::string counting = R"(
      window.keyRuns = 0;
      const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
      const counted = new WeakMap();
      const watched = (target, type) => (target === window || target === document) && (type === 'keydown' || type === 'keyup');
      const wrap = (f) => {
        if (!counted.has(f)) counted.set(f, function (...a) { ++window.keyRuns; return f.apply(this, a); });
        return counted.get(f);
      };
      EventTarget.prototype.addEventListener = function (type, f, ...rest) {
        return add.call(this, type, watched(this, type) && typeof f === 'function' ? wrap(f) : f, ...rest);
      };
      EventTarget.prototype.removeEventListener = function (type, f, ...rest) {
        return remove.call(this, type, (watched(this, type) && counted.get(f)) || f, ...rest);
      };)";
  webview::Window window({.title = "Kestrune key listeners", .min_width = 400, .head_scripts = {counting}});
  ASSERT_TRUE(open(window, ui::component(PlainField, text)));
  ASSERT_TRUE(click_into_field(window, "plain-field"));
  // Types `keys` after `first` runs; the listeners' runs once the keys are in.
  const auto runs = [&](std::string_view keys, const std::string& first) {
    const std::string want = text.peek() + std::string(keys);
    EXPECT_TRUE(rt::block_on_ui(run(first + "; window.keyRuns = 0; return true;")));
    EXPECT_TRUE(x11::type_text(keys));
    EXPECT_TRUE(rt::run_ui_until([&] { return text.peek() == want; }, 20s)) << text.peek();
    const auto n =
        rt::block_on_ui(run("await new Promise((r) => setTimeout(r, 300)); return window.keyRuns;"));
    return n ? n->get<int>() : -1;
  };
  EXPECT_EQ(runs("abc", "0"), 6);
  // Traced, a key is marked too; the trace ended, no longer.
  EXPECT_EQ(runs("d", ui::page_api::page_trace(true)), 3);
  EXPECT_EQ(runs("e", ui::page_api::page_trace(false)), 2);
}

// A field that reports both its keys and its input, and decides Enter, as the
// composer does; Enter notes the text the program had when the key came.
struct ReportingFieldProps {
  ui::Signal<std::string> text;
  ui::Signal<std::vector<std::string>> at_enter;
  ui::Signal<int> keys;
  bool operator==(const ReportingFieldProps&) const = default;
};
ui::Element ReportingField(const ReportingFieldProps& p) {
  return div(
      {style("padding: 20px;")},
      input({id("reporting-field"), type("text"), decided_keys("Enter"),
             on_input([text = p.text](ui::Event& e) { text.set(e.value()); }), on_keydown([p](ui::Event& e) {
               p.keys.set(p.keys.peek() + 1);
               if (e.key() != "Enter") return;
               e.prevent_default();
               p.at_enter.write()->push_back(p.text.peek());
             })}));
}

TEST_F(WebView, WhatAKeyReportsGoesInOneMessageAfterItsFrameAndBeforeAKeyThatWaits) {
  namespace x11 = kestrune::testing::x11;
  ReportingFieldProps props{ui::create_signal(std::string()), ui::create_signal(std::vector<std::string>{}),
                            ui::create_signal(0)};
  webview::Window window({.title = "Kestrune held reports", .min_width = 400});
  ASSERT_TRUE(open(window, ui::component(ReportingField, props)));
  ASSERT_TRUE(click_into_field(window, "reporting-field"));
  // The messages the page posts to the program, counted as they go.
  ASSERT_TRUE(rt::block_on_ui(run(R"(
      const h = window.webkit.messageHandlers.kestrune, post = h.postMessage.bind(h);
      window.posted = 0;
      h.postMessage = (m) => { ++window.posted; post(m); };
      return true;)")));
  constexpr std::string_view kTyped = "held back";
  ASSERT_TRUE(x11::type_text(kTyped));
  ASSERT_TRUE(x11::press_key("Return"));
  ASSERT_TRUE(rt::run_ui_until([&] { return !props.at_enter.peek().empty(); }, 20s));
  // The key that waits came after every report of the keys before it.
  EXPECT_EQ(props.at_enter.peek(), std::vector<std::string>{std::string(kTyped)});
  EXPECT_EQ(props.text.peek(), kTyped);
  EXPECT_TRUE(rt::run_ui_until([&] { return props.keys.peek() == int(kTyped.size()) + 1; }, 20s))
      << props.keys.peek();
  // A typed key's keydown and input go together: one message a key (a couple
  // more on a loaded machine), not one for each.
  const auto posted = rt::block_on_ui(run("return window.posted;"));
  ASSERT_TRUE(posted);
  EXPECT_LE(posted->get<int>(), int(kTyped.size()) + 2);
}

// A field that acts on Enter and Escape alone and only listens, as the
// channel search does: the page tells it of those two keys and of its
// input, not of every character typed.
struct SearchFieldProps {
  ui::Signal<std::string> text;
  ui::Signal<std::vector<std::string>> keys;
  bool operator==(const SearchFieldProps&) const = default;
};
ui::Element SearchField(const SearchFieldProps& p) {
  return div({style("padding: 20px;")},
             input({id("search-field"), type("text"), reported_keys("Enter Escape"),
                    on_input([text = p.text](ui::Event& e) { text.set(e.value()); }),
                    passive(on_keydown(
                        [keys = p.keys](ui::Event& e) { keys.write()->push_back(std::string(e.key())); }))}));
}

TEST_F(WebView, AFieldThatReportsSomeKeysIsToldOfThoseAlone) {
  namespace x11 = kestrune::testing::x11;
  SearchFieldProps props{ui::create_signal(std::string()), ui::create_signal(std::vector<std::string>{})};
  webview::Window window({.title = "Kestrune reported keys", .min_width = 400});
  ASSERT_TRUE(open(window, ui::component(SearchField, props)));
  ASSERT_TRUE(click_into_field(window, "search-field"));
  constexpr std::string_view kTyped = "found";
  ASSERT_TRUE(x11::type_text(kTyped));
  ASSERT_TRUE(x11::press_key("Return"));
  ASSERT_TRUE(x11::press_key("Escape"));
  ASSERT_TRUE(rt::run_ui_until([&] { return props.keys.peek().size() >= 2; }, 20s));
  EXPECT_TRUE(rt::run_ui_until([&] { return props.text.peek() == kTyped; }, 20s)) << props.text.peek();
  // Given time for a late report of the typed keys to come.
  rt::run_ui_until([] { return false; }, 300ms);
  EXPECT_EQ(props.keys.peek(), (std::vector<std::string>{"Enter", "Escape"}));
}

}  // namespace
