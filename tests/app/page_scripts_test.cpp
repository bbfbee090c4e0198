// The root's page scripts in the real web view: typing anywhere reaches the
// composer or the soundboard search, Escape reaches a message edit, and text
// boxes follow their content while an idle page schedules no frames, the
// unread dots glow in step from one timer on the CPU path, where a pulse's
// step repaints only around the pulse, and a typing member's ring pulses only
// where the window is looked at.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "base/assets.hpp"
#include "rt/runtime.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "ui/stylesheets.hpp"
#include "webview/backdrop.hpp"
#include "webview/web_rendering.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

ui::Element EmptyPage() { return ui::html::div({ui::html::id("root")}); }

// What the screen shows at a point of the window, as 0xRRGGBB: the X
// server's pixels, not the page's.
std::uint32_t screen_at(GtkWindow* window, int x, int y) {
  GdkPixbuf* px = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(window)), x, y, 1, 1);
  if (!px) return 0;
  const guchar* p = gdk_pixbuf_get_pixels(px);
  const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  g_object_unref(px);
  return rgb;
}

std::uint32_t screen_middle(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  return screen_at(window, w / 2, h / 2);
}

rt::Task<Result<ui::Json>> evaluate(std::string script) {
  co_return co_await ui::eval(std::move(script)).result();
}

class RootPageScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1); }
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    runtime.emplace();
    reactive.emplace();
    window.emplace(app::window_options());
    gtk_window_set_default_size(window->gtk_window(), 900, 650);
    window->on_ready([this] { ready = true; });
    window->start(ui::component(EmptyPage));
    window->show();
    ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));
    // The records the scripts' observers are handed, and the runs of the
    // key listeners they add to the window and the document.
    page(R"(
        window.counted = {records: 0, keyRuns: 0};
        const Observer = MutationObserver;
        window.MutationObserver = class extends Observer {
          constructor(f) { super((records, o) => { counted.records += records.length; f(records, o); }); }
        };
        const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
        const wrapped = new WeakMap();
        const watched = (target, type, f) =>
            (target === window || target === document) && (type === 'keydown' || type === 'keyup') &&
            typeof f === 'function';
        const wrap = (f) => {
          if (!wrapped.has(f)) wrapped.set(f, function (...a) { ++counted.keyRuns; return f.apply(this, a); });
          return wrapped.get(f);
        };
        EventTarget.prototype.addEventListener = function (type, f, ...rest) {
          return add.call(this, type, watched(this, type, f) ? wrap(f) : f, ...rest);
        };
        EventTarget.prototype.removeEventListener = function (type, f, ...rest) {
          return remove.call(this, type, (watched(this, type, f) && wrapped.get(f)) || f, ...rest);
        };
        return 1;)");
    for (const char* name : app::kPageScripts)
      page(std::string(base::assets::find(name)->text()) + "\nreturn 1;");
  }
  void TearDown() override {
    window.reset();
    reactive.reset();
    runtime.reset();
  }
  ui::Json page(const std::string& script) {
    auto answer = rt::block_on_ui(evaluate(script));
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : ui::Json();
  }
  std::optional<rt::Runtime> runtime;
  std::optional<ui::Runtime> reactive;
  std::optional<webview::Window> window;
  bool ready = false;
};

TEST_F(RootPageScripts, APrintableKeyMovesTheFocusWhereTypingBelongs) {
  const auto r = page(R"(
      document.body.insertAdjacentHTML('beforeend',
          '<textarea class="chat-input"></textarea><div id="spot" tabindex="0"></div>');
      const press = (key, extra = {}) => window.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, ...extra}));
      const out = {};
      document.getElementById('spot').focus();
      press('c', {ctrlKey: true}); out.ctrl = document.activeElement.id;
      press('Tab'); out.tab = document.activeElement.id;
      press('ArrowLeft'); out.arrow = document.activeElement.id;
      press('a'); out.letter = document.activeElement.className;

      document.getElementById('spot').focus();
      document.body.insertAdjacentHTML('beforeend',
          '<div class="modal-backdrop"></div><div class="soundboard-search"><input></div>');
      press('b'); out.soundboard = document.activeElement.tagName;
      document.getElementById('spot').focus();
      document.body.insertAdjacentHTML('beforeend', '<div class="context-backdrop"></div>');
      press('b'); out.picker = document.activeElement.id;
      return out;)");
  EXPECT_EQ(r["ctrl"], "spot");
  EXPECT_EQ(r["tab"], "spot");
  EXPECT_EQ(r["arrow"], "spot");
  EXPECT_EQ(r["letter"], "chat-input");
  EXPECT_EQ(r["soundboard"], "INPUT") << "only the soundboard's own backdrop open";
  EXPECT_EQ(r["picker"], "spot") << "a picker over the soundboard: nothing is focused";
}

