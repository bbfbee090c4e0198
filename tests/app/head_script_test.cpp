// The head script in the real web view of the program's window: menus and
// popovers kept inside the window or their modal, the wheel stepping sliders, the built-in
// context menu cancelled, and animation frames that still come while the
// window is hidden without keeping the page busy.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/window_config.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace ui = kestrune::ui;
namespace webview = kestrune::webview;
namespace rt = kestrune::rt;
using namespace std::chrono_literals;

namespace {

// An otherwise empty page, so the elements the tests measure are the ones their own scripts add to
// the body.
ui::Element Blank() { return ui::html::div({ui::html::id("root")}); }

// The script is taken by value so that the coroutine's frame owns the text while it waits for the
// page's answer.
rt::Task<kestrune::Result<ui::Json>> run(std::string script) {
  co_return co_await ui::eval(std::move(script)).result();
}

// Runs a script body on the page and turns the UI loop until its return value arrives. The error
// is read only when the expectation fails, since gtest evaluates the streamed message just then.
// After a failure the caller gets a default Json and the test goes on.
ui::Json page(const std::string& script) {
  auto answer = rt::block_on_ui(run(script));
  EXPECT_TRUE(answer) << answer.error().message() << "\n" << script;
  return answer ? *answer : ui::Json();
}

// Each test gets a runtime, a reactive runtime and a window of its own, so elements, listeners and
// patched prototypes left behind by one script do not reach the next test.
struct HeadScript : ::testing::Test {
  // Runs once before the first test, so the variable is in the environment before a web view
  // starts its web process.
  static void SetUpTestSuite() { setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1); }
  void SetUp() override {
    // A fatal failure here skips the test's body but not TearDown, which then resets empty
    // optionals without effect.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    runtime.emplace();
    reactive.emplace();
    window.emplace(kestrune::app::window_options());
    gtk_window_set_default_size(window->gtk_window(), 900, 650);
    // Registered before start, so the page cannot become ready unnoticed.
    window->on_ready([this] { ready = true; });
    window->start(ui::component(Blank));
    window->show();
    ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));
  }
  // Reverse of SetUp: the window goes first, while both runtimes it was started on still exist.
  void TearDown() override {
    window.reset();
    reactive.reset();
    runtime.reset();
  }
  std::optional<rt::Runtime> runtime;
  std::optional<ui::Runtime> reactive;
  std::optional<webview::Window> window;
  bool ready = false;
};

}  // namespace

