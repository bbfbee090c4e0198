// The Direct Messages screen in the real web view: the scroll pin of the
// message list (a new message snaps back to the newest within 80 pixels and
// leaves the view alone farther up), the typing line, the composer's emoji
// suggestions just above it, and a screenshot of a conversation
// (dm_conversation.png in the build tree).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/window_config.hpp"
#include "components/dm/dm_hub.hpp"
#include "dm/dm_fixture.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the conversation screen in a real WebKit window and measures the page through scripts.
// message() and fill() build a fixed state before the window starts; the test then changes that
// state from outside, lets the UI loop run and reads positions back from the page. The steps share
// one window and one state, so each starts from what the step before left: the list keeps growing,
// and the popup is measured while the typing line is still set.
state::DmMsg message(int i, bool mine, std::string text, std::int64_t at) {
  state::DmMsg m;
  m.id = "m" + std::to_string(i);
  m.address = "alpha";
  m.peer_id = "rosa";
  m.mine = mine;
  m.text = std::move(text);
  m.at = at;
  return m;
}

// A conversation as the links would have loaded it.
void fill(const state::AppState& s) {
  s->server.servers.set({entry("alpha", auth("me")), entry("beta", auth("me-b"))});
  s->dm.keyring.set(keyring_of("M"));
  s->dm.server_labels.set({{"alpha", "Alpha Guild"}, {"beta", "Beta Hub"}});
  for (const char* address : {"alpha", "beta"}) {
    s->dm.link_status.update([&](auto& m) { m[address] = state::LinkStatus::Connected; });
    s->dm.server_keys.update([&](auto& m) { m[address] = models::DmKey{public_of('M'), "bk"}; });
  }
  // Rosa has an account on both servers under the one key R. The messages and the active
  // conversation below are set under that public key, not under an address or a user id.
  s->dm.peers.set({{"alpha",
                    {state::DmPeer{"rosa", "Rosa", public_of('R'), false},
                     state::DmPeer{"me", "Me", public_of('M'), false},
                     state::DmPeer{"ivo", "Ivo", public_of('I'), false}}},
                   {"beta", {state::DmPeer{"rosa2", "Rosa", public_of('R'), false}}}});
  s->dm.local.update([](auto& l) { l.open = {{"alpha", "rosa"}, {"beta", "rosa2"}, {"alpha", "ivo"}}; });
  s->dm.typing.set({{{"alpha", "ivo"}, 1}});
  std::vector<state::DmMsg> list;
  const std::vector<std::pair<bool, std::string>> lines{
      {false, "Did you get the photos from Saturday?"}, {false, "The ones from the lake, I mean"},
      {true, "Yes! They came out really well"},         {true, "The sunset one especially"},
      {false, "I'll print a few for the hallway"},      {true, "Send me the list and I'll pick mine :)"},
      {false, "Deal. Dinner on Friday still on?"},      {true, "Absolutely — 7 at the usual place"}};
  for (int round = 0; round < 4; ++round)
    for (std::size_t i = 0; i < lines.size(); ++i)
      list.push_back(message(round * 10 + static_cast<int>(i), lines[i].first, lines[i].second,
                             kNineOClock + round * 3600000 + static_cast<std::int64_t>(i) * 60000));
  list[list.size() - 2].peer_reactions = {"🎉"};
  list[list.size() - 2].my_reactions = {"🎉"};
  list.back().edited = true;
  s->dm.messages.set({{public_of('R'), list}});
  s->dm.history_loaded.set({});
  s->dm.active.set(public_of('R'));
}

