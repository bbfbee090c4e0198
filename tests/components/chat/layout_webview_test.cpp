// Where things land in the real window against the seeded test server,
// measured on the page: the pins and search panels hang below the chat
// header inside the window, dialogs and popovers have their frame, the
// typing line keeps clear of the last message, the suggestion popup shows
// its rows above the composer, an emoji stays inside its line, a follow-up's
// time stays on one line, the title bar's buttons show the pointer and only
// fields, message text and code select.
// Screenshots land in the build tree (chat_layout_*.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "components/markup/emoji_picker.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/event_frames.hpp"
#include "support/page_script.hpp"
#include "support/seeded_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "ui/page.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Page helpers: an element's rectangle and a computed style value.
constexpr const char* kHelpers =
    "const rect = (q) => { const e = typeof q === 'string' ? document.querySelector(q) : q;"
    "  if (!e) return null; const r = e.getBoundingClientRect();"
    "  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height}; };"
    "const css = (q, p) => { const e = document.querySelector(q); return e ? getComputedStyle(e)[p] : null; "
    "};"
    "const opaque = (c) => !!c && (c.startsWith('rgb(') || /^rgba\\(.*, 1\\)$/.test(c));";

class ChatLayoutWebview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test_server::Options options;
    options.plain = true;
    options.seed.history = 40;
    server_.emplace(options);
    world_ = server_->world();
    me_ = server_->user_id("tester");
    channel_ = world_.long_channel_id;
    ASSERT_GE(world_.users.size(), 3U);
    ASSERT_FALSE(world_.emojis.empty());
    const auto& ann = world_.users[1];
    const auto& bo = world_.users[2];
    const auto& e = world_.emojis.front();
    const std::string custom = "<:" + e.name + ":" + e.id + ">";
    auto message = [&](int n, const models::UserEntry& who, std::string content) {
      return nlohmann::json{
          {"id", "m" + std::to_string(n)}, {"channel_id", channel_},
          {"author_id", who.id},           {"author_name", who.username},
          {"content", std::move(content)}, {"created_at", "2026-12-16 09:1" + std::to_string(n) + ":00"}};
    };
    nlohmann::json list = nlohmann::json::array();
    // Two messages of one author a minute apart: the second is a follow-up
    // with a time gutter, at an hour whose 12-hour time is widest.
    for (const auto* at : {"2026-12-15 22:47:00", "2026-12-15 22:48:00"}) {
      auto followed = message(9, bo, "a follow-up burst");
      followed["id"] = std::string("g") + at[15];
      followed["created_at"] = at;
      list.push_back(followed);
    }
    list.push_back(message(0, ann, "plain words on one line"));
    list.push_back(message(1, bo, "words \U0001F680 on one line"));
    list.push_back(message(2, ann, "words " + custom + " on one line"));
    auto quoted = message(3, bo, "a reply with its quote");
    quoted["reply_to"] = {{"id", "m2"},
                          {"author_id", ann.id},
                          {"author_name", ann.username},
                          {"content", "words " + custom + " on one line"}};
    list.push_back(quoted);
    // Code in running text, which selects like the words around it.
    auto coded = message(5, bo, "run `make check` first");
    coded["created_at"] = "2026-12-16 09:13:30";
    list.push_back(coded);
    auto last = message(4, ann, "the last message, with a reaction");
    last["reactions"] = nlohmann::json::array({{{"emoji", "\U0001F44D"}, {"user_ids", {bo.id}}}});
    list.push_back(last);
    server_->fake().route("GET", "/api/v1/channels/" + channel_ + "/messages", [list](const Request& r) {
      return Reply::json(r.query.find("before") == std::string::npos ? list.dump() : "[]");
    });
    save_signed_in(dir_.path(), *server_, channel_);
    app_.emplace(1200, 800);
    ASSERT_TRUE(app_->ready());
    ASSERT_TRUE(
        page_wait_for("return document.querySelectorAll('.chat-messages .message').length >= 5 &&"
                      " !!document.querySelector('#chat-input[data-attached]') &&"
                      " [...document.querySelectorAll('.chat-messages img')].every(i => i.complete);",
                      60s))
        << page_eval("return document.querySelector('.chat-pane')?.outerHTML.slice(0, 600) ?? 'no pane';")
               .dump();
  }

  static ui::Json measure(const std::string& body) { return page_eval(std::string(kHelpers) + body); }
  static void shoot(const std::string& name) {
    rt::run_ui_until([] { return false; }, 300ms);
    auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / ("chat_layout_" + name + ".png"));
    ASSERT_TRUE(colours);
    EXPECT_GT(*colours, 20u) << "the window looks blank";
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  std::optional<test_server::TestServer> server_;
  test_server::World world_;
  std::string me_, channel_;
  std::optional<AppWindow> app_;
};

