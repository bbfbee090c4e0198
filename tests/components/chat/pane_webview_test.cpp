// The chat pane in the real window against the seeded test server, with a
// channel of 200 messages open: the composer page script in the web view
// (typing, custom emoji images, caret moves over emoji in UTF-16 units,
// suggestions, paste, Shift+Enter and Enter) and a screenshot of the channel
// (chat_pane.png in the build tree); and the list settling at its very end
// and holding it while its rows grow, until the reader scrolls away.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/page_script.hpp"
#include "support/seeded_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/x_windows.hpp"
#include "ui/page.hpp"
#include "ui/page_api.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The messages the list holds: the rows on the page and those its spacers
// stand for, at the pane's 40 px a row.
constexpr const char* kListed =
    "const l = document.getElementById('chat-messages'); let n = l.querySelectorAll(':scope > "
    "[data-kkey]').length;"
    "for (const s of l.querySelectorAll(':scope > .kvlist-spacer')) n += "
    "Math.round(parseFloat(s.style.height) / 40);"
    "return n;";

// The program in a real window, signed in to a seeded server, its channel of
// two hundred messages open.
class ChatPaneWebview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test_server::Options options;
    options.plain = true;
    options.seed.history = 200;
    server_.emplace(options);
    world_ = server_->world();
    save_signed_in(dir_.path(), *server_, world_.long_channel_id);
    app_.emplace(1200, 800);
    ASSERT_TRUE(app_->ready());
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  std::optional<test_server::TestServer> server_;
  test_server::World world_;
  std::optional<AppWindow> app_;
};