TEST_F(RootPageScripts, EscapeReachesAMessageEditOnlyWhenNothingElseHasIt) {
  const auto r = page(R"(
      document.body.insertAdjacentHTML('beforeend',
          '<form class="edit-form"><textarea></textarea></form><input id="other"><div id="list" tabindex="0"></div>');
      let cancelled = 0;
      document.querySelector('.edit-form textarea').addEventListener('keydown', e => { if (e.key === 'Escape') ++cancelled; });
      const esc = () => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
      const out = {};
      document.getElementById('list').focus(); esc(); out.fromList = cancelled;
      document.getElementById('other').focus(); esc(); out.fromOtherBox = cancelled;
      document.getElementById('list').focus();
      document.body.insertAdjacentHTML('beforeend', '<div class="context-backdrop"></div>');
      esc(); out.withMenu = cancelled;
      return out;)");
  EXPECT_EQ(r["fromList"], 1);
  EXPECT_EQ(r["fromOtherBox"], 1);
  EXPECT_EQ(r["withMenu"], 1);
}

TEST_F(RootPageScripts, TextBoxesFollowTheirContentAndAnIdlePageAsksForNoFrames) {
  const auto r = page(R"(
      const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      document.body.insertAdjacentHTML('beforeend', '<textarea class="text-input" style="width: 200px"></textarea>');
      const box = document.querySelector('textarea.text-input');
      await frame();
      const out = {empty: box.offsetHeight};
      box.value = 'one\ntwo\nthree\nfour';
      await frame();
      out.grown = box.offsetHeight;
      box.value = 'one';
      await frame();
      out.shrunk = box.offsetHeight;
      // A box's own text, as the program's edits change it.
      document.body.insertAdjacentHTML('beforeend', '<textarea class="chat-input" style="width: 200px">one</textarea>');
      const other = document.querySelector('textarea.chat-input');
      await frame();
      out.textBefore = other.offsetHeight;
      other.firstChild.data = 'one\ntwo\nthree\nfour';
      await frame();
      out.textAfter = other.offsetHeight;

      let asked = 0;
      const original = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => { ++asked; return original(f); };
      await new Promise(r => setTimeout(r, 500));
      window.requestAnimationFrame = original;
      out.idleFrames = asked;
      return out;)");
  EXPECT_GT(r["grown"].get<int>(), r["empty"].get<int>()) << "a value set by the program";
  EXPECT_LT(r["shrunk"].get<int>(), r["grown"].get<int>());
  EXPECT_GT(r["textAfter"].get<int>(), r["textBefore"].get<int>()) << "its text edited";
  EXPECT_EQ(r["idleFrames"], 0) << "nothing runs while the page is idle";
}

// Keys typed into the editable composer change only its own text: the text
// boxes' sizing, the modal watch and the popups' placing have nothing to do
// for them, so a key asks them for no frame and no search of the document,
// a key that only adds to the text hands their observers no record, and of
// their key listeners only the one that moves the focus runs. A box added
// still counts.
TEST_F(RootPageScripts, TextTypedIntoTheComposerCostsTheWatchersNothing) {
  const auto r = page(R"(
      document.body.insertAdjacentHTML('beforeend',
          '<div class="app" data-glass><div class="chat-input" contenteditable="true"></div></div>');
      const composer = document.querySelector('.chat-input');
      composer.focus();
      await new Promise(r => setTimeout(r, 100));
      const counts = {frames: 0, searches: 0};
      const frame = window.requestAnimationFrame, one = document.querySelector, all = document.querySelectorAll;
      window.requestAnimationFrame = (f) => { ++counts.frames; return frame(f); };
      document.querySelector = function (...a) { ++counts.searches; return one.apply(this, a); };
      document.querySelectorAll = function (...a) { ++counts.searches; return all.apply(this, a); };
      const settle = () => new Promise(r => setTimeout(r, 50));
      let records = 0;
      counted.keyRuns = 0;
      for (const key of ['h', 'i', ' ', ':', 'x']) {
        composer.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true}));
        document.execCommand('insertText', false, key);
        await settle();
        if (key !== 'h') records += counted.records;  // the first key adds the text node
        counted.records = 0;
      }
      document.execCommand('insertLineBreak');
      document.execCommand('insertText', false, 'y');
      await settle();
      const out = {typed: composer.textContent, frames: counts.frames, searches: counts.searches, records,
                   keyRuns: counted.keyRuns};
      document.querySelector('.app').insertAdjacentHTML('beforeend', '<textarea class="text-input"></textarea>');
      await settle();
      out.boxAdded = counts.frames;
      window.requestAnimationFrame = frame;
      delete document.querySelector;
      delete document.querySelectorAll;
      return out;)");
  EXPECT_EQ(r["typed"], "hi :x\ny");
  EXPECT_EQ(r["frames"], 0) << "a key in the composer holds no text box to size";
  EXPECT_EQ(r["searches"], 0) << "a key in the composer brings no modal and places no popup";
  EXPECT_EQ(r["records"], 0) << "the text boxes' watch sees the boxes' own text only";
  EXPECT_EQ(r["keyRuns"], 5) << "one listener a key: the modal's picture waits for none";
  EXPECT_GE(r["boxAdded"].get<int>(), 1) << "a new box is sized on the next frame";
}