TEST_F(ChatLayoutWebview, PinsAndSearchPanelsHangBelowTheHeaderInsideTheWindow) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;  // page scripts run one after the other, each once
  };
  const std::vector<Case> cases = {
      {"pins", {"document.querySelector('.header-btn[title=\"Pinned messages\"]').click();"}},
      {"search",
       {"document.querySelector('.chat-search-toggle').click();",
        // An empty search field closes when it loses the focus, which a
        // loaded machine can move late: open it again until it takes the text.
        "const i = document.querySelector('.chat-search-input');"
        " if (!i) { document.querySelector('.chat-search-toggle').click(); throw 'closed'; }"
        " i.value = 'the'; i.dispatchEvent(new Event('input', {bubbles: true}));",
        "document.querySelector('.chat-search-input')"
        ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Once each (the pin button toggles), as soon as what the step touches is
    // on the page: a loaded machine renders the previous step late.
    for (const auto& step : c.steps) {
      ASSERT_TRUE(page_wait_for("try { " + step + " return true; } catch (e) { return false; }", 20s))
          << step;
      rt::run_ui_until([] { return false; }, 300ms);
    }
    ASSERT_TRUE(page_wait_for("return !!document.querySelector('.search-panel .search-results');", 20s));
    rt::run_ui_until([] { return false; }, 300ms);
    const auto m = measure(
        "return {panel: rect('.search-panel'), header: rect('.chat-header'),"
        " w: innerWidth, h: innerHeight, hit: !!document.elementFromPoint("
        "  (rect('.search-panel').left + rect('.search-panel').right) / 2, rect('.search-panel').top + 20)"
        "  ?.closest('.search-panel')};");
    const auto& panel = m["panel"];
    const auto& header = m["header"];
    EXPECT_NEAR(panel["top"].get<double>(), header["bottom"].get<double>() + 4, 1.0) << m.dump();
    EXPECT_NEAR(panel["right"].get<double>(), header["right"].get<double>() - 12, 1.0) << m.dump();
    EXPECT_GE(panel["left"].get<double>(), 0);
    EXPECT_LE(panel["bottom"].get<double>(), m["h"].get<double>()) << m.dump();
    EXPECT_TRUE(m["hit"].get<bool>()) << "the panel is drawn on top";
    if (c.name == "pins") shoot("pins");
    // The backdrop (pins) or the close button (search) closes it again.
    ASSERT_TRUE(
        page_wait_for("document.querySelector('.context-backdrop')?.click();"
                      "document.querySelector('.search-panel .close-btn')?.click();"
                      "return !document.querySelector('.search-panel');",
                      20s));
  }
}

TEST_F(ChatLayoutWebview, DialogsAndPopoversHaveTheirFrame) {
  // The server-settings window, from the channel panel's header: the settings windows' frame.
  ASSERT_TRUE(
      page_wait_for("document.querySelector('.server-name-btn')?.click();"
                    " return !!document.querySelector('.ss-modal .us-body');",
                    20s));
  const auto modal = measure(
      "return {radius: css('.ss-modal', 'borderTopLeftRadius'),"
      " headerDisplay: css('.ss-modal .us-header', 'display'),"
      " closeBorder: css('.ss-modal .us-close', 'borderTopStyle'),"
      " opaque: opaque(css('.ss-modal', 'backgroundColor'))};");
  EXPECT_TRUE(modal["opaque"].get<bool>()) << modal.dump();
  EXPECT_NE(modal["radius"], ui::Json("0px")) << modal.dump();
  EXPECT_EQ(modal["headerDisplay"], ui::Json("flex")) << modal.dump();
  EXPECT_EQ(modal["closeBorder"], ui::Json("none")) << "not the default grey button: " << modal.dump();
  shoot("settings");
  ASSERT_TRUE(page_wait_for(
      "document.querySelector('.ss-modal .us-close')?.click(); return !document.querySelector('.ss-modal');",
      20s));

  // The add-server popover beside the rail.
  // Clicked at its centre, as the pointer would.
  ASSERT_EQ(page_eval("const b = document.querySelector('.server-btn.add-btn').getBoundingClientRect();"
                      "document.querySelector('.server-btn.add-btn').dispatchEvent(new MouseEvent('click',"
                      " {bubbles: true, clientX: b.left + b.width / 2, clientY: b.top + b.height / 2}));"
                      "return true;"),
            ui::Json(true));
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.add-server-popover');", 20s));
  const auto popover = measure(
      "return {opaque: opaque(css('.add-server-popover', 'backgroundColor')),"
      " position: css('.add-server-popover', 'position'), padding: css('.add-server-popover', 'padding'),"
      " box: rect('.add-server-popover'), rail: rect('.server-rail')};");
  EXPECT_TRUE(popover["opaque"].get<bool>()) << popover.dump();
  EXPECT_EQ(popover["position"], ui::Json("fixed")) << popover.dump();
  EXPECT_EQ(popover["padding"], ui::Json("12px")) << popover.dump();
  EXPECT_NEAR(popover["box"]["left"].get<double>(), popover["rail"]["right"].get<double>() + 8, 1.0)
      << popover.dump();
  shoot("add_server");
  ASSERT_TRUE(
      page_wait_for("document.querySelector('.context-backdrop')?.click();"
                    " return !document.querySelector('.add-server-popover');",
                    20s));

  // The composer's emoji picker.
  ASSERT_EQ(page_eval("document.querySelector('.chat-input-wrap .emoji-trigger-btn').click(); return true;"),
            ui::Json(true));
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.emoji-picker');", 20s));
  EXPECT_EQ(measure("return opaque(css('.emoji-picker', 'backgroundColor'));"), ui::Json(true))
      << "the messages behind it read through";
}

TEST_F(ChatLayoutWebview, FieldsWithoutAnOutlineShowTheFocusOnTheirBox) {
  struct Case {
    std::string open;   // page script that shows the field
    std::string field;  // the focused field
    std::string box;    // what shows the focus
  };
  const std::vector<Case> cases = {
      {"document.querySelector('.chat-search-toggle').click();", ".chat-search-input", ".chat-search"},
      {"document.querySelector('.chat-input-wrap .emoji-trigger-btn').click();", ".emoji-picker-search input",
       ".emoji-picker-search"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_EQ(page_eval(c.open + "return true;"), ui::Json(true));
    // The focus styles follow once the window itself has the focus, which a
    // loaded machine can hand over late: wait for them before measuring.
    page_wait_for(
        "const f = document.querySelector(" + ui::js_literal(c.field) +
            "); f?.focus(); const b = document.querySelector(" + ui::js_literal(c.box) +
            "); return !!f && !!b && document.activeElement === f && (getComputedStyle(f).outlineStyle"
            " !== 'none' || getComputedStyle(b).boxShadow !== 'none');",
        20s);
    ASSERT_TRUE(page_eval("return document.activeElement === document.querySelector(" +
                          ui::js_literal(c.field) + ");") == ui::Json(true));
    const auto m = measure("return {outline: css(" + ui::js_literal(c.field) +
                           ", 'outlineStyle'), ring: css(" + ui::js_literal(c.box) + ", 'boxShadow')};");
    EXPECT_TRUE(m["outline"] != ui::Json("none") || m["ring"] != ui::Json("none")) << m.dump();
    page_eval(
        "document.activeElement?.blur(); document.querySelector('.context-backdrop')?.click(); return true;");
    rt::run_ui_until([] { return false; }, 300ms);
  }
}

TEST_F(ChatLayoutWebview, TypingLineKeepsClearOfTheLastMessage) {
  const auto& ann = world_.users[1];
  const std::string typing = event_frame("user_typing", {{"user_id", ann.id}, {"channel_id", channel_}});
  // The mark lasts a few seconds after each notice: keep telling.
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        server_->fake().broadcast("/ws", typing);
        return page_eval("return !!document.querySelector('.typing-indicator');") == ui::Json(true);
      },
      20s));
  const auto m = measure(
      "const rows = document.querySelectorAll('.chat-messages .message');"
      "return {typing: rect('.typing-indicator'), last: rect(rows[rows.length - 1]),"
      " list: rect('.chat-messages'), input: rect('.chat-input-wrap')};");
  const auto& t = m["typing"];
  EXPECT_GE(t["top"].get<double>(), m["list"]["bottom"].get<double>()) << "drawn over the list: " << m.dump();
  EXPECT_GE(t["top"].get<double>(), m["last"]["bottom"].get<double>()) << m.dump();
  EXPECT_FALSE(t["top"].get<double>() < m["input"]["bottom"].get<double>() &&
               t["bottom"].get<double>() > m["input"]["top"].get<double>())
      << "drawn over the composer: " << m.dump();
  shoot("typing");
}