TEST_F(ChatPaneWebview, ComposerScriptAndAChannelOfTwoHundredMessages) {
  ASSERT_TRUE(
      page_wait_for("return (() => {" + std::string(kListed) +
                        "})() >= 50 &&"
                        " document.querySelectorAll('.chat-messages .message').length >= 10 &&"
                        " !!document.querySelector('#chat-input[data-attached]') && !!window.kestruneChat;",
                    60s))
      << page_eval("return document.querySelector('.chat-pane')?.outerHTML.slice(0, 400) ?? 'no pane';")
             .dump();

  // Typing a known custom emoji name turns it into its image; the text keeps the name.
  ASSERT_FALSE(world_.emojis.empty());
  const std::string name = world_.emojis.front().name;
  const std::string typed = "hi :" + name + ":";
  ASSERT_TRUE(
      page_wait_for("const e = document.getElementById('chat-input'); e.focus();"
                    "document.execCommand('insertText', false, " +
                    ui::js_literal(typed) +
                    ");"
                    "return true;"));
  EXPECT_TRUE(page_wait_for("return !!document.querySelector('#chat-input img.custom-emoji');"));
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json(typed));
  // The caret stays after the image: typing goes on behind it.
  page_eval("document.execCommand('insertText', false, '!'); return true;");
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json(typed + "!"));

  // Caret offsets count UTF-16 units: 3 lands after the emoji of "a😀b".
  page_eval(
      "kestruneChat.render('a\\u{1F600}b', 3, true, null); document.execCommand('insertText', false, 'X');"
      "return true;");
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json("a\U0001F600Xb"));
  // An offset inside the pair lands after the whole emoji, never between its halves.
  page_eval(
      "kestruneChat.render('\\u{1F600}', 1, true, null); document.execCommand('insertText', false, 'Y');"
      "return true;");
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json("\U0001F600Y"));
  // A stale render (the composer changed since) is refused.
  EXPECT_EQ(page_eval("return kestruneChat.render('zzz', null, false, 'something else');"), ui::Json(false));
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json("\U0001F600Y"));

  // The picker inserts where the caret stood last in the box, counted in
  // UTF-16 units with an image as its name, after the box lost its focus and
  // even once it was rebuilt without it.
  {
    const std::string code = ":" + name + ":";
    struct Case {
      const char* what;
      std::string setup;  // leaves the caret somewhere in the box
      std::string after;  // runs once the box lost its focus
      std::string want;   // the text once "Z" is inserted
    };
    const std::vector<Case> cases = {
        {"caret put in the middle", "kestruneChat.render('abcdef', 2, true, null);", "", "abZcdef"},
        {"caret moved by the selection alone",
         "kestruneChat.render('abcdef', null, true, null);"
         " getSelection().collapse(document.getElementById('chat-input').firstChild, 4);",
         "", "abcdZef"},
        {"caret after an image",
         "kestruneChat.render(" + ui::js_literal(code + "b") + ", " + std::to_string(code.size()) +
             ", true, null);",
         "", code + "Zb"},
        {"box rebuilt while unfocused", "kestruneChat.render('abcdef', 3, true, null);",
         "kestruneChat.render('abcdef!', null, false, null);", "abcZdef!"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      page_eval(c.setup + " return true;");
      // The selection's change is told later, and a person takes longer
      // than that to reach the picker.
      ASSERT_TRUE(page_wait_for("return kestruneChat.caret === " + std::to_string(c.want.find('Z')) + ";"));
      page_eval("document.getElementById('chat-input').blur();" + c.after + " return true;");
      rt::run_ui_until([] { return false; }, 100ms);
      page_eval("kestruneChat.insertAtCaret('Z'); return true;");
      EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json(c.want));
    }
    // A caret the page put there itself holds even when the focus leaves
    // before the selection's change has been told.
    page_eval(
        "kestruneChat.render('abcdef', 3, true, null); document.getElementById('chat-input').blur();"
        " kestruneChat.render('abcdef!', null, false, null); kestruneChat.insertAtCaret('Z'); return true;");
    EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json("abcZdef!"));
  }
  // A shortcode typed key by key becomes its emoji where the caret is, at the
  // end of the text or inside it.
  for (const auto& [setup, want] : std::vector<std::pair<std::string, std::string>>{
           {"kestruneChat.render('hi ', null, true, null);", "hi \U0001F604"},
           {"kestruneChat.render('ab', 1, true, null);", "a\U0001F604b"}}) {
    SCOPED_TRACE(want);
    page_eval(setup +
              " for (const k of ':smile:') document.execCommand('insertText', false, k); return true;");
    EXPECT_TRUE(page_wait_for("return kestruneChat.text() === " + ui::js_literal(want) + ";"))
        << page_eval("return kestruneChat.text();").dump();
  }

  // Suggestions: "@" and the start of a member's name lists members; Enter completes.
  page_eval("kestruneChat.render('', null, true, null); return true;");
  const std::string member = world_.users.back().username;
  const std::string start = member.substr(0, 2);
  page_eval("document.execCommand('insertText', false, " + ui::js_literal("hey @" + start) +
            "); return true;");
  EXPECT_TRUE(page_wait_for("return !!document.querySelector('.mention-popup .mention-option');"));
  page_eval(
      "document.getElementById('chat-input').dispatchEvent(new KeyboardEvent('keydown',"
      " {key: 'Enter', bubbles: true, cancelable: true})); return true;");
  EXPECT_TRUE(
      page_wait_for("return kestruneChat.text().startsWith('hey @') && kestruneChat.text().endsWith(' ') &&"
                    " !document.querySelector('.mention-popup');"))
      << page_eval("return kestruneChat.text();").dump();

  // Pasting formatted text inserts it as plain text.
  page_eval(
      "kestruneChat.render('', null, true, null);"
      "const dt = new DataTransfer(); dt.setData('text/html', '<b>bold</b> <img src=x>');"
      "dt.setData('text/plain', 'bold <b>tag</b>');"
      "document.getElementById('chat-input').dispatchEvent(new ClipboardEvent('paste',"
      " {clipboardData: dt, bubbles: true, cancelable: true})); return true;");
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json("bold <b>tag</b>"));
  EXPECT_EQ(page_eval("return document.querySelectorAll('#chat-input b, #chat-input img').length;"),
            ui::Json(0));

  // Shift+Enter breaks the line; Enter sends, and the message comes back through the server's push.
  const std::string words = "webview says hello";
  page_eval("kestruneChat.render(" + ui::js_literal(words) +
            ", null, true, null);"
            "document.getElementById('chat-input').dispatchEvent(new KeyboardEvent('keydown',"
            " {key: 'Enter', shiftKey: true, bubbles: true, cancelable: true}));"
            "document.execCommand('insertText', false, 'line two'); return true;");
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json(words + "\nline two"));
  page_eval(
      "document.getElementById('chat-input').dispatchEvent(new KeyboardEvent('keydown',"
      " {key: 'Enter', bubbles: true, cancelable: true})); return true;");
  EXPECT_TRUE(
      page_wait_for("return [...document.querySelectorAll('.message-content')].some(e =>"
                    " e.textContent.includes(" +
                        ui::js_literal(words) + "));",
                    30s));
  EXPECT_EQ(page_eval("return kestruneChat.text();"), ui::Json(""));
  EXPECT_EQ(page_eval("return document.getElementById('chat-input').childNodes.length;"), ui::Json(0))
      << "an empty composer is truly empty, so its placeholder shows";

  // Enter sends what the box held at the key: a text put there without an
  // input report (so the native side never heard of it), while what is typed
  // right after the key, before the page runs what the key asked for, stays.
  const std::string raced = "sent as the key came";
  page_eval("kestruneChat.render(" + ui::js_literal(raced) +
            ", null, true, null);"
            "document.getElementById('chat-input').dispatchEvent(new KeyboardEvent('keydown',"
            " {key: 'Enter', bubbles: true, cancelable: true}));"
            "document.execCommand('insertText', false, ' and after'); return true;");
  EXPECT_TRUE(
      page_wait_for("return [...document.querySelectorAll('.message-content')].some(e =>"
                    " e.textContent === " +
                        ui::js_literal(raced) + ") && kestruneChat.text() === ' and after';",
                    30s))
      << page_eval("return kestruneChat.text();").dump();
  EXPECT_EQ(page_eval("return [...document.querySelectorAll('.message-content')].filter(e =>"
                      " e.textContent.includes('and after')).length;"),
            ui::Json(0));
  // The page object has every function its table names (it checks when made).
  EXPECT_EQ(page_eval("try { kestrunePageProtocol.verify(kestrunePageProtocol.PageApi.chat, kestruneChat);"
                      " return 'matches'; } catch (e) { return e.message; }"),
            ui::Json("matches"));
  page_eval("kestruneChat.render('', null, false, null); return true;");

  // Scroll to the top of what is loaded: an older page comes in front.
  const auto before = page_eval(kListed);
  page_eval("document.getElementById('chat-messages').scrollTop = 0; return true;");
  EXPECT_TRUE(page_wait_for("return (() => {" + std::string(kListed) + "})() > " + before.dump() + ";"));
  page_eval("const l = document.getElementById('chat-messages'); l.scrollTop = l.scrollHeight; return true;");

  auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "chat_pane.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