// Drawn on the CPU a glass modal's backdrop shows a picture of the page
// behind it, blurred once by the window, in place of the panels' own blur.
TEST_F(RootPageScripts, AGlassModalShowsAStillBlurredPictureOfThePageBehindIt) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "the picture is the CPU path's";
  const std::string styles(base::assets::find("styles/_app.css")->text());
  const auto r = page("const css = " + ui::js_literal(styles) + ";" + R"page(
      const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const until = async (test) => {
        for (let i = 0; i < 200 && !test(); ++i) await new Promise(r => setTimeout(r, 25));
        return test();
      };
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      document.body.insertAdjacentHTML('beforeend',
          '<div class="app" data-glass style="--titlebar-h: 0px; --glass-blur: 6px">' +
          '<div class="main-area" style="position: fixed; inset: 0;' +
          ' background: linear-gradient(90deg, rgb(255, 0, 0) 50%, rgb(0, 0, 255) 50%)"></div></div>');
      const app = document.querySelector('.app');
      const area = document.querySelector('.main-area');
      await frame();
      const open = () => app.insertAdjacentHTML('beforeend',
          '<div class="modal-backdrop"><div class="modal" style="width: 200px; height: 200px;' +
          ' background: rgb(0, 255, 0)"></div></div>');
      const out = {};
      open();
      await Promise.resolve();
      // Before any frame: the first one the modal has shows its picture.
      const backdrop = document.querySelector('.modal-backdrop');
      out.first = [app.hasAttribute('data-backdrop-picture'), app.hasAttribute('data-backdrop-wait'),
                   getComputedStyle(area).filter, getComputedStyle(backdrop).opacity];
      out.drawn = [getComputedStyle(area).visibility, getComputedStyle(backdrop).visibility];
      const layers = getComputedStyle(backdrop, '::before').backgroundImage;
      out.layers = layers;
      const name = layers.match(/-webkit-canvas\(([^)]*)\)/)?.[1];
      if (name) {
        // Asked at the size it has, the canvas is read, not cleared.
        const w = Math.round(innerWidth * devicePixelRatio), h = Math.round(innerHeight * devicePixelRatio);
        const g = document.getCSSCanvasContext('2d', name, w, h);
        const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
        out.opaque = [at(0, 0), at(w - 1, h - 1)].every((px) => px[3] === 255);
        out.left = at(2, h / 2);
        out.right = at(w - 3, h / 2);
        out.middle = at(w / 2, h / 2 - 150);
        out.underModal = at(w / 2 + 40, h / 2);
      }
      // A request that does not read is refused, and nothing changes.
      const bad = new XMLHttpRequest();
      bad.open('POST', kestrunePageProtocol.PagePath.backdrop_picture, false);
      bad.send('{"x": "left"}');
      out.refused = [bad.status, app.hasAttribute('data-backdrop-picture')];
      window.shown = {app, area, backdrop, frame};
      return out;)page");
  // The page behind is no longer drawn: the picture covers it on screen.
  const auto tinted_red = [&] {
    const std::uint32_t px = screen_at(window->gtk_window(), 3, 300);
    return std::abs(static_cast<int>(px >> 16) - 136) <= 10 && (px & 0xffff) <= 0x0a0a;
  };
  EXPECT_TRUE(rt::run_ui_until(tinted_red, 2s))
      << std::hex << screen_at(window->gtk_window(), 3, 300) << ": the picture under its tint";
  const auto closed = page(R"page(
      const {app, area, backdrop, frame} = shown;
      backdrop.remove();
      await frame();
      return [app.hasAttribute('data-backdrop-picture'), getComputedStyle(area).filter,
              getComputedStyle(area).visibility];)page");
  EXPECT_EQ(r["first"], ui::Json::parse(R"j([true, false, "none", "1"])j"))
      << "pictured before the modal's first frame, shown at once, nothing blurs live";
  ASSERT_TRUE(r.contains("opaque")) << r["layers"];
  EXPECT_EQ(r["opaque"], true) << "device pixels of the backdrop (a narrow blur is not halved)";
  EXPECT_EQ(r["refused"], ui::Json::parse("[400, true]"));
  const auto near = [](const ui::Json& px, int red, int green, int blue, int off = 8) {
    return px.is_array() && std::abs(px[0].get<int>() - red) <= off &&
           std::abs(px[1].get<int>() - green) <= off && std::abs(px[2].get<int>() - blue) <= off;
  };
  EXPECT_TRUE(near(r["left"], 255, 0, 0)) << r["left"];
  EXPECT_TRUE(near(r["right"], 0, 0, 255)) << r["right"];
  EXPECT_TRUE(near(r["middle"], 128, 0, 128, 16)) << "the seam is blurred: " << r["middle"];
  EXPECT_TRUE(near(r["underModal"], 0, 0, 255)) << "the page as it was before the modal: " << r["underModal"];
  EXPECT_EQ(r["drawn"], ui::Json::parse(R"j(["hidden", "visible"])j"))
      << "under the picture, the modal alone";
  EXPECT_EQ(closed, ui::Json::parse(R"j([false, "none", "visible"])j"))
      << "closed: the page again, unblurred";
}

