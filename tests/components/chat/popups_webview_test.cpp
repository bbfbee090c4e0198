// Every popup, menu and suggestion list of the window, opened near each edge
// of the smallest window against the seeded test server: its rectangle lies
// inside the window (or the settings window that holds it) and a list longer
// than the room scrolls instead of running out. A screenshot of the long list
// lands in the build tree (popups_long_list.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/page_script.hpp"
#include "support/seeded_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "ui/page.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// `fire` sends a pointer event at a point; `bounds` is the rectangle a popup
// must stay in.
constexpr const char* kPopupHelpers =
    "const fire = (q, type, x, y) => { const e = typeof q === 'string' ? document.querySelector(q) : q;"
    "  if (!e) throw 'missing ' + q;"
    "  e.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, clientX: x, clientY: y,"
    "   button: type === 'contextmenu' ? 2 : 0})); };"
    "const bounds = (q) => { const e = q ? document.querySelector(q) : null;"
    "  if (!e) return {left: 0, top: 0, right: innerWidth, bottom: innerHeight};"
    "  const r = e.getBoundingClientRect(); return {left: r.left, top: r.top, right: r.right, bottom: "
    "r.bottom}; "
    "};";

class PopupsWebview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test_server::Options options;
    options.plain = true;
    options.seed.history = 40;
    // Enough members that a role's "Add member" list is longer than any window.
    options.seed.extra_members = 40;
    // ada offers a file on sign-in: the transfers popover has a row to show.
    std::ofstream(dir_.path() / "offered.txt") << "a file";
    options.offer_file = dir_.path() / "offered.txt";
    server_.emplace(options);
    me_ = server_->user_id("tester");
    const auto channel = server_->world().long_channel_id;
    save_signed_in(dir_.path(), *server_, channel);
    app_.emplace(app::kMinWidth, app::kMinHeight);
    ASSERT_TRUE(app_->ready());
    ASSERT_TRUE(page_wait_for(
        "return document.querySelectorAll('.chat-messages .message').length >= 5 &&"
        " !!document.querySelector('#chat-input[data-attached]') && !!document.querySelector('.user-entry');",
        60s));
  }

  // The script's value; a failed script fails the test with its error.
  static ui::Json run(const std::string& body) {
    auto answer = rt::block_on_ui(page_result(std::string(kPopupHelpers) + body));
    if (!answer) ADD_FAILURE() << answer.error().message() << " in " << body;
    return answer ? *answer : ui::Json::object();
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  std::optional<test_server::TestServer> server_;
  std::string me_;
  std::optional<AppWindow> app_;
};

// Opens the server settings on a tab; true once `ready` is on the page.
std::string settings_tab(const std::string& tab, const std::string& then, const std::string& ready) {
  return "if (!document.querySelector('.ss-modal')) { document.querySelector('.server-name-btn').click(); "
         "return false; }"
         "const t = document.querySelector('.ss-modal .us-nav-item[title=\"" +
         tab +
         "\"]'); if (!t) return false;"
         "if (!t.classList.contains('active')) { t.click(); return false; }" +
         then + " return !!document.querySelector(" + ui::js_literal(ready) + ");";
}