TEST_F(ChatLayoutWebview, SuggestionPopupShowsItsRowsAboveTheComposer) {
  ASSERT_TRUE(
      page_wait_for("const e = document.getElementById('chat-input'); e.focus();"
                    "document.execCommand('insertText', false, '@'); return true;",
                    20s));
  ASSERT_TRUE(
      page_wait_for("return document.querySelectorAll('.mention-popup .mention-option').length >= 2;", 20s));
  const auto m = measure(
      "const p = document.querySelector('.mention-popup'); const rows = "
      "p.querySelectorAll('.mention-option');"
      "const first = rows[0].getBoundingClientRect(), lastRow = rows[rows.length - "
      "1].getBoundingClientRect();"
      "return {popup: rect(p), input: rect('.chat-input-wrap'), rows: rows.length,"
      " opaque: opaque(getComputedStyle(p).backgroundColor),"
      " shown: [...rows].every(r => { const b = r.getBoundingClientRect();"
      "   return document.elementFromPoint(b.left + 30, b.top + b.height / 2)?.closest('.mention-option') "
      "=== r; }),"
      " firstTop: first.top, lastBottom: lastRow.bottom};");
  EXPECT_TRUE(m["opaque"].get<bool>()) << m.dump();
  EXPECT_TRUE(m["shown"].get<bool>()) << "every row is on top and visible: " << m.dump();
  EXPECT_LE(m["popup"]["bottom"].get<double>(), m["input"]["top"].get<double>() + 1) << m.dump();
  EXPECT_GE(m["popup"]["top"].get<double>(), 0);
  shoot("suggestions");
}

// An emoji twice the text's size makes its line taller instead of reaching
// into the lines above and below it.
TEST_F(ChatLayoutWebview, EmojiStayInsideTheirLine) {
  const auto m = measure(
      // The line holds the emoji's em box (a glyph's font box may reach a
      // little past it, as any letter's does), and an image whole.
      "const inside = (id, q) => { const box = rect(document.querySelector('#msg-' + id + ' "
      ".message-content'));"
      "  const el = document.querySelector('#msg-' + id + ' .message-content ' + q); const e = rect(el);"
      "  if (!box || !e) return 'missing';"
      "  const em = parseFloat(getComputedStyle(el).fontSize);"
      "  const fits = el.tagName === 'IMG' ? e.top >= box.top - 0.5 && e.bottom <= box.bottom + 0.5"
      "                                    : box.height >= em - 0.5;"
      "  return fits ? 'inside' : JSON.stringify({box, e, em}); };"
      "const h = (id) => document.querySelector('#msg-' + id + ' "
      ".message-content')?.getBoundingClientRect().height;"
      "const q = document.querySelector('#msg-m3 .reply-quote-text');"
      "return {plain: h('m0'), unicode: h('m1'), custom: h('m2'),"
      " unicodeInside: inside('m1', '.message-emoji'), customInside: inside('m2', 'img.custom-emoji'),"
      " quoteImages: q ? q.querySelectorAll('img.custom-emoji').length : -1,"
      " quote: q?.getBoundingClientRect().height, quoteImg: "
      "q?.querySelector('img')?.getBoundingClientRect().height};");
  const double plain = m["plain"].get<double>();
  EXPECT_GT(plain, 10);
  EXPECT_EQ(m["unicodeInside"], "inside") << m.dump();
  EXPECT_EQ(m["customInside"], "inside") << m.dump();
  EXPECT_GT(m["unicode"].get<double>(), plain) << m.dump();
  EXPECT_EQ(m["quoteImages"], ui::Json(1)) << m.dump();
  EXPECT_LE(m["quoteImg"].get<double>(), m["quote"].get<double>() + 0.5) << "the quote's emoji fits its line";
  shoot("emoji");
}