// A modal's opener pressed has the page behind pictured then, so that the
// click's way to the modal's first frame asks for nothing; the modal takes
// that picture only while it still shows the page behind, and a modal opened
// by a key asks as it enters.
TEST_F(RootPageScripts, AModalOpenedByItsOpenerTakesThePictureTakenAtThePress) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "the picture is the CPU path's";
  const std::string styles(base::assets::find("styles/_app.css")->text());
  const std::string opener(ui::wire_name(ui::PageAttribute::opens_modal));
  const auto r = page("const css = " + ui::js_literal(styles) + "; const opener = " + ui::js_literal(opener) +
                      ";" + R"page(
      const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      document.body.insertAdjacentHTML('beforeend',
          '<div class="app" data-glass style="--titlebar-h: 0px; --glass-blur: 6px">' +
          '<div class="main-area" style="position: fixed; inset: 0; background: rgb(255, 0, 0)">' +
          '<button class="open" ' + opener + '>open</button><button class="other">other</button></div></div>');
      const app = document.querySelector('.app');
      let asked = 0;
      const send = XMLHttpRequest.prototype.send;
      XMLHttpRequest.prototype.send = function (...args) { ++asked; return send.apply(this, args); };
      const press = (selector) => document.querySelector(selector).dispatchEvent(
          new PointerEvent('pointerdown', {bubbles: true, button: 0}));
      // Asked for the picture at its opening, and whether the modal's first frame has one.
      const open = async (before) => {
        await frame();
        const from = asked;
        before();
        const pressed = asked - from;
        app.insertAdjacentHTML('beforeend', '<div class="modal-backdrop"><div class="modal"></div></div>');
        await Promise.resolve();
        const out = [pressed, asked - from - pressed, app.hasAttribute('data-backdrop-picture')];
        document.querySelector('.modal-backdrop').remove();
        await Promise.resolve();
        return out;
      };
      return {
        byPress: await open(() => press('.open')),
        otherPressed: await open(() => press('.other')),
        byKey: await open(() => {
          press('.open');
          document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
        }),
        lookChanged: await open(() => { press('.open'); app.setAttribute('data-theme', 'light'); }),
      };)page");
  // [asked at the press, asked as the modal entered, pictured at once]
  EXPECT_EQ(r["byPress"], ui::Json::parse("[1, 0, true]")) << "pictured at the press only";
  EXPECT_EQ(r["otherPressed"], ui::Json::parse("[0, 1, true]")) << "no opener: asked as it enters";
  EXPECT_EQ(r["byKey"], ui::Json::parse("[1, 1, true]")) << "a key after the press: asked again";
  EXPECT_EQ(r["lookChanged"], ui::Json::parse("[1, 1, true]")) << "another look behind: asked again";
}

// Drawn on the CPU a settings tab shows at once: each step of a fade would
// repaint the whole tab.
TEST_F(RootPageScripts, ASettingsTabRunsNoFadeOnTheCpu) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "the GPU path keeps its fade";
  const std::string styles(base::assets::find("styles/user_settings.css")->text());
  const auto r = page("const css = " + ui::js_literal(styles) + ";" + R"page(
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      document.body.insertAdjacentHTML('beforeend', '<div class="us-content">General</div>');
      return document.getAnimations().length;)page");
  EXPECT_EQ(r, 0) << "animations running as the tab shows";
}