// What the composer tells the native side as it is typed into: plain typing
// once at the start of a run and then what the box holds a moment later, not
// a message a key; the edits the native side looks at (a name begun, a box
// emptied or filled, one that undoes those) at once.
TEST_F(ChatPaneWebview, ComposerTellsPlainTypingOnceARunAndWhatItActsOnAtOnce) {
  ASSERT_TRUE(page_wait_for(
      "return !!document.querySelector('#chat-input[data-attached]') && !!window.kestruneChat;", 60s));
  // Every report the native side gets, by its text, in order.
  page_eval(
      "const sink = kestruneChat.sink; window.told = [];"
      " kestruneChat.sink = (m) => { told.push(m.text); sink(m); };"
      " document.getElementById('chat-input').focus(); return true;");
  // Types `keys` one key at a time; `then` reads what was told.
  const auto type = [](std::string_view keys, std::string_view then = "told.at(-1)") {
    return page_eval("for (const k of " + ui::js_literal(keys) +
                     ") document.execCommand('insertText', false, k); return " + std::string(then) + ";");
  };

  // Ten keys, one report: the first key's; the rest come once, after the wait.
  EXPECT_EQ(type("hello ther", "told"), ui::Json::array({"h"}));
  EXPECT_TRUE(page_wait_for("return told.length === 2 && told[1] === 'hello ther';", 5s))
      << page_eval("return told;").dump();

  // Each edit here is told with its key, though a report went just before.
  struct Case {
    const char* what;
    const char* keys;
    const char* told;
  };
  for (const Case& c :
       {Case{"a mention begun", " @", "hello ther @"}, Case{"its name typed on", "b", "hello ther @b"},
        Case{"the name left with a space", " ", "hello ther @b "},
        Case{"an emoji name begun", ":", "hello ther @b :"}, Case{"and typed on", "sm", "hello ther @b :sm"},
        Case{"the emoji name left", " ", "hello ther @b :sm "}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(type(c.keys), ui::Json(c.told));
  }
  // Plain typing waits again; the box emptied, and filled, are told at once.
  EXPECT_EQ(type("ok"), ui::Json("hello ther @b :sm "));
  EXPECT_EQ(
      page_eval("document.execCommand('selectAll'); document.execCommand('delete'); return told.at(-1);"),
      ui::Json(""));
  EXPECT_EQ(type("x"), ui::Json("x"));
  // Keys typed within the wait are told when the focus leaves, not later.
  const int before = type("yz", "told.length").get<int>();
  EXPECT_EQ(page_eval("document.getElementById('chat-input').blur(); return [told.length, told.at(-1)];"),
            ui::Json::array({before + 1, "xyz"}));
}

// The composer hears the caret move only while it has the focus: a key
// reads the selection once for its edit and once for the caret's new place,
// a selection made elsewhere in the page runs none of its script, and the
// caret it had still holds once the focus left.
TEST_F(ChatPaneWebview, TheComposerHearsTheCaretOnlyWhileFocused) {
  ASSERT_TRUE(page_wait_for(
      "return !!document.querySelector('#chat-input[data-attached]') && !!window.kestruneChat &&"
      " document.querySelectorAll('.chat-messages .message').length >= 2;",
      60s));
  const ui::Json r = page_eval(R"(
      const tasks = () => new Promise((done) => setTimeout(() => setTimeout(done)));
      const box = document.getElementById('chat-input');
      kestruneChat.render('', null, true, null);
      await tasks();
      const original = window.getSelection, selection = () => original.call(window);
      let reads = 0;
      window.getSelection = function () { ++reads; return original.call(this); };
      const out = {};
      for (const k of 'hello') { document.execCommand('insertText', false, k); await tasks(); }
      out.keys = reads;
      selection().collapse(box.firstChild, 3);
      await tasks();
      box.blur();
      await tasks();
      reads = 0;
      const message = document.querySelectorAll('.chat-messages .message')[1];
      for (let i = 0; i < 3; ++i) { selection().selectAllChildren(message); await tasks(); selection().removeAllRanges(); await tasks(); }
      out.elsewhere = reads;
      window.getSelection = original;
      kestruneChat.insertAtCaret('Z');
      out.text = kestruneChat.text();
      return out;)");
  EXPECT_LE(r["keys"].get<int>(), 10) << "twice a key: its edit and its caret";
  EXPECT_LE(r["elsewhere"].get<int>(), 1) << "a selection elsewhere in the page, the first told";
  EXPECT_EQ(r["text"], "helZlo") << "the caret the box had when the focus left";
}

// How far the list stands from its very end, how far the newest row reaches
// below the list's view, and which row shows at the middle of the view and
// where, once two frames have been drawn (a frame's resize observers run
// after its animation callbacks).
constexpr const char* kBottom =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done))));"
    "const l = document.getElementById('chat-messages');"
    "const rows = l.querySelectorAll('.message'); const last = rows[rows.length - 1];"
    "const box = l.getBoundingClientRect();"
    "const mid = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / "
    "2)?.closest('.message');"
    "return { gap: l.scrollHeight - l.scrollTop - l.clientHeight,"
    " below: last.getBoundingClientRect().bottom - (box.top + l.clientTop + l.clientHeight),"
    " shown: mid ? mid.id + ' at ' + Math.round(mid.getBoundingClientRect().top) : '' };";