// The 12-hour time of a follow-up ("10:48 PM") is wider than its gutter: it
// must stay on one line, or every follow-up row doubles in height.
TEST_F(ChatLayoutWebview, AFollowUpRowKeepsItsTimeOnOneLine) {
  const auto m = measure(
      "const row = document.querySelector('#msg-g8');"
      "const gutter = row?.querySelector('.message-time-gutter');"
      "if (!gutter) return {missing: document.querySelector('#msg-g7')?.outerHTML.slice(0, 300) ?? 'none'};"
      "gutter.style.visibility = 'visible';"
      "const text = document.createRange(); text.selectNodeContents(gutter);"
      "const tops = new Set([...text.getClientRects()].map(r => Math.round(r.top)));"
      // Where the digits and the AM/PM are drawn: the text reads as written.
      "const node = document.createTreeWalker(gutter, NodeFilter.SHOW_TEXT).nextNode();"
      "const part = (from, to) => { const r = document.createRange(); r.setStart(node, from);"
      "  r.setEnd(node, to); return rect(r); };"
      "return {text: gutter.textContent, lines: tops.size, digits: part(0, 5), meridiem: part(6, 8),"
      " gutter: rect(gutter), body: rect(row.querySelector('.message-content'))};");
  ASSERT_FALSE(m.contains("missing")) << m.dump();
  EXPECT_EQ(m["text"], "10:48 PM") << m.dump();
  EXPECT_EQ(m["lines"], ui::Json(1)) << m.dump();
  EXPECT_LE(m["gutter"]["height"].get<double>(), m["body"]["height"].get<double>() + 8) << m.dump();
  EXPECT_LE(m["digits"]["right"].get<double>(), m["meridiem"]["left"].get<double>() + 0.5)
      << "it reads \"PM 10:48\": " << m.dump();
  // Wider than the gutter, it runs out on the row's side, clear of the text.
  EXPECT_NEAR(m["meridiem"]["right"].get<double>(), m["gutter"]["right"].get<double>(), 1.0) << m.dump();
  EXPECT_LT(m["meridiem"]["right"].get<double>(), m["body"]["left"].get<double>()) << m.dump();
  shoot("follow_up");
}

// The channel column's, the chat's and the member list's headers end on one
// line across the window, in a plain theme and in a glass one (whose panels
// have borders of their own).
TEST_F(ChatLayoutWebview, TheThreeColumnHeadersEndOnOneLine) {
  const auto s = app_->state();
  ASSERT_TRUE(s);
  for (const std::string theme : {"dark", "emerald"}) {
    SCOPED_TRACE(theme);
    (*s)->prefs.theme.set(theme);
    ASSERT_TRUE(page_wait_for(
        "return document.querySelector('.app')?.dataset.theme === " + ui::js_literal(theme) + ";", 20s));
    rt::run_ui_until([] { return false; }, 300ms);
    const auto m = measure(
        "return {channels: rect('.channel-panel-header'), chat: rect('.chat-header'),"
        " members: rect('.users-panel-header')};");
    for (const char* column : {"channels", "chat", "members"}) ASSERT_TRUE(m[column].is_object()) << m.dump();
    EXPECT_NEAR(m["chat"]["bottom"].get<double>(), m["channels"]["bottom"].get<double>(), 0.5) << m.dump();
    EXPECT_NEAR(m["members"]["bottom"].get<double>(), m["channels"]["bottom"].get<double>(), 0.5) << m.dump();
    shoot("headers_" + theme);
  }
}

// In a narrow window the chat header's channel name keeps its whole width
// beside an open search field with text in it (the description and then the
// field give up their room), and the "Reconnecting…" notice hangs below the
// header rather than over the name.
TEST_F(ChatLayoutWebview, TheChannelNameKeepsItsRoomBesideTheSearchAndTheReconnectNotice) {
  gtk_window_resize(app_->window().gtk_window(), 900, 650);
  ASSERT_TRUE(page_wait_for("return innerWidth === 900;", 20s)) << "the window did not narrow";
  ASSERT_TRUE(page_wait_for(
      "const i = document.querySelector('.chat-search-input');"
      " if (!i) { document.querySelector('.chat-search-toggle').click(); return false; }"
      " i.focus(); i.value = 'release notes'; i.dispatchEvent(new Event('input', {bubbles: true}));"
      " return !!document.querySelector('.search-clear-btn');",
      20s));
  const auto s = app_->state();
  ASSERT_TRUE(s);
  (*s)->server.conn_statuses.update(
      [&](auto& statuses) { statuses[server_->address()] = state::ConnStatus::Reconnecting; });
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.reconnect-banner');", 20s));
  rt::run_ui_until([] { return false; }, 300ms);
  const auto m = measure(
      "const n = document.querySelector('.chat-header-name');"
      "const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5"
      "  && b.top < a.bottom - 0.5;"
      "const name = rect(n), search = rect('.chat-search'), pins = rect('.chat-header .header-btn'),"
      " description = rect('.chat-header-description'), header = rect('.chat-header'),"
      " notice = rect('.reconnect-banner');"
      "return {text: n.textContent, whole: n.scrollWidth <= n.clientWidth, name, search, pins, header, "
      "notice,"
      " field: rect('.chat-search-input'), covered: overlap(name, search) || overlap(name, notice) ||"
      "  overlap(name, description) || overlap(search, description) || overlap(search, pins)};");
  EXPECT_EQ(m["text"], "#general") << m.dump();
  EXPECT_TRUE(m["whole"].get<bool>()) << "the name is cut: " << m.dump();
  EXPECT_FALSE(m["covered"].get<bool>()) << m.dump();
  EXPECT_LE(m["pins"]["right"].get<double>(), m["header"]["right"].get<double>()) << m.dump();
  EXPECT_GE(m["notice"]["top"].get<double>(), m["header"]["bottom"].get<double>()) << m.dump();
  EXPECT_GT(m["field"]["right"].get<double>() - m["field"]["left"].get<double>(), 40) << "the field is gone";
  shoot("narrow_header");
}

