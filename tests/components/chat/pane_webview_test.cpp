// The chat pane in the real window against the seeded test server, with a
// channel of 200 messages open: the composer page script in the web view
// (typing, custom emoji images, caret moves over emoji in UTF-16 units,
// suggestions, paste, Shift+Enter and Enter) and a screenshot of the channel
// (chat_pane.png in the build tree).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/app.hpp"
#include "app/window_config.hpp"
#include "rt/runtime.hpp"
#include "support/page_script.hpp"
#include "support/seeded_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/x_windows.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "ui/window.hpp"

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

// Waits until `script` answers true.
TEST(ChatPaneWebview, ComposerScriptAndAChannelOfTwoHundredMessages) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::Options options;
  options.plain = true;
  options.seed.history = 200;
  test_server::TestServer server(options);
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  const auto world = server.world();
  const std::string me = server.user_id("tester");
  std::ofstream(dir / "servers.json")
      << R"([{"address":")" << server.address() << R"(","auth":{"token":")" << server.token_for(me)
      << R"(","user_id":")" << me << R"(","username":"tester","role":"admin"},"last_channel":")"
      << world.long_channel_id << R"("}])";

  AppWindow app(1200, 800);
  ASSERT_TRUE(app.ready());

  ASSERT_TRUE(
      page_wait_for("return (() => {" + std::string(kListed) +
                        "})() >= 50 &&"
                        " document.querySelectorAll('.chat-messages .message').length >= 10 &&"
                        " !!document.querySelector('#chat-input[data-attached]') && !!window.kestruneChat;",
                    60s))
      << page_eval("return document.querySelector('.chat-pane')?.outerHTML.slice(0, 400) ?? 'no pane';")
             .dump();

  // Typing a known custom emoji name turns it into its image; the text keeps the name.
  ASSERT_FALSE(world.emojis.empty());
  const std::string name = world.emojis.front().name;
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

  // Suggestions: "@" and the start of a member's name lists members; Enter completes.
  page_eval("kestruneChat.render('', null, true, null); return true;");
  const std::string member = world.users.back().username;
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

  // Scroll to the top of what is loaded: an older page comes in front.
  const auto before = page_eval(kListed);
  page_eval("document.getElementById('chat-messages').scrollTop = 0; return true;");
  EXPECT_TRUE(page_wait_for("return (() => {" + std::string(kListed) + "})() > " + before.dump() + ";"));
  page_eval("const l = document.getElementById('chat-messages'); l.scrollTop = l.scrollHeight; return true;");

  auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "chat_pane.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

}  // namespace
}  // namespace kestrune::testing