// What lies behind the open modal changes with the theme, the fonts, the
// zoom and the window's size: the picture follows once the change rests, the
// old one showing meanwhile, and the screen never shows the page without its
// modal while the window retakes it.
TEST_F(RootPageScripts, TheBackdropPictureFollowsTheLookBehindTheOpenModal) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "the picture is the CPU path's";
  const std::string styles(base::assets::find("styles/_app.css")->text());
  // Helpers kept on the page between the steps below.
  page("const css = " + ui::js_literal(styles) + ";" + R"page(
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      document.body.insertAdjacentHTML('beforeend',
          '<style class="fonts">.main-area { border-top: 0 solid rgb(255, 255, 0); }</style>' +
          '<div class="app" data-glass style="--titlebar-h: 0px; --glass-blur: 6px; --behind: rgb(255, 0, 0)">' +
          '<div class="main-area" style="position: fixed; inset: 0; background: var(--behind)"></div></div>');
      window.t = {
        zoom: 1,
        app: document.querySelector('.app'),
        area: document.querySelector('.main-area'),
        until: async (test) => {
          for (let i = 0; i < 200 && !test(); ++i) await new Promise(r => setTimeout(r, 25));
          return test();
        },
        url: () => getComputedStyle(document.querySelector('.modal-backdrop'), '::before')
                       .backgroundImage.match(/-webkit-canvas\(([^)]*)\)/)?.[1] ?? '',
        // Whether the picture has the viewport's device size (asked at the
        // size it has, the canvas is read, not cleared), and its colours left
        // of the modal and under it.
        look: async () => {
          const device = devicePixelRatio * t.zoom;
          const w = Math.round(innerWidth * device), h = Math.round(innerHeight * device);
          const g = document.getCSSCanvasContext('2d', t.url(), w, h);
          const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
          return {sized: [at(0, 0), at(w - 1, h - 1)].every((px) => px[3] === 255),
                  left: at(4, h / 2).slice(0, 3), under: at(w / 2, h / 2).slice(0, 3)};
        },
        // Until a picture other than `before` shows; how many came meanwhile.
        next: async (before) => {
          const seen = new Set();
          const shown = await t.until(() => {
            const u = t.url();
            if (u && u !== before) seen.add(u);
            return u && u !== before && !t.app.hasAttribute('data-backdrop-wait');
          });
          return {shown, pictures: seen.size, ...(shown ? await t.look() : {})};
        },
      };
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      t.app.insertAdjacentHTML('beforeend',
          '<div class="modal-backdrop"><div class="modal" style="width: 200px; height: 200px;' +
          ' background: rgb(0, 255, 0)"></div></div>');
      await t.until(() => t.app.hasAttribute('data-backdrop-picture'));
      return 1;)page");
  const auto near = [](const ui::Json& px, int red, int green, int blue) {
    return px.is_array() && std::abs(px[0].get<int>() - red) <= 8 &&
           std::abs(px[1].get<int>() - green) <= 8 && std::abs(px[2].get<int>() - blue) <= 8;
  };

  // The theme's colour changes five times, as a slider dragged: meanwhile the
  // old picture stays and nothing blurs live; then one picture of the end.
  // The screen is watched all along where the modal is.
  struct Watch {
    GtkWindow* window;
    int samples = 0, without_modal = 0;
  } watch{window->gtk_window()};
  const guint sampler = g_timeout_add(
      4,
      +[](gpointer data) -> gboolean {
        auto& w = *static_cast<Watch*>(data);
        ++w.samples;
        if (screen_middle(w.window) != 0x00ff00) ++w.without_modal;
        return G_SOURCE_CONTINUE;
      },
      &watch);
  const auto themed = page(R"page(
      const before = t.url();
      const out = {before: (await t.look()).left, during: []};
      for (const blue of [50, 100, 150, 200, 255]) {
        t.app.style.setProperty('--behind', `rgb(0, 0, ${blue})`);
        await new Promise(r => setTimeout(r, 20));
        out.during.push([t.url() === before, t.app.hasAttribute('data-backdrop-picture'),
                         getComputedStyle(t.area).filter]);
      }
      return {...out, ...(await t.next(before))};)page");
  g_source_remove(sampler);
  EXPECT_TRUE(near(themed["before"], 255, 0, 0)) << themed["before"];
  for (const auto& step : themed["during"])
    EXPECT_EQ(step, ui::Json::parse(R"j([true, true, "none"])j"))
        << "the old picture shows while the drag goes on";
  ASSERT_EQ(themed["shown"], true) << "no new picture after the theme changed";
  EXPECT_EQ(themed["pictures"], 1) << "one picture for the whole drag";
  EXPECT_TRUE(near(themed["left"], 0, 0, 255)) << "the picture has the new colour: " << themed["left"];
  EXPECT_TRUE(near(themed["under"], 0, 0, 255))
      << "the page, not the modal, is pictured: " << themed["under"];
  EXPECT_GT(watch.samples, 10);
  EXPECT_EQ(watch.without_modal, 0) << "the screen showed the page without its modal";

  // The font rules beside the app, the zoom and the window's size: each is
  // pictured again, at the viewport's size.
  const auto mark = [&] { page("t.before = t.url(); return 1;"); };
  const auto next_picture = [&] { return page("return await t.next(t.before);"); };
  mark();
  page(
      "document.querySelector('style.fonts').firstChild.data ="
      " '.main-area { border-top: 2000px solid rgb(255, 255, 0); }'; return 1;");
  const auto fonts = next_picture();
  ASSERT_EQ(fonts["shown"], true) << "no new picture after the font rules changed";
  EXPECT_TRUE(near(fonts["left"], 255, 255, 0)) << fonts["left"];

  mark();
  page("t.zoom = 1.25; return 1;");
  window->set_zoom(1.25);
  const auto zoomed = next_picture();
  ASSERT_EQ(zoomed["shown"], true) << "no new picture after the zoom changed";
  EXPECT_EQ(zoomed["sized"], true) << "the viewport's device size";

  mark();
  gtk_window_resize(window->gtk_window(), 1000, 720);
  const auto resized = next_picture();
  ASSERT_EQ(resized["shown"], true) << "no new picture after the window's size changed";
  EXPECT_EQ(resized["sized"], true) << "the viewport's device size";
  EXPECT_EQ(page("return getComputedStyle(t.area).filter;"), "none") << "no live blur after all that";

  // The glass look taken while the modal shows: the modal is on screen, so
  // it is hidden for the picture as for a retake.
  const auto glass = page(R"page(
      t.app.removeAttribute('data-glass');
      await t.until(() => !t.app.hasAttribute('data-backdrop-picture'));
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      t.app.setAttribute('data-glass', '');
      return await t.next('');)page");
  ASSERT_EQ(glass["shown"], true) << "no picture once the glass look came on";
  EXPECT_TRUE(near(glass["under"], 255, 255, 0))
      << "the page, not the modal, is pictured: " << glass["under"];
}