// Labels, buttons and rows never select, so Ctrl+A outside a field (or a
// double click on a row) picks none of them; fields, message text and code do.
TEST_F(ChatLayoutWebview, OnlyFieldsMessageTextAndCodeSelect) {
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.voice-member-name');", 20s))
      << "no voice member in the channel list";
  struct Case {
    std::string name;
    std::string element;  // a selector, or "probe" for a text field added to the window
    bool selects;
  };
  const std::vector<Case> cases = {
      {"a label", ".chat-header-name", false},
      {"a button", ".chat-header .header-btn", false},
      {"a channel row", ".channel-name", false},
      {"a member row", ".user-entry-name", false},
      {"a voice member row", ".voice-member-name", false},
      {"an author's name", "#msg-m0 .message-author", false},
      {"the message text", "#msg-m0 .message-content span", true},
      {"a quote's text", "#msg-m3 .reply-quote-text", true},
      {"the composer", "#chat-input", true},
      {"a text field", "probe", true},
      {"a code span", "#msg-m5 .message-content code", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m =
        measure("const probe = " + ui::js_literal(c.element) +
                " === 'probe'; const e = probe ? document.createElement('input') : document.querySelector(" +
                ui::js_literal(c.element) +
                "); if (!e) return null; if (probe) { e.className = 'text-input';"
                " document.querySelector('.app').append(e); }"
                " const s = getComputedStyle(e); const v = s.webkitUserSelect || s.userSelect;"
                " if (probe) e.remove(); return v;");
    ASSERT_TRUE(m.is_string()) << c.element;
    if (c.selects)
      EXPECT_NE(m, ui::Json("none")) << c.element;
    else
      EXPECT_EQ(m, ui::Json("none")) << c.element;
  }

  // Select all with the focus outside every field: whatever the selection
  // holds is message text, never a label of the window.
  const auto all = measure(
      "document.activeElement?.blur(); getSelection().removeAllRanges();"
      "document.execCommand('selectAll'); const text = getSelection().toString();"
      "getSelection().removeAllRanges();"
      "const labels = [...document.querySelectorAll('.chat-header-name, .channel-name, .user-entry-name,"
      " .voice-member-name, .message-author, .titlebar-title, .category-name, .server-name-btn')]"
      " .map(e => e.textContent.replace(/[\u2066-\u2069]/g, '').trim()).filter(t => t.length > 2);"
      "return {text, labels, shown: labels.filter(l => text.includes(l))};");
  ASSERT_FALSE(all["labels"].empty()) << all.dump();
  EXPECT_TRUE(all["shown"].empty()) << all.dump();
}

// The window's own buttons answer the pointer like every other button.
TEST_F(ChatLayoutWebview, TitleBarButtonsShowThePointer) {
  const auto m =
      measure("return [...document.querySelectorAll('.titlebar-btn')].map(b => getComputedStyle(b).cursor);");
  ASSERT_FALSE(m.empty()) << "no title bar buttons";
  for (const auto& cursor : m) EXPECT_EQ(cursor, "pointer") << m.dump();
}

// The composer grows a line at a time as its text does (typed line breaks and
// a line too long for it alike), stops at its cap and scrolls, and is one line
// high again once emptied; the list above gives it the room.
TEST_F(ChatLayoutWebview, TheComposerGrowsWithItsLinesUpToItsCapAndShrinksWhenCleared) {
  struct Step {
    const char* what;
    const char* script;  // run in the focused composer
    double height;       // of #chat-input afterwards, px; 0: its cap
  };
  const std::vector<Step> steps = {
      {"one line", "document.execCommand('insertText', false, 'first');", 43},
      {"two lines",
       "document.execCommand('insertLineBreak'); document.execCommand('insertText', false, 'b');", 64},
      {"three lines",
       "document.execCommand('insertLineBreak'); document.execCommand('insertText', false, 'c');", 85},
      {"four lines, the last wrapped",
       "document.execCommand('insertText', false, ' ' + 'wrapping words '.repeat(80));", 0},
      {"back to three",
       "document.execCommand('selectAll'); document.execCommand('insertText', false, 'a\\nb\\nc');", 85},
      {"a fourth, empty", "document.execCommand('insertLineBreak');", 106},
      {"cleared", "document.execCommand('selectAll'); document.execCommand('delete');", 43},
      {"many lines", "document.execCommand('insertText', false, 'line\\n'.repeat(40));", 0},
      {"taken out as when sent", "kestruneChat.take();", 43},
  };
  ASSERT_TRUE(page_wait_for("document.getElementById('chat-input').focus(); return true;", 20s));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(page_wait_for(std::string("document.getElementById('chat-input').focus();") + s.script +
                              " return true;"));
    rt::run_ui_until([] { return false; }, 200ms);
    const auto m = measure(
        "const e = document.getElementById('chat-input');"
        "return {input: rect(e), list: rect('.chat-messages'), wrap: rect('.chat-input-wrap'),"
        " cap: parseFloat(getComputedStyle(e).maxHeight), scrolls: e.scrollHeight > e.clientHeight + 1,"
        " text: kestruneChat.text().length};");
    const double h = m["input"]["height"].get<double>();
    if (s.height > 0) {
      EXPECT_NEAR(h, s.height, 0.5) << m.dump();
      EXPECT_FALSE(m["scrolls"].get<bool>()) << m.dump();
    } else {
      EXPECT_NEAR(h, m["cap"].get<double>(), 0.5) << m.dump();
      EXPECT_TRUE(m["scrolls"].get<bool>()) << m.dump();
    }
    EXPECT_LE(m["list"]["bottom"].get<double>(), m["wrap"]["top"].get<double>() + 1) << m.dump();
    EXPECT_LE(m["wrap"]["top"].get<double>(), m["input"]["top"].get<double>()) << m.dump();
  }
}