// A row that grows after it was laid out, as a link preview, a decoded image
// or a reaction bar makes it: a block of `px` pixels in the newest message.
std::string grow_newest(int px) {
  return "const rows = document.querySelectorAll('.chat-messages .message');"
         " const b = document.createElement('div'); b.className = 'grown-block'; b.style.height = '" +
         std::to_string(px) +
         "px';"
         " rows[rows.length - 1].querySelector('.message-body').appendChild(b); return true;";
}

TEST_F(ChatPaneWebview, TheListSettlesAtItsVeryEndAndHoldsItWhileRowsGrow) {
  ASSERT_TRUE(
      page_wait_for("return document.querySelectorAll('.chat-messages .message').length >= 10 &&"
                    " !!document.querySelector('#chat-input[data-attached]');",
                    60s));
  const auto at_end = [](const ui::Json& m) {
    return m.is_object() && m["gap"].get<double>() <= 1 && m["below"].get<double>() <= 1;
  };
  // The page measures between frames, where an image that has just come in
  // can have moved the rows before the frame that holds the list: the hold
  // shows in the next frames.
  const auto reaches_end = [&](std::chrono::milliseconds limit) {
    return rt::run_ui_until([&] { return at_end(page_eval(kBottom)); }, limit);
  };
  // Opened: at the very end, the list's bottom padding in view below the
  // newest row, also once the rows' images have come in.
  ASSERT_TRUE(reaches_end(10s)) << page_eval(kBottom).dump();
  ASSERT_TRUE(page_wait_for(
      "return [...document.querySelectorAll('.chat-messages img')].every((i) => i.complete);", 10s));
  ASSERT_TRUE(reaches_end(2s)) << page_eval(kBottom).dump();

  // The page brings the newest row into view at the list's edge (as a jump
  // to it does), which leaves the bottom padding out: held, the list goes
  // back to its very end.
  page_eval(
      "const rows = document.querySelectorAll('.chat-messages .message');"
      " rows[rows.length - 1].scrollIntoView({block: 'end'}); return true;");
  EXPECT_TRUE(reaches_end(2s)) << page_eval(kBottom).dump();

  // The newest row grows under a list at its end: the list stays there.
  page_eval(grow_newest(120));
  EXPECT_TRUE(reaches_end(2s)) << "a row that grew pushed the newest message out of view: "
                               << page_eval(kBottom).dump();
  // And shrinks again.
  page_eval("document.querySelector('.grown-block').remove(); return true;");
  EXPECT_TRUE(reaches_end(2s)) << page_eval(kBottom).dump();

  // The reader turned the wheel up: a row growing does not take them back down.
  page_eval(
      "const l = document.getElementById('chat-messages');"
      " l.dispatchEvent(new WheelEvent('wheel', {deltaY: -400, bubbles: true})); l.scrollTop -= 400; return "
      "true;");
  const auto up = page_eval(kBottom);
  ASSERT_TRUE(up.is_object());
  page_eval(grow_newest(120));
  const auto m = page_eval(kBottom);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["shown"], up["shown"]) << "the list moved under the reader";
  // A message arriving meanwhile does not pull them back either.
  page_eval(ui::page_api::message_list_follow() + "; return true;");
  EXPECT_EQ(page_eval(kBottom)["shown"], up["shown"]);

  // Back at the end, the hold is there again.
  page_eval(
      "const l = document.getElementById('chat-messages');"
      " l.dispatchEvent(new WheelEvent('wheel', {deltaY: 4000, bubbles: true})); l.scrollTop = "
      "l.scrollHeight;"
      " return true;");
  page_eval("document.querySelector('.grown-block').remove(); return true;");
  page_eval(grow_newest(60));
  EXPECT_TRUE(reaches_end(2s)) << page_eval(kBottom).dump();

  // At its end the hold writes no scroll position: a message followed there
  // has nothing to move.
  page_eval(
      "const l = document.getElementById('chat-messages');"
      " const d = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop'); window.__writes = 0;"
      " Object.defineProperty(l, 'scrollTop', {configurable: true, get() { return d.get.call(this); },"
      " set(v) { window.__writes++; d.set.call(this, v); }}); return true;");
  page_eval(ui::page_api::message_list_follow() + "; return true;");
  EXPECT_TRUE(at_end(page_eval(kBottom))) << page_eval(kBottom).dump();
  EXPECT_EQ(page_eval("return window.__writes;"), ui::Json(0));
}

}  // namespace
}  // namespace kestrune::testing
