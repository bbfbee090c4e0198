// The root's page scripts in the real web view: typing anywhere reaches the
// composer or the soundboard search, Escape reaches a message edit, and text
// boxes follow their content while an idle page schedules no frames.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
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

}  // namespace
}  // namespace kestrune::testing