// Typed a key at a time, the composer is as high as the same text put in at
// once: a line that wraps as its words come grows it, deleting back to one
// line shrinks it, and so does a box narrowed under a text typed on one line.
TEST_F(ChatLayoutWebview, TheComposerTypedKeyByKeyIsAsHighAsItsTextPutInAtOnce) {
  struct Case {
    const char* what;
    const char* setup;  // the box's text and caret before the keys
    const char* keys;   // keys to type, `times` over; '<' deletes backward, '/' breaks the line
    int times;
    const char* after;  // run once the keys are in
    bool tall;          // more than one line at the end
  };
  const std::vector<Case> cases = {
      {"words typed until they wrap", "kestruneChat.render('', null, true, null);", "word ", 50, "", true},
      {"words typed in front of a line", "kestruneChat.render('the end', 0, true, null);", "word ", 50, "",
       true},
      {"deleted back to one line", "kestruneChat.render('word '.repeat(60), null, true, null);", "<", 285, "",
       false},
      {"a line break typed and deleted", "kestruneChat.render('abc', null, true, null);", "/d<<", 1, "",
       false},
      {"narrowed under a line typed", "kestruneChat.render('', null, true, null);", "word ", 8,
       "document.querySelector('.chat-input-wrap').style.maxWidth = '160px';", true},
  };
  constexpr const char* kHeight =
      "return document.getElementById('chat-input').getBoundingClientRect().height;";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(page_wait_for(std::string("document.getElementById('chat-input').focus();") + c.setup +
                              " const keys = " + ui::js_literal(c.keys) + ".repeat(" +
                              std::to_string(c.times) +
                              ");"
                              " for (const k of keys) {"
                              "   if (k === '<') document.execCommand('delete');"
                              "   else if (k === '/') document.execCommand('insertLineBreak');"
                              "   else document.execCommand('insertText', false, k); }" +
                              c.after + " return true;"));
    rt::run_ui_until([] { return false; }, 200ms);
    const double typed = page_eval(kHeight).get<double>();
    const std::string text = page_eval("return kestruneChat.text();").get<std::string>();
    page_eval("kestruneChat.render(kestruneChat.text(), null, true, null); return true;");
    rt::run_ui_until([] { return false; }, 200ms);
    const double at_once = page_eval(kHeight).get<double>();
    EXPECT_NEAR(typed, at_once, 0.5) << text;
    if (c.tall)
      EXPECT_GT(typed, 50) << text;
    else
      EXPECT_NEAR(typed, 43, 0.5) << text;
    page_eval(
        "document.querySelector('.chat-input-wrap').style.maxWidth = '';"
        " kestruneChat.render('', null, false, null); return true;");
    rt::run_ui_until([] { return false; }, 200ms);
  }
}

// The search field is drawn as a fixed box (so that a keystroke repaints the
// field alone): it keeps its size and its line as its text comes and goes,
// beside the clear button once there is text.
TEST_F(ChatLayoutWebview, TheSearchFieldKeepsItsBoxAndLineAsItsTextChanges) {
  ASSERT_TRUE(
      page_wait_for("document.querySelector('.chat-search-toggle').click();"
                    " return !!document.querySelector('.chat-search-input');",
                    20s));
  const char* kMeasure =
      "const i = document.querySelector('.chat-search-input');"
      "return {field: rect(i), box: rect('.chat-search'), toggle: rect('.chat-search-toggle'),"
      " clear: rect('.search-clear-btn'), font: getComputedStyle(i).fontSize};";
  const auto empty = measure(kMeasure);
  ASSERT_TRUE(
      page_wait_for("const i = document.querySelector('.chat-search-input');"
                    " if (!i) { document.querySelector('.chat-search-toggle').click(); return false; }"
                    " i.focus(); i.value = 'gyp words'; i.dispatchEvent(new Event('input', {bubbles: true}));"
                    " return !!document.querySelector('.search-clear-btn');",
                    20s));
  rt::run_ui_until([] { return false; }, 200ms);
  const auto typed = measure(kMeasure);
  for (const auto* m : {&empty, &typed}) {
    const auto& field = (*m)["field"];
    const auto& box = (*m)["box"];
    // A line of its 0.85 rem text, as the field is drawn on its own.
    EXPECT_NEAR(field["height"].get<double>(), 18, 0.5) << m->dump();
    EXPECT_NEAR(field["right"].get<double>() - field["left"].get<double>(), 160, 0.5) << m->dump();
    EXPECT_NEAR(field["top"].get<double>() + field["bottom"].get<double>(),
                box["top"].get<double>() + box["bottom"].get<double>(), 1.0)
        << "centred in its box: " << m->dump();
    EXPECT_NEAR(box["height"].get<double>(), 24, 0.5) << m->dump();
  }
  EXPECT_TRUE(empty["clear"].is_null());
  ASSERT_TRUE(typed["clear"].is_object()) << typed.dump();
  EXPECT_LE(typed["field"]["right"].get<double>(), typed["clear"]["left"].get<double>()) << typed.dump();
  EXPECT_NEAR(typed["box"]["right"].get<double>(), empty["box"]["right"].get<double>(), 0.5);
}

TEST_F(ChatLayoutWebview, TheNewestMessageStandsClearOfTheComposer) {
  // Clearly more than the space between two groups of messages.
  const auto m = measure(
      "const rows = document.querySelectorAll('.chat-messages .message');"
      "const list = document.querySelector('.chat-messages');"
      "list.scrollTop = list.scrollHeight;"
      "return {last: rect(rows[rows.length - 1]), list: rect(list), input: rect('.chat-input-wrap'),"
      " spacing: parseFloat(getComputedStyle(rows[rows.length - 1]).marginTop)};");
  const double gap = m["list"]["bottom"].get<double>() - m["last"]["bottom"].get<double>();
  EXPECT_GE(gap, m["spacing"].get<double>() + 12) << m.dump();
  EXPECT_LE(m["list"]["bottom"].get<double>(), m["input"]["top"].get<double>() + 1) << m.dump();
  shoot("newest_message");
}