TEST_F(HeadScript, MenusAndPopoversStayInsideTheWindow) {
  // Each case places one element with inline left/top and reports the
  // translate the script gave it once the observer has run.
  const auto fitted = page(R"(
      const place = (cls, left, top, width, height) => {
        const el = document.createElement('div');
        el.className = cls;
        el.style.cssText = `position: fixed; left: ${left}px; top: ${top}px; width: ${width}px; height: ${height}px;`;
        document.body.appendChild(el);
        return el;
      };
      const H = innerHeight, W = innerWidth;
      const els = {
        nearBottom: place('context-menu', 100, H - 20, 150, 200),
        topLeft: place('context-menu', 10, 10, 150, 100),
        nearRight: place('context-menu', W - 50, 100, 200, 100),  // wider than a menu's least width
        popover: place('user-popover', 100, H - 100, 200, 300),
        taller: place('context-menu', 100, 50, 150, H + 100),
        submenu: place('context-menu context-submenu', 100, H - 20, 150, 200),
      };
      await new Promise(r => setTimeout(r, 100));
      const out = {H};
      for (const [k, el] of Object.entries(els)) out[k] = el.style.translate;
      return out;)");
  // The page's real inner height, since the window's default size need not be what the page gets.
  const int h = fitted["H"].get<int>();
  // Top H - 20 plus height 200 ends 180 px below the window. Moving up by the menu's own height
  // puts its bottom edge at H - 20, where it was placed.
  EXPECT_EQ(fitted["nearBottom"], "0px -200px") << "opens upward from the click point";
  EXPECT_EQ(fitted["topLeft"], "");
  // From W - 50 a width of 200 ends at W + 150; the shift by the full width leaves the right edge
  // at W - 50.
  EXPECT_EQ(fitted["nearRight"], "-200px") << "opens leftward (the page drops a zero y)";
  // The sum is -208 for any h: the popover would end at h + 200 and is slid just far enough to end
  // 8 px above the window's bottom. A flip would have given -300.
  EXPECT_EQ(fitted["popover"], "0px " + std::to_string(h - 8 - (h - 100) - 300) + "px")
      << "slid, not flipped";
  // Too tall to fit either way, so the top edge wins: 50 - 42 = 8.
  EXPECT_EQ(fitted["taller"], "0px -42px") << "top 8 px below the window's top";
  // Same place and size as nearBottom, yet untouched: the extra context-submenu class exempts it
  // from the fit.
  EXPECT_EQ(fitted["submenu"], "");

  // A re-render that resets the style leads to one new fit, not a loop.
  const auto writes = page(R"(
      const el = document.querySelector('.context-menu');
      let writes = 0;
      new MutationObserver(list => writes += list.length).observe(el, {attributes: true});
      el.setAttribute('style', el.style.cssText.replace(/translate:[^;]*;?/, ''));
      await new Promise(r => setTimeout(r, 300));
      return {writes, translate: el.style.translate};)");
  // The selector finds the first menu in the document, which is nearBottom, so the same shift must
  // come back after the reset removed it.
  EXPECT_EQ(writes["translate"], "0px -200px");
  // Each record is one write to an attribute. The test's own reset accounts for one, which leaves
  // one for the new fit; a fit that triggered itself would pass this bound within the 300 ms.
  EXPECT_LE(writes["writes"].get<int>(), 2);
}

// A menu inside a modal stays inside the modal, and one longer than the
// modal's room is capped to it (the stylesheet bounds each popup's height by
// --popup-room) and scrolls; a short one keeps its overflow.
TEST_F(HeadScript, MenusInAModalStayInsideItAndScrollWhenLong) {
  // The modal spans 100 to 500 across and 100 to 400 down. Both menus start at 450, 380, so they
  // overrun it to the right and below while still starting inside it. The long one has 40 rows of
  // 30 px, 1200 px in all; the short one has two.
  const auto fitted = page(R"(
      const modal = document.createElement('div');
      modal.className = 'modal';
      modal.style.cssText = 'position: fixed; left: 100px; top: 100px; width: 400px; height: 300px;';
      document.body.appendChild(modal);
      const menu = (rows) => {
        const el = document.createElement('div');
        el.className = 'context-menu';
        el.style.cssText = 'position: fixed; left: 450px; top: 380px; width: 150px; max-height: var(--popup-room);';
        for (let i = 0; i < rows; ++i) el.appendChild(document.createElement('div')).style.cssText = 'flex: none; height: 30px;';
        modal.appendChild(el);
        return el;
      };
      const long = menu(40), short = menu(2);
      await new Promise(r => setTimeout(r, 100));
      const out = {};
      for (const [k, el] of Object.entries({long, short})) {
        const b = el.getBoundingClientRect();
        out[k] = {left: b.left, top: b.top, right: b.right, bottom: b.bottom,
                  room: el.style.getPropertyValue('--popup-room'), overflow: el.style.overflowY};
      }
      return out;)");
  const auto& l = fitted["long"];
  // The modal's 300 px less a margin of 8 px at the top and at the bottom.
  EXPECT_EQ(l["room"], "284px") << fitted.dump();
  EXPECT_EQ(l["overflow"], "auto") << fitted.dump();
  // A left edge at 450 plus 150 px of width would reach 600, past the modal's 500, so the menu is
  // moved left by its width.
  EXPECT_EQ(l["right"], 450) << "opens leftward inside the modal: " << fitted.dump();
  EXPECT_EQ(l["top"], 108) << fitted.dump();
  // 108 + 284 = 392, which is 8 px above the modal's bottom edge at 400.
  EXPECT_LE(l["bottom"].get<double>(), 392) << fitted.dump();
  const auto& s = fitted["short"];
  EXPECT_EQ(s["overflow"], "") << fitted.dump();
  // A flip moves the menu by its own height, so its bottom lands on the click point's 380 whatever
  // the rows add up to.
  EXPECT_EQ(s["bottom"], 380) << "opens upward from the click point: " << fitted.dump();
  EXPECT_EQ(s["right"], 450) << fitted.dump();
}

