// The root's page scripts in the real web view: typing anywhere reaches the
// composer or the soundboard search, Escape reaches a message edit, and text
// boxes follow their content while an idle page schedules no frames.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "base/assets.hpp"
#include "rt/runtime.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

ui::Element EmptyPage() { return ui::html::div({ui::html::id("root")}); }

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

      let asked = 0;
      const original = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => { ++asked; return original(f); };
      await new Promise(r => setTimeout(r, 500));
      window.requestAnimationFrame = original;
      out.idleFrames = asked;
      return out;)");
  EXPECT_GT(r["grown"].get<int>(), r["empty"].get<int>()) << "a value set by the program";
  EXPECT_LT(r["shrunk"].get<int>(), r["grown"].get<int>());
  EXPECT_EQ(r["idleFrames"], 0) << "nothing runs while the page is idle";
}

// Drawn on the CPU a glass modal's backdrop shows a picture of the page
// behind it, blurred once by the window, in place of the panels' own blur.
TEST_F(RootPageScripts, AGlassModalShowsAStillBlurredPictureOfThePageBehindIt) {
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
      out.waiting = [getComputedStyle(area).filter, getComputedStyle(document.querySelector('.modal-backdrop')).opacity];
      out.pictured = await until(() => app.hasAttribute('data-backdrop-picture'));
      out.pictureFilter = getComputedStyle(area).filter;
      out.shownOpacity = getComputedStyle(document.querySelector('.modal-backdrop')).opacity;
      const backdrop = document.querySelector('.modal-backdrop');
      const layers = getComputedStyle(backdrop, '::before').backgroundImage;
      out.layers = layers;
      const url = layers.match(/url\("?([^")]*)"?\)/)?.[1];
      if (url) {
        const image = new Image();
        image.src = url;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
        const w = canvas.width, h = canvas.height;
        out.size = [w, h];
        out.expected = [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)];
        out.left = at(2, h / 2);
        out.right = at(w - 3, h / 2);
        out.middle = at(w / 2, h / 2 - 150);
        out.underModal = at(w / 2 + 40, h / 2);
      }
      backdrop.remove();
      await frame();
      out.closed = [app.hasAttribute('data-backdrop-picture'), getComputedStyle(area).filter];

      open();
      await until(() => app.hasAttribute('data-backdrop-picture'));
      window.dispatchEvent(new Event('resize'));
      out.resized = [app.hasAttribute('data-backdrop-picture'), getComputedStyle(area).filter];
      return out;)page");
  EXPECT_EQ(r["waiting"], ui::Json::parse(R"j(["none", "0"])j")) << "the modal waits unseen, nothing blurs";
  ASSERT_EQ(r["pictured"], true);
  EXPECT_EQ(r["pictureFilter"], "none") << r["layers"];
  EXPECT_EQ(r["shownOpacity"], "1");
  ASSERT_TRUE(r.contains("size")) << r["layers"];
  EXPECT_EQ(r["size"], r["expected"]) << "device pixels of the backdrop (a narrow blur is not halved)";
  const auto near = [](const ui::Json& px, int red, int green, int blue, int off = 8) {
    return std::abs(px[0].get<int>() - red) <= off && std::abs(px[1].get<int>() - green) <= off &&
           std::abs(px[2].get<int>() - blue) <= off;
  };
  EXPECT_TRUE(near(r["left"], 255, 0, 0)) << r["left"];
  EXPECT_TRUE(near(r["right"], 0, 0, 255)) << r["right"];
  EXPECT_TRUE(near(r["middle"], 128, 0, 128, 16)) << "the seam is blurred: " << r["middle"];
  EXPECT_TRUE(near(r["underModal"], 0, 0, 255)) << "the page as it was before the modal: " << r["underModal"];
  EXPECT_EQ(r["closed"], ui::Json::parse(R"j([false, "none"])j")) << "closed: nothing blurs";
  EXPECT_EQ(r["resized"], ui::Json::parse(R"j([false, "blur(6px)"])j"))
      << "a resize goes back to the live blur";
}

}  // namespace
}  // namespace kestrune::testing