TEST_F(ChatLayoutWebview, TheReactionPickerOpensInsideTheContentArea) {
  struct Case {
    std::string name;
    std::string x, y;  // page expressions of the click's client position
  };
  const std::vector<Case> cases = {
      {"near the top", "300", "60"},
      {"near the bottom", "300", "innerHeight - 30"},
      {"at the left edge", "4", "innerHeight / 2"},
      {"at the right edge", "innerWidth - 4", "innerHeight / 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The click as the add-reaction button of the newest message hears it.
    ASSERT_EQ(page_eval("const b = [...document.querySelectorAll('.reaction-add-btn')].pop();"
                        "b.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: " +
                        c.x + ", clientY: " + c.y + "})); return true;"),
              ui::Json(true));
    ASSERT_TRUE(page_wait_for("return !!document.querySelector('.emoji-picker');", 20s));
    const auto m = measure(
        "return {picker: rect('.emoji-picker'), body: rect('.app-body'), w: innerWidth,"
        " x: " +
        c.x + ", y: " + c.y + "};");
    const auto& p = m["picker"];
    EXPECT_GE(p["top"].get<double>(), m["body"]["top"].get<double>()) << "over the title bar: " << m.dump();
    EXPECT_LE(p["bottom"].get<double>(), m["body"]["bottom"].get<double>()) << m.dump();
    EXPECT_GE(p["left"].get<double>(), 0.0) << m.dump();
    EXPECT_LE(p["right"].get<double>(), m["w"].get<double>()) << m.dump();
    // It leaves the button it was opened from in view, above or below it.
    const double y = m["y"].get<double>();
    EXPECT_TRUE(p["bottom"].get<double>() <= y || p["top"].get<double>() >= y) << m.dump();
    if (c.name == "near the top") shoot("reaction_picker_top");
    ASSERT_TRUE(
        page_wait_for("document.querySelector('.context-backdrop')?.click(); return "
                      "!document.querySelector('.emoji-picker');",
                      20s));
  }
}

TEST_F(ChatLayoutWebview, TheEmojiPickerKeepsItsPlaceAndSizeAsItsResultsChange) {
  ASSERT_EQ(page_eval("document.querySelector('.chat-input-wrap .emoji-trigger-btn').click(); return true;"),
            ui::Json(true));
  ASSERT_TRUE(
      page_wait_for("return !!document.querySelector('.emoji-picker .emoji-picker-search input');", 20s));
  const std::string box = "return rect('.emoji-picker');";
  const auto before = measure(box);
  for (const std::string query : {"smile", "no emoji has this name", ""}) {
    SCOPED_TRACE(query);
    ASSERT_TRUE(
        page_wait_for("const i = document.querySelector('.emoji-picker-search input'); if (!i) return false;"
                      " i.value = " +
                          ui::js_literal(query) +
                          "; i.dispatchEvent(new Event('input', {bubbles: true}));"
                          " return true;",
                      20s));
    // Once the grid shows what the query finds (the tabs show without one).
    ASSERT_TRUE(page_wait_for(std::string("return !!document.querySelector('.emoji-picker-tabs') === ") +
                                  (query.empty() ? "true" : "false") + ";",
                              20s));
    EXPECT_EQ(measure(box), before);
  }
}

// The grids' virtual lists count the rows out of view by the numbers the
// stylesheet lays the rows out by: a row of another height or gap would put
// every row below the first few where the list does not expect it.
TEST_F(ChatLayoutWebview, ThePickerGridsLayOutTheRowsTheirListsCountBy) {
  ASSERT_EQ(page_eval("document.querySelector('.chat-input-wrap .emoji-trigger-btn').click(); return true;"),
            ui::Json(true));
  struct Case {
    const char* name;
    const char* grid;
    const char* row;
    const char* open;  // what shows the grid, once the picker is open
    components::markup::PickerGridRows rows;
  };
  const Case cases[] = {
      {"emoji", ".emoji-picker-grid", ".emoji-grid-row", "", components::markup::kEmojiGridRows},
      {"stickers", ".sticker-picker-grid", ".sticker-grid-row",
       "[...document.querySelectorAll('.picker-mode')].find(b => b.textContent === 'Stickers')?.click();",
       components::markup::kStickerGridRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rows = std::string("document.querySelectorAll('") + c.grid + " " + c.row + "')";
    ASSERT_TRUE(page_wait_for(std::string(c.open) + "return " + rows + ".length > 0;", 20s));
    // The pitch as laid out too, from one row to the next where two show.
    const auto m = measure("const rows = " + rows + ", r = rows[0], g = r.closest('" + c.grid +
                           "');"
                           "return {height: r.getBoundingClientRect().height,"
                           " gap: parseFloat(getComputedStyle(g).rowGap),"
                           " column_gap: parseFloat(getComputedStyle(r).columnGap),"
                           " columns: getComputedStyle(r).gridTemplateColumns.split(' ').length,"
                           " pitch: rows.length > 1 ? rows[1].getBoundingClientRect().top -"
                           " r.getBoundingClientRect().top : 0};");
    ASSERT_TRUE(m["height"].is_number() && m["gap"].is_number() && m["column_gap"].is_number() &&
                m["columns"].is_number() && m["pitch"].is_number())
        << m.dump();
    EXPECT_EQ(m["height"].get<double>(), c.rows.row_height) << m.dump();
    EXPECT_EQ(m["gap"].get<double>(), c.rows.gap) << m.dump();
    EXPECT_EQ(m["column_gap"].get<double>(), c.rows.gap) << m.dump();
    EXPECT_EQ(m["columns"].get<std::size_t>(), c.rows.columns) << m.dump();
    if (m["pitch"].get<double>() > 0) EXPECT_EQ(m["pitch"].get<double>(), c.rows.pitch()) << m.dump();
  }
}

TEST_F(ChatLayoutWebview, FieldsAndListBoxesDrawInTheThemeLikeTheTextFields) {
  // The program's own text field, beside each: the same colours; for a list
  // box no toolkit drawing (a white box under the theme's light text).
  constexpr const char* kCompare =
      "const probe = (tag, cls) => { const e = document.createElement(tag); e.className = cls;"
      "  if (tag === 'select') e.append(new Option('Move\u2026'));"
      "  document.querySelector('.app').append(e); return e; };"
      "const look = (e) => { const c = getComputedStyle(e); return {bg: c.backgroundColor, fg: c.color,"
      "  border: c.borderTopColor, radius: c.borderTopLeftRadius, pad: parseFloat(c.paddingLeft),"
      "  appearance: c.appearance || c.webkitAppearance}; };"
      "const field = probe('input', 'text-input'), ref = look(field); field.remove();";
  struct Case {
    std::string name;
    std::string element;  // page expression of the element, after kCompare
    bool list_box;
  };
  const std::vector<Case> cases = {
      {"the custom status", "document.querySelector('.status-text-input')", false},
      {"a plain list box", "probe('select', '')", true},
      {"a settings list box", "probe('select', 'text-input')", true},
      {"the sticker tile's Move list", "probe('select', 'sticker-move-select')", true},
      {"the transfer limit", "probe('select', 'text-input transfer-limit')", true},
  };
  // Clicked once: the avatar opens and closes the status menu.
  ASSERT_TRUE(
      page_wait_for("const a = document.querySelector('.sidebar > .user-card .user-card-avatar');"
                    " a?.click(); return !!a;",
                    20s));
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.status-popover .status-text-input');", 20s));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = measure(std::string(kCompare) + "const e = " + c.element +
                           "; const got = look(e); if (e.parentNode === document.querySelector('.app'))"
                           " e.remove(); return {got, ref};");
    const auto& got = m["got"];
    const auto& ref = m["ref"];
    EXPECT_EQ(got["fg"], ref["fg"]) << m.dump();
    EXPECT_NE(got["bg"], ui::Json("rgb(255, 255, 255)")) << m.dump();
    EXPECT_NE(got["bg"], ui::Json("rgba(0, 0, 0, 0)")) << m.dump();
    EXPECT_GE(got["pad"].get<double>(), 4.0) << m.dump();
    if (c.list_box) {
      EXPECT_EQ(got["appearance"], ui::Json("none")) << m.dump();
    } else {
      EXPECT_EQ(got["bg"], ref["bg"]) << m.dump();
      EXPECT_EQ(got["border"], ref["border"]) << m.dump();
      EXPECT_EQ(got["radius"], ref["radius"]) << m.dump();
    }
  }
  shoot("status_field");
}