// A page that holds the screen for a picture and never lets go (it hung, it
// was loaded anew) does not keep the window still for long.
TEST_F(RootPageScripts, AScreenHeldForAPictureGoesOnByItself) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "the picture is the CPU path's";
  page(R"page(
      document.body.style.background = 'rgb(255, 0, 0)';
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      return 1;)page");
  ASSERT_TRUE(rt::run_ui_until([&] { return screen_middle(window->gtk_window()) == 0xff0000; }, 5s));
  page(R"page(
      webkit.messageHandlers.kestruneBackdrop.postMessage({hold: true});
      document.body.style.background = 'rgb(0, 0, 255)';
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      return 1;)page");
  (void)rt::run_ui_until([] { return false; }, 300ms);  // the window's loop runs meanwhile
  EXPECT_EQ(screen_middle(window->gtk_window()), 0xff0000u) << "the screen is held";
  EXPECT_TRUE(rt::run_ui_until([&] { return screen_middle(window->gtk_window()) == 0x0000ffu; },
                               std::chrono::milliseconds(webview::BackdropPictures::kHoldLimitMs) + 3s))
      << "the screen stayed held";
}

// Drawn on the CPU the unread dots' glow has no CSS animation to keep the
// refresh ticking: one timer steps every dot through the same cycle, dots
// that came at different moments in step, and it rests while the window
// holds its animations or no dot is left.
TEST_F(RootPageScripts, UnreadDotsGlowInStepFromOneTimerThatRestsWhenHeldOrGone) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "composited, the stylesheet's own animation runs";
  const std::string styles = std::string(base::assets::find("styles/_app.css")->text()) + "\n" +
                             std::string(base::assets::find("styles/channels.css")->text());
  const auto r = page("const css = " + ui::js_literal(styles) + ";" + R"page(
      const sleep = (ms) => new Promise(r => setTimeout(r, ms));
      const root = document.documentElement;
      root.classList.remove('window-inactive');  // the test's window may start unfocused
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      const add = () => {
        const dot = document.createElement('span');
        dot.className = 'unread-dot';
        document.body.append(dot);
        return dot;
      };
      const out = {stepped: root.hasAttribute('data-breath-stepped')};
      const first = add();
      await sleep(330);
      const second = add();  // turned unread at another moment
      await sleep(250);
      out.animation = getComputedStyle(second, '::after').animationName;
      // Two cycles sampled: the steps seen, in order, and whether the dots agreed.
      out.steps = [];
      out.apart = 0;
      out.opacity = {};
      for (let t0 = performance.now(); performance.now() - t0 < 3200;) {
        const b = first.dataset.breath;
        if (second.dataset.breath !== b) ++out.apart;
        if (out.steps[out.steps.length - 1] !== b) out.steps.push(b);
        out.opacity[b] = Number(getComputedStyle(first, '::after').opacity);
        await sleep(20);
      }
      root.classList.add('window-inactive');
      await sleep(50);
      const heldAt = first.dataset.breath;
      await sleep(600);
      out.whileHeld = first.dataset.breath === heldAt;
      root.classList.remove('window-inactive');
      await sleep(450);
      out.afterHeld = first.dataset.breath !== heldAt;

      first.remove();
      second.remove();
      await sleep(250);  // the step under way ends
      let timers = 0;
      const original = window.setTimeout;
      window.setTimeout = (f, ms, ...rest) => { ++timers; return original(f, ms, ...rest); };
      await new Promise(r => original(r, 600));
      window.setTimeout = original;
      out.idleTimers = timers;
      return out;)page");
  EXPECT_EQ(r["stepped"], true);
  EXPECT_EQ(r["animation"], "none") << "no CSS animation keeps the refresh ticking";
  EXPECT_EQ(r["apart"], 0) << "dots that came apart step together";
  // Every eighth of the 1.6 s cycle, in order (a late timer may skip one).
  std::set<std::string> seen;
  const auto& steps = r["steps"];
  ASSERT_GE(steps.size(), 8u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(steps[i].is_string()) << "a dot without its step: " << r.dump();
    seen.insert(steps[i].get<std::string>());
    if (i == 0) continue;
    const int ahead =
        (std::stoi(steps[i].get<std::string>()) - std::stoi(steps[i - 1].get<std::string>()) + 8) % 8;
    EXPECT_TRUE(ahead == 1 || ahead == 2) << "steps out of order: " << steps.dump();
  }
  EXPECT_EQ(seen.size(), 8u) << steps.dump();
  // The breath of the stylesheet's animation: full, down to 0.45 at mid-cycle, back.
  const struct {
    const char* step;
    double opacity;
  } breath[] = {{"0", 1.0}, {"1", 0.9197}, {"2", 0.725}, {"3", 0.5303}, {"4", 0.45}, {"6", 0.725}};
  for (const auto& b : breath)
    if (r["opacity"].contains(b.step))
      EXPECT_NEAR(r["opacity"][b.step].get<double>(), b.opacity, 0.002) << "step " << b.step;
  EXPECT_EQ(r["whileHeld"], true) << "a held window steps nothing";
  EXPECT_EQ(r["afterHeld"], true) << "the glow goes on when the window is looked at again";
  EXPECT_EQ(r["idleTimers"], 0) << "no dot, no timer";
}