// Events made by a script scroll nothing by themselves, so a changed value comes from the head
// script's handler. dispatchEvent returns false when the event was cancelled, hence the negation
// for notchCancelled.
TEST_F(HeadScript, TheWheelStepsSliders) {
  const auto result = page(R"(
      document.body.insertAdjacentHTML('beforeend',
          '<input id="vol" type="range" min="0" max="100" step="5" value="50"><p id="text">text</p>');
      const vol = document.getElementById('vol');
      const seen = [];
      vol.addEventListener('input', () => seen.push('input ' + vol.value));
      vol.addEventListener('change', () => seen.push('change ' + vol.value));
      const wheel = (el, dy) => el.dispatchEvent(new WheelEvent('wheel',
          {deltaY: dy, deltaMode: 0, bubbles: true, cancelable: true}));
      const out = {};
      out.notchCancelled = !wheel(vol, -40);
      out.afterNotch = vol.value;
      for (let i = 0; i < 3; ++i) wheel(vol, -10);
      out.afterThreeSmall = vol.value;
      wheel(vol, -10);
      out.afterFourSmall = vol.value;
      wheel(vol, -30);
      wheel(vol, 20);  // reversed: the count starts again
      wheel(vol, 20);
      out.afterReverse = vol.value;
      vol.value = 100;
      seen.length = 0;
      wheel(vol, -40);
      out.atMaximum = seen.length;
      vol.value = 50;
      // The page was scrolling: a slider under the pointer lets it go on.
      wheel(document.getElementById('text'), 40);
      out.passedThrough = wheel(vol, 40) && vol.value === '50';
      out.seen = seen;
      return out;)");
  EXPECT_EQ(result["notchCancelled"], true);
  EXPECT_EQ(result["afterNotch"], "55");
  // Small deltas add up to 40 px before a step is made: three of 10 px reach only 30, and the
  // fourth completes the step to 60.
  EXPECT_EQ(result["afterThreeSmall"], "55");
  EXPECT_EQ(result["afterFourSmall"], "60");
  // The 30 px upward are dropped at the reversal, so the two 20 px turns make a full step down
  // from 60. Had they been kept, the sum would be 10 px and the value would stay at 60.
  EXPECT_EQ(result["afterReverse"], "55");
  EXPECT_EQ(result["atMaximum"], 0);
  // The wheel on the paragraph just before marks a scroll in progress, so the slider neither
  // cancels the next event nor moves.
  EXPECT_EQ(result["passedThrough"], true);
  // The list was emptied before the turn at the maximum, and setting value from a script fires no
  // events, so this covers both that turn and the one passed through.
  EXPECT_EQ(result["seen"], ui::Json::array());
}

TEST_F(HeadScript, BuiltInContextMenuIsCancelledAfterThePagesHandlers) {
  // sawDefault starts as null, so false proves that the page's handler ran and found the event not
  // yet cancelled.
  const auto result = page(R"(
      let sawDefault = null;
      document.body.addEventListener('contextmenu', e => sawDefault = e.defaultPrevented);
      const cancelled = !document.body.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
      return {cancelled, sawDefault};)");
  EXPECT_EQ(result["cancelled"], true);
  EXPECT_EQ(result["sawDefault"], false) << "the page's handler ran first";
}