TEST_F(PopupsWebview, EveryPopupStaysInsideItsWindowAndScrollsWhenLong) {
  struct Case {
    std::string name;
    std::string prepare;    // page script run until it returns true
    std::string open;       // page script with the point `x`, `y` to open at
    std::string popup;      // the popup's selector
    std::string container;  // what holds it: empty for the window
    bool at_edges;          // opened near each corner and edge of the container
    bool long_list = false;
    std::string close = {};  // page script that closes it; by default its backdrop or its toggle
  };
  const std::string role_editor =
      settings_tab("Roles",
                   "const r = [...document.querySelectorAll('.ss-role-item')].pop(); if (!r) return false;"
                   " if (!r.classList.contains('active')) r.click();",
                   ".ss-modal .ss-field-head .ghost-btn.small");
  const std::string members_tab = settings_tab("Members", "", ".ss-modal .ss-add-role");
  const std::string no_settings =
      "if (document.querySelector('.ss-modal')) { document.querySelector('.ss-modal .us-close').click();"
      " return false; } return true;";
  const std::string composer =
      "const e = document.getElementById('chat-input'); e.focus(); document.execCommand('selectAll');"
      " document.execCommand('delete'); return true;";
  const std::vector<Case> cases = {
      {"channel menu", no_settings, "fire('.channel-btn', 'contextmenu', x, y);", ".context-menu", "", true},
      {"member menu", no_settings, "fire('.user-entry', 'contextmenu', x, y);", ".context-menu", "", true},
      {"message menu", no_settings, "fire('.chat-messages .message', 'contextmenu', x, y);", ".context-menu",
       "", true},
      {"composer suggestions", composer, "document.execCommand('insertText', false, '@');", ".mention-popup",
       "", false, false, composer},
      {"emoji picker", composer, "document.querySelector('.chat-input-wrap .emoji-trigger-btn').click();",
       ".emoji-picker", "", false},
      {"reaction picker", no_settings,
       "const m = [...document.querySelectorAll('.chat-messages .message')].pop();"
       " fire(m, 'mouseover', x, y); fire(m, 'mouseenter', x, y);"
       " const b = m.querySelector('.reaction-add-btn'); if (!b) throw 'no button'; b.click();",
       ".emoji-picker", "", false},
      {"status menu", no_settings, "document.querySelector('.user-card-identity').click();",
       ".status-popover", "", false},
      {"transfers popover", no_settings,
       "if (!document.querySelector('.transfer-popover')) document.querySelector('.transfers-btn').click();",
       ".transfer-popover", "", false, false, "document.querySelector('.transfers-btn').click();"},
      {"role editor's Add member menu", role_editor,
       "fire('.ss-modal .ss-field-head .ghost-btn.small', 'click', x, y);", ".ss-scroll-menu", ".ss-modal",
       true, true},
      {"member row's role menu", members_tab, "fire('.ss-modal .ss-add-role', 'click', x, y);",
       ".ss-scroll-menu", ".ss-modal", true},
      {"member row's actions menu", members_tab,
       "fire('.ss-modal .ss-icon-btn[title=\"More actions\"]', 'click', x, y);", ".ss-modal .context-menu",
       ".ss-modal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(page_wait_for("try { " + c.prepare + " } catch (e) { return false; }", 30s)) << c.prepare;
    rt::run_ui_until([] { return false; }, 300ms);
    const auto box = run("return bounds(" + ui::js_literal(c.container) + ");");
    std::vector<std::pair<double, double>> points;
    if (c.at_edges) {
      const double inset = 6;
      const double l = box["left"].get<double>() + inset, t = box["top"].get<double>() + inset;
      const double r = box["right"].get<double>() - inset, b = box["bottom"].get<double>() - inset;
      const double mx = (l + r) / 2, my = (t + b) / 2;
      points = {{l, t}, {r, t}, {l, b}, {r, b}, {mx, t}, {mx, b}, {l, my}, {r, my}};
      // A full-height list (the scrolling menu's 280 px) from a point where
      // the window has room below it and the settings window has not.
      if (c.long_list) points.emplace_back(mx, b - 270);
    } else {
      points = {{0, 0}};
    }
    for (const auto& [x, y] : points) {
      SCOPED_TRACE(::testing::Message() << "at " << x << ", " << y);
      const std::string at = "const x = " + std::to_string(x) + ", y = " + std::to_string(y) + ";";
      // Opened once (again only while what it needs is not yet on the page).
      ASSERT_TRUE(page_wait_for(
          std::string(kPopupHelpers) + at + "try { " + c.open + " return true; } catch (e) { return false; }",
          20s))
          << c.open;
      ASSERT_TRUE(page_wait_for("return !!document.querySelector(" + ui::js_literal(c.popup) + ");", 20s))
          << c.open;
      rt::run_ui_until([] { return false; }, 400ms);
      const auto m =
          run("const p = document.querySelector(" + ui::js_literal(c.popup) +
              "); const r = p.getBoundingClientRect();"
              "return {box: bounds(" +
              ui::js_literal(c.container) +
              "), popup: {left: r.left, top: r.top, right: r.right, bottom: r.bottom},"
              " long: p.scrollHeight > p.clientHeight + 1, overflow: getComputedStyle(p).overflowY};");
      ASSERT_TRUE(m.contains("popup")) << m.dump();
      const auto& p = m["popup"];
      const auto& b = m["box"];
      EXPECT_GE(p["left"].get<double>(), b["left"].get<double>() - 0.5) << m.dump();
      EXPECT_GE(p["top"].get<double>(), b["top"].get<double>() - 0.5) << m.dump();
      EXPECT_LE(p["right"].get<double>(), b["right"].get<double>() + 0.5) << m.dump();
      EXPECT_LE(p["bottom"].get<double>(), b["bottom"].get<double>() + 0.5) << m.dump();
      if (c.long_list) {
        EXPECT_TRUE(m["long"].get<bool>()) << "the list should not fit: " << m.dump();
        // The window as the user sees it (popups_*.png in the build tree).
        rt::run_ui_until([] { return false; }, 300ms);
        EXPECT_TRUE(shoot_own_window(std::filesystem::path(KESTRUNE_SHOT_DIR) / "popups_long_list.png"));
      }
      if (m["long"].get<bool>())
        EXPECT_TRUE(m["overflow"] == ui::Json("auto") || m["overflow"] == ui::Json("scroll")) << m.dump();
      // Closed again: the menus by their backdrop, the toggles by their button.
      ASSERT_TRUE(page_wait_for(
          std::string(kPopupHelpers) + at + "if (!document.querySelector(" + ui::js_literal(c.popup) +
              ")) return true; try { " +
              (c.close.empty() ? "const k = [...document.querySelectorAll('.context-backdrop')].pop();"
                                 " if (k) k.click(); else { " +
                                     c.open + " }"
                               : c.close) +
              " } catch (e) {} return false;",
          20s))
          << "closing " << c.name;
      rt::run_ui_until([] { return false; }, 200ms);
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