TEST(DmPaneWebview, ListPinTypingLineAndSuggestionsInTheRealWindow) {
  // Set before GTK starts and before a web view exists, because WebKit's web process takes over
  // the environment it is launched with.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());

  // Held in optionals so that the end of the test can destroy them in a chosen order. An ASSERT
  // that returns early destroys them in the same order, as the reverse of their declaration.
  std::optional<rt::Runtime> runtime(std::in_place);
  std::optional<ui::Runtime> reactive(std::in_place);
  std::optional<webview::Window> window(std::in_place, app::window_options());
  gtk_window_set_default_size(window->gtk_window(), 1100, 700);
  auto s = state::AppState::create(false);
  const auto engines = own_engines(s);
  // The state is filled before start(), so the first mount already draws the conversation.
  fill(s);
  bool ready = false;
  window->on_ready([&] { ready = true; });
  using namespace ui::html;
  window->start(div({cls("app"), attr("data-theme", "dark")},
                    div({cls("app-body")},
                        div({cls("sidebar"), style("--channel-width: 240px;")}, div({cls("server-rail")}),
                            ui::component(components::dm::DmSidebar, s)),
                        ui::component(components::dm::DmMain, s))));
  window->show();
  ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s));
  // The page being ready does not mean the list is mounted. An answer that is not a boolean counts
  // as "not yet" and the wait goes on.
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        auto j = page_eval("const l = document.getElementById('dm-messages'); return !!(l && l._pin);");
        return j.is_boolean() && j.get<bool>();
      },
      30s))
      << "the pin is installed when the list mounts";

  // The list rests at scrollTop 0 on its newest message, and older ones lie at negative offsets;
  // room is how far it can scroll.
  const std::string state_js =
      "const l = document.getElementById('dm-messages');"
      "return {top: l.scrollTop, room: l.scrollHeight - l.clientHeight};";
  auto before = page_eval(state_js);
  // The browser clamps scrollTop to the range there is, so without this room the offsets of -79
  // and -150 below might never be reached.
  ASSERT_GT(before["room"].get<double>(), 200.0) << "the list must scroll for this test";
  EXPECT_EQ(before["top"].get<double>(), 0.0);

  // Scroll events go out before the animation frame callbacks of a frame, so after two frames the
  // page has seen the new offset.
  const auto scroll_to = [&](int offset) {
    (void)page_eval(
        "const l = document.getElementById('dm-messages'); l.scrollTop = " + std::to_string(offset) +
        "; await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;");
  };
  // Numbering from 100 keeps the new ids clear of the filled ones, which end at m37.
  int next = 100;
  const auto add_message = [&] {
    s->dm.messages.update([&](auto& all) {
      auto& list = all[public_of('R')];
      // One second after the message that is last so far, which keeps the list in time order.
      list.push_back(message(next, false, "another one " + std::to_string(next), list.back().at + 1000));
      ++next;
    });
    // The condition is never true: this simply runs the UI loop for 300 ms so that the new row is
    // drawn and the pin can act.
    rt::run_ui_until([] { return false; }, 300ms);
  };

  scroll_to(-79);
  add_message();
  EXPECT_EQ(page_eval(state_js)["top"].get<double>(), 0.0) << "79 px up: snapped back to the newest";

  scroll_to(-150);
  add_message();
  // Only a bound is checked, not the exact offset, since the new row may shift the number while
  // the view itself stays.
  EXPECT_LE(page_eval(state_js)["top"].get<double>(), -80.0) << "farther up: the view stays";

  scroll_to(0);
  add_message();
  EXPECT_EQ(page_eval(state_js)["top"].get<double>(), 0.0);

  // The typing line of the open conversation stands in the flow between the
  // list and the composer, not over the header or the messages.
  s->dm.typing.set({{{"alpha", "rosa"}, 1}});
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        return page_eval("return !!document.querySelector('.dm-pane .typing-indicator');") == ui::Json(true);
      },
      20s));
  // All three edges come from one script and so from one layout; separate calls could straddle a
  // redraw.
  const auto typing = page_eval(
      "const r = (q) => document.querySelector(q).getBoundingClientRect();"
      "return {line: r('.dm-pane .typing-indicator').top, list: r('#dm-messages').bottom,"
      " input: r('.dm-pane .chat-input-wrap').top};");
  // Half a pixel of slack allows for fractional layout positions.
  EXPECT_GE(typing["line"].get<double>(), typing["list"].get<double>() - 0.5) << typing.dump();
  EXPECT_LE(typing["line"].get<double>(), typing["input"].get<double>()) << typing.dump();

  // A shortcode typed in the composer offers emoji just above it, inside the
  // pane, where the user sees what Enter would pick.
  (void)page_eval(
      "const t = document.getElementById('dm-input'); t.focus(); t.value = ':smi';"
      "t.dispatchEvent(new Event('input', {bubbles: true})); return 0;");
  // Assigning value from a script raises no input event, which is why one is dispatched by hand
  // above.
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        return page_eval("return !!document.querySelector('.dm-pane .mention-popup');") == ui::Json(true);
      },
      20s));
  const auto popup = page_eval(
      "const r = (q) => document.querySelector(q).getBoundingClientRect();"
      "const p = r('.dm-pane .mention-popup'), pane = r('.dm-pane'), input = r('.dm-pane .chat-input-wrap');"
      "return {top: p.top, bottom: p.bottom, height: p.height, pane_top: pane.top, input_top: input.top};");
  // An empty popup box would meet the position checks below, so its height is checked first.
  EXPECT_GT(popup["height"].get<double>(), 20.0) << popup.dump();
  EXPECT_GE(popup["top"].get<double>(), popup["pane_top"].get<double>()) << popup.dump();
  EXPECT_LE(popup["bottom"].get<double>(), popup["input_top"].get<double>() + 0.5) << popup.dump();
  // With the composer's top at 600, the popup has to end between 588 and 600.5: close to it but
  // not over it.
  EXPECT_GE(popup["bottom"].get<double>(), popup["input_top"].get<double>() - 12) << popup.dump();

  // Taken last, so the picture also shows the typing line and the open suggestions.
  const auto colours = x11::shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "dm_conversation.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // The window goes first, while the reactive runtime its components use still exists, and the
  // runtime under both goes last.
  window.reset();
  reactive.reset();
  runtime.reset();
}

}  // namespace
}  // namespace kestrune::testing