// The areas the web view was drawn in, in its own coordinates, while it is
// attached: what each frame repainted.
class DrawnAreas {
 public:
  explicit DrawnAreas(GtkWidget* view) : view_(view) {
    handler_ =
        g_signal_connect(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                           GdkRectangle area;
                           if (gdk_cairo_get_clip_rectangle(cr, &area))
                             static_cast<DrawnAreas*>(self)->areas.push_back(area);
                           return FALSE;
                         }),
                         this);
  }
  ~DrawnAreas() { g_signal_handler_disconnect(view_, handler_); }
  DrawnAreas(const DrawnAreas&) = delete;
  DrawnAreas& operator=(const DrawnAreas&) = delete;
  std::vector<GdkRectangle> areas;

 private:
  GtkWidget* view_;
  gulong handler_ = 0;
};

// Each drawn area lies within `margin` px of `box` ([left, top, right, bottom]
// as the page measured it): `what` repainted only around itself.
void expect_drawn_within(const std::vector<GdkRectangle>& areas, const ui::Json& box, int margin,
                         const char* what) {
  const int left = box[0].get<int>() - margin, top = box[1].get<int>() - margin;
  const int right = box[2].get<int>() + margin, bottom = box[3].get<int>() + margin;
  for (const auto& a : areas)
    EXPECT_TRUE(a.x >= left && a.y >= top && a.x + a.width <= right && a.y + a.height <= bottom)
        << what << " repainted " << a.width << "x" << a.height << " at " << a.x << "," << a.y << " for "
        << box.dump();
}

// Drawn on the CPU, a pulse's step repaints the pulse and its glow, however
// large the panel around it: a layer that turns opaque and translucent again
// (the top of a breath at full opacity) repaints a large part of the window
// around it, twice a cycle.
TEST_F(RootPageScripts, APulseStepRepaintsOnlyAroundItself) {
  if (webview::web_rendering().mode != webview::WebRendering::cpu)
    GTEST_SKIP() << "composited, a step repaints no page";
  std::string styles;
  for (const auto& sheet : ui::stylesheets()) styles += std::string(sheet.css) + "\n";
  page("const style = document.createElement('style'); style.textContent = " + ui::js_literal(styles) +
       "; document.head.append(style); return 1;");
  const struct {
    const char* what;
    const char* html;  // the pulse is the element with id "pulse"
  } pulses[] = {
      {"an unread dot (stepped by the page's timer)", "<span id='pulse' class='unread-dot'></span>"},
      {"the call's status dot (a stepped CSS animation)",
       "<span id='pulse' class='voice-status-dot'></span>"},
  };
  for (const auto& p : pulses) {
    SCOPED_TRACE(p.what);
    // The glass window's frame around a channel list, the pulse in a channel's row.
    const auto box = page("const PULSE = " + ui::js_literal(p.html) + ";" + R"page(
        document.documentElement.classList.remove('window-inactive');
        document.body.insertAdjacentHTML('beforeend', `
          <div class="app" id="frame" data-theme="obsidian" data-glass="true" style="height: 100%">
            <div class="app-body">
              <div class="sidebar" style="--channel-width: 240px">
                <div class="left-panel channel-panel"><div class="panel-body channel-panel-body">
                  <div class="channel-list">
                    ${Array.from({length: 12}, (_, i) => `<div><div><button class="channel-btn channel-text">
                      <span>channel ${i}</span>${i === 5 ? PULSE : ''}</button></div></div>`).join('')}
                  </div>
                </div></div>
              </div>
              <div class="main-area"></div>
            </div>
          </div>`);
        await new Promise(r => setTimeout(r, 300));  // its first frames are drawn
        const r = document.getElementById('pulse').getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom];)page");
    ASSERT_TRUE(box.is_array()) << box.dump();
    std::vector<GdkRectangle> areas;
    {
      DrawnAreas drawn(window->web_view());
      page("await new Promise(r => setTimeout(r, 1700)); return 1;");  // a whole cycle and a step
      areas = drawn.areas;
    }
    page("document.getElementById('frame').remove(); return 1;");
    EXPECT_GE(areas.size(), 6u) << "the pulse steps on screen";
    // Its glow reaches a little past it; the row and the panel lie far beyond.
    expect_drawn_within(areas, box, 20, "a step of the pulse");
  }
}