TEST_F(HeadScript, HiddenWindowStillGetsFramesAtAnIdleRate) {
  window->hide();
  // The page learns of the hiding with a delay. Counting must wait for it, or frames at the
  // visible rate would be included.
  EXPECT_TRUE(rt::run_ui_until([&] { return page("return document.visibilityState;") == "hidden"; }, 10s));
  // The loop is never stopped, so frames also counts during the 1500 ms of the cancel check: the
  // bounds below apply to about 4 s, where 60 frames a second would give some 240.
  const auto result = page(R"(
      const start = performance.now();
      const once = await new Promise(r => requestAnimationFrame(t => r(performance.now() - start)));
      let frames = 0;
      const loop = () => { ++frames; requestAnimationFrame(loop); };
      requestAnimationFrame(loop);
      await new Promise(r => setTimeout(r, 2500));
      const cancelled = await new Promise(r => {
        const id = requestAnimationFrame(() => r(false));
        cancelAnimationFrame(id);
        setTimeout(() => r(true), 1500);
      });
      return {once, frames, cancelled};)");
  EXPECT_LT(result["once"].get<double>(), 500) << "a single frame request is answered soon";
  EXPECT_GE(result["frames"].get<int>(), 2) << "an animation loop still runs";
  EXPECT_LE(result["frames"].get<int>(), 5) << "but at an idle rate, not a busy loop";
  // The first settlement of a promise wins, so a cancelled request that still fired within 1500 ms
  // would have answered false.
  EXPECT_EQ(result["cancelled"], true);
}

// WebKit keeps what it built for a CSS animation (its effect, keyframes and
// styles, tens of KB) for good once a script has been handed the animation
// object, even after the animation ended and its element went. A page whose
// pulses start and stop with every message and speaking mark grew without
// end that way: the head script must never ask for the page's animations.
TEST_F(HeadScript, StartingAndStoppingAnimationsHandsNoAnimationToAScript) {
  // The wrappers count the calls and pass them on, so whatever asks still gets its normal answer.
  // Two frames per round give the toggled styles time to take effect and start their animations.
  const auto result = page(R"(
      let asked = 0;
      for (const proto of [Element.prototype, Document.prototype]) {
        const own = proto.getAnimations;
        proto.getAnimations = function (...args) { ++asked; return own.apply(this, args); };
      }
      const style = document.createElement('style');
      style.textContent = `
        @keyframes t-pulse { from { opacity: 1; } to { opacity: 0.5; } }
        .t-on, .t-on::after { animation: t-pulse 1s steps(1, end) infinite; animation-play-state: running !important; }
        .t-on::after { content: ''; }`;
      document.head.appendChild(style);
      const frame = () => new Promise(r => requestAnimationFrame(() => r()));
      const dots = [];
      for (let i = 0; i < 10; ++i) {
        const el = document.createElement('div');
        document.body.appendChild(el);
        dots.push(el);
      }
      let started = 0;
      document.addEventListener('animationstart', () => ++started);
      for (let round = 0; round < 6; ++round) {
        dots.forEach((el, i) => el.classList.toggle('t-on', (round + i) % 2 === 0));
        document.documentElement.classList.toggle('t-root', round % 2 === 0);
        await frame();
        await frame();
      }
      dots.forEach(el => el.remove());
      await frame();
      return {asked, started};)");
  // Each round switches five dots on, and each runs one animation on itself and one on its
  // ::after, so six rounds can start 60. The check keeps the zero below from passing merely
  // because nothing ran.
  EXPECT_GT(result["started"].get<int>(), 20) << "the case started animations";
  EXPECT_EQ(result["asked"], 0) << "a script was handed the page's animations";
}

TEST_F(HeadScript, WindowServesTheBuiltInFonts) {
  const auto result = page(R"(
      const font = await fetch('/kestrune-fonts/builtin/Geist-Variable.woff2');
      const bytes = (await font.arrayBuffer()).byteLength;
      const missing = await fetch('/kestrune-fonts/builtin/Nope.woff2');
      return {status: font.status, bytes, missing: missing.status};)");
  EXPECT_EQ(result["status"], 200);
  // A status of 200 alone would also fit an empty or cut-off body.
  EXPECT_GT(result["bytes"].get<int>(), 10000);
  // An unknown name must be answered, not refused: a rejected fetch would end the script with an
  // error instead of a status.
  EXPECT_EQ(result["missing"], 404);
}