// The controls the toolkit would draw light (a checkbox, spin buttons, a
// colour well) take the theme's colours in every built-in theme, plain and
// glass: the checkbox drawn by the page in the theme's field and accent
// colours, the others in the toolkit's dark scheme.
TEST_F(ChatLayoutWebview, CheckboxesAndSpinButtonsTakeTheThemesColours) {
  const std::vector<std::string> themes = {"dark", "ultra-dark", "obsidian", "emerald", "ruby"};
  for (const auto& theme : themes) {
    for (const bool glass : {false, true}) {
      SCOPED_TRACE(theme + (glass ? " glass" : ""));
      const auto m = measure(
          "const app = document.querySelector('.app');"
          "const theme = app.getAttribute('data-theme'), glass = app.getAttribute('data-glass');"
          "app.setAttribute('data-theme', '" +
          theme + "');" +
          (glass ? "app.setAttribute('data-glass', 'true');" : "app.removeAttribute('data-glass');") +
          "const probe = (html) => { const d = document.createElement('div'); d.innerHTML = html;"
          "  app.append(d.firstChild); return app.lastChild; };"
          "const colour = (v) => { const e = probe('<span></span>'); e.style.color = `var(${v})`;"
          "  const c = getComputedStyle(e).color; e.remove(); return c; };"
          "const look = (html) => { const e = probe(html); const c = getComputedStyle(e);"
          "  const got = {bg: c.backgroundColor, border: c.borderTopColor, appearance: c.appearance || "
          "  c.webkitAppearance, scheme: c.colorScheme}; e.remove(); return got; };"
          "const got = {field: colour('--bg-tertiary'), accent: colour('--accent'),"
          "  unchecked: look('<input type=checkbox>'), checked: look('<input type=checkbox checked>'),"
          "  number: look('<input type=number class=text-input>'), colour: look('<input type=color>')};"
          "app.setAttribute('data-theme', theme);"
          "if (glass === null) app.removeAttribute('data-glass'); else app.setAttribute('data-glass', glass);"
          "return got;");
      EXPECT_EQ(m["unchecked"]["appearance"], "none") << m.dump();
      EXPECT_EQ(m["unchecked"]["bg"], m["field"]) << m.dump();
      EXPECT_EQ(m["checked"]["bg"], m["accent"]) << m.dump();
      EXPECT_EQ(m["number"]["scheme"], "dark") << m.dump();
      EXPECT_EQ(m["colour"]["scheme"], "dark") << m.dump();
    }
  }
  // The two checkboxes of the issue, drawn: seen in the window.
  measure(
      "const d = document.createElement('div'); d.id = 'control-probe';"
      "d.style.cssText = "
      "'position:fixed;left:420px;top:110px;z-index:9999;padding:16px;display:flex;gap:12px;"
      "align-items:center;background:var(--bg-secondary)';"
      "d.innerHTML = '<input type=checkbox><input type=checkbox checked>"
      "<input type=number class=text-input value=3 style=\"width:80px\"><input type=color>';"
      "document.querySelector('.app').append(d); return 1;");
  shoot("controls");
  measure("document.getElementById('control-probe').remove(); return 1;");
}

}  // namespace
}  // namespace kestrune::testing