// A member who types gets the accent ring with its one-second pulse in a
// window that is looked at; in a held window the pulse would not move, and
// there the mark is the ring's colour alone. Drawn on the CPU, neither the
// mark nor the pulse's steps repaint the panel around the avatar: a busy
// channel's typing notices would repaint it at each.
TEST_F(RootPageScripts, ATypingMemberPulsesWhereTheWindowIsLookedAtAndIsARingColourWhereItIsHeld) {
  std::string styles;
  for (const char* name : {"styles/_app.css", "styles/channels.css", "styles/members.css"})
    styles += std::string(base::assets::find(name)->text()) + "\n";
  const auto r = page("const css = " + ui::js_literal(styles) + ";" + R"page(
      const sleep = (ms) => new Promise(r => setTimeout(r, ms));
      const root = document.documentElement;
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
      const app = document.createElement('div');
      app.className = 'app';
      app.innerHTML = '<div class="user-entry"><div class="user-entry-avatar-wrap status-glow online"></div></div>' +
          '<i style="box-shadow: 0 0 0 2px var(--green)"></i><i style="box-shadow: 0 0 0 2px var(--accent)"></i>';
      document.body.append(app);
      const ring = app.querySelector('.status-glow');
      const look = () => ({shadow: getComputedStyle(ring).boxShadow, ringAnimation: getComputedStyle(ring).animationName,
                           glow: getComputedStyle(ring, '::after').animationName === 'member-typing-glow'});
      const [green, accent] = Array.from(app.querySelectorAll('i'), (i) => getComputedStyle(i).boxShadow);
      const out = {green, accent};
      root.classList.add('window-inactive');
      out.heldIdle = look();
      ring.classList.add('typing');
      out.heldTyping = look();
      ring.classList.remove('typing');
      root.classList.remove('window-inactive');
      out.idle = look();
      ring.classList.add('typing');
      out.typing = look();
      // The pulse moves: the glow's opacity differs across a second, and
      // never reaches full opacity where that would repaint the panel.
      out.opacities = new Set();
      for (let t0 = performance.now(); performance.now() - t0 < 1100; await sleep(50))
        out.opacities.add(Number(getComputedStyle(ring, '::after').opacity));
      out.opacities = Array.from(out.opacities);
      out.fullOpacity = getComputedStyle(root).getPropertyValue('--breath-top').trim() === '1';
      ring.classList.remove('typing');
      out.after = look();
      app.remove();
      return out;)page");
  const ui::Json green = r["green"], accent = r["accent"];
  ASSERT_NE(green, accent) << r.dump();
  const struct {
    const char* when;
    const char* shadow;
    bool glow;
  } looks[] = {{"heldIdle", "green", false},
               {"heldTyping", "accent", false},
               {"idle", "green", false},
               {"typing", "accent", true},
               {"after", "green", false}};
  for (const auto& l : looks) {
    SCOPED_TRACE(l.when);
    const ui::Json& seen = r[l.when];
    EXPECT_EQ(seen["shadow"], r[l.shadow]) << "the ring stays a plain ring: " << seen.dump();
    EXPECT_EQ(seen["ringAnimation"], "none") << "the ring itself never animates";
    EXPECT_EQ(seen["glow"], l.glow) << seen.dump();
  }
  EXPECT_GE(r["opacities"].size(), 2u) << "the typing glow pulses: " << r.dump();
  // Drawn on the CPU each step is a present: five a second, not sixty.
  if (webview::web_rendering().mode == webview::WebRendering::cpu)
    EXPECT_LE(r["opacities"].size(), 5u) << r["opacities"].dump();
  if (r["fullOpacity"] == false)
    for (const auto& o : r["opacities"]) EXPECT_LT(o.get<double>(), 1.0) << r["opacities"].dump();

  if (webview::web_rendering().mode != webview::WebRendering::cpu) return;
  const auto box = page(R"page(
      document.documentElement.classList.add('window-inactive');
      document.body.insertAdjacentHTML('beforeend', `
        <div class="app" id="frame" data-theme="obsidian" data-glass="true" style="height: 100%">
          <div class="app-body"><div class="main-area"><div class="users-panel"><div class="users-list">
            ${Array.from({length: 12}, (_, i) => `<div class="user-entry">
              <div class="user-entry-avatar-wrap status-glow online" ${i === 5 ? 'id="ring"' : ''}></div>
              <div class="user-entry-info"><span class="user-entry-name">member ${i}</span></div></div>`).join('')}
          </div></div></div></div>
        </div>`);
      await new Promise(r => setTimeout(r, 300));
      const r = document.getElementById('ring').getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom];)page");
  ASSERT_TRUE(box.is_array()) << box.dump();
  const struct {
    const char* what;
    const char* before;  // run before the drawing is watched
    const char* during;
    int margin;  // the ring, or the glow's blur and spread, past the avatar
  } scenes[] = {
      {"a typing mark in a held window", "return 1;", R"page(
          const ring = document.getElementById('ring');
          for (let i = 0; i < 4; ++i) {
            ring.classList.toggle('typing');
            await new Promise(r => setTimeout(r, 150));
          }
          return 1;)page",
       12},
      // The glow coming with the mark may repaint around it once; its steps may not.
      {"the typing pulse's steps in a window looked at", R"page(
          document.getElementById('ring').classList.add('typing');
          document.documentElement.classList.remove('window-inactive');
          await new Promise(r => setTimeout(r, 400));
          return 1;)page",
       "await new Promise(r => setTimeout(r, 1100)); return 1;", 20},
  };
  for (const auto& scene : scenes) {
    SCOPED_TRACE(scene.what);
    page(scene.before);
    std::vector<GdkRectangle> areas;
    {
      DrawnAreas drawn(window->web_view());
      page(scene.during);
      areas = drawn.areas;
    }
    EXPECT_GE(areas.size(), 2u) << "it shows on screen";
    expect_drawn_within(areas, box, scene.margin, scene.what);
  }
  page("document.getElementById('frame').remove(); return 1;");
}

}  // namespace
}  // namespace kestrune::testing
