// A signed-in member in #general: reading history, writing, replying,
// reacting, editing and deleting, mentions and shortcodes, pins and search,
// a member's card and the own status.
#include <optional>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

// Drives the running program with mouse and keyboard input through desktop() and click helpers,
// then judges the outcome by scripts evaluated in its page and by where elements sit in the
// window. The tests share one chat server, so messages sent by one stay in the channel for the
// next. Each test starts with in_general(), which brings the channel up if it is not already the
// active one. Input is queued rather than awaited, so a step that depends on an earlier one first
// waits for its effect to show in the page. The strings here are script fragments that the helpers
// below splice into larger scripts.
constexpr const char* kMessages = ".chat-messages .message";
// The newest message row, as `m`.
constexpr const char* kLastRow = "const m = [...document.querySelectorAll('.chat-messages .message')].pop();";
// The newest message row's text.
constexpr const char* kLastText =
    "const rows = document.querySelectorAll('.chat-messages .message .message-content');"
    " return rows.length ? rows[rows.length - 1].innerText : '';";

// Everything here is static because the suite-level hooks are static and the server outlives a
// single test. A test must therefore expect rows left by earlier ones, and address "the newest
// message" rather than a fixed position.
class Chat : public JourneyTest {
 protected:
  // The server has to exist before signed_in_before() is given its address, hence emplace first.
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true, .keep_records = true});
    signed_in_before("first", {&*server_});
  }
  // Reverse order of the setup: the base class's teardown runs while the server still exists, and
  // only then is the server destroyed.
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }

  // The program with #general open and its newest messages shown.
  static Program& in_general() {
    // When the active channel button already contains "general" the rest is skipped. A page call
    // that fails does not equal Json(true), so it takes the long way as well. The checks below are
    // EXPECT and not ASSERT because a fatal assertion can only be used in a function returning
    // void, and this one returns the program.
    Program& a = app();
    if (a.page("return (document.querySelector('.channel-btn.active')?.textContent ?? "
               "'').includes('general');") == Json(true))
      return a;
    EXPECT_TRUE(a.wait_ready()) << a.output();
    EXPECT_TRUE(a.click_text(".channel-btn", "general")) << a.last_error();
    EXPECT_TRUE(a.wait_until(
        std::string("return document.querySelectorAll('") + kMessages + "').length >= 10;", 30s));
    // A person reads the rows once the window shows them.
    EXPECT_TRUE(a.painted(".chat-messages")) << "the window does not show the rows the page holds";
    return a;
  }
  // Gives an empty string both when there is no row and when the script fails, so a caller that
  // needs a real message must check for empty.
  static std::string last_text() {
    auto t = app().page(kLastText);
    return t && t->is_string() ? t->get<std::string>() : std::string();
  }
  // Waits until the newest message reads `text` (with `contains`, holds it).
  static bool last_reads(const std::string& text, bool contains = false) {
    // kLastText is a function body with its own return, so it is wrapped in an immediately called
    // function to yield `t`. last_reads("a reply") waits for t.trim() to equal "a reply"; with
    // `contains` the text may stand anywhere in t. With no rows t is '', which matches no
    // non-empty text.
    return app().wait_until(std::string("const t = (() => {") + kLastText + "})(); return " +
                            (contains ? "t.includes(" + js(text) + ")" : "t.trim() === " + js(text)) + ";");
  }
  // Points at the newest message, so that its hover actions show.
  static void hover_last() {
    // A failed ASSERT leaves only this helper, not the test that called it. The pointer goes 40
    // pixels in from the left edge of the text, at half its height.
    auto row = app().last_rect(".chat-messages .message .message-content");
    ASSERT_TRUE(row) << "no message row";
    desktop().move({row->x + 40, row->centre().y});
  }
  // The click gives the composer the focus that the typed keys go to. Nothing here waits for the
  // message to appear; a caller that needs it follows with last_reads().
  static void send(const std::string& text) {
    ASSERT_TRUE(app().click("#chat-input")) << app().last_error();
    desktop().type(text);
    desktop().key("Return");
  }

  // Optional so that the server is built in SetUpTestSuite() and not during static initialisation.
  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> Chat::server_;

TEST_F(Chat, ReadsHistoryAndJumpsBackToTheLatest) {
  step("general");
  Program& a = in_general();
  // Kept from before the scrolling, so that the end of the test can tell that the jump led back to
  // this same message.
  const std::string newest = last_text();
  ASSERT_FALSE(newest.empty());
  const auto list = a.rect(".chat-messages");
  ASSERT_TRUE(list);
  const std::string top_text =
      "return document.querySelector('.chat-messages .message .message-content')?.innerText ?? '';";
  // The first row in the page, not the first visible one, is compared: its text changes when older
  // rows are put in front of it. Each of the three rounds takes the current first text as its new
  // starting point and allows up to 40 wheel turns.
  for (int page = 1; page <= 3; ++page) {
    step("history page " + std::to_string(page));
    const auto before = a.page(top_text);
    // A person turns the wheel until older messages come in.
    bool older = false;
    for (int turn = 0; turn < 40 && !older; ++turn) {
      desktop().wheel(list->centre(), -10);
      older = a.page(top_text) != before;
    }
    EXPECT_TRUE(older) << "no older messages after scrolling up on page " << page;
  }
  step("scrolled up");
  ASSERT_TRUE(a.rect(".jump-to-latest-btn")) << "no Jump to Latest";
  EXPECT_TRUE(a.rect(".jump-to-latest-btn")->inside(*a.window_rect()));
  ASSERT_TRUE(a.click(".jump-to-latest-btn"));
  step("jumped");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.jump-to-latest-btn');"));
  EXPECT_TRUE(last_reads(newest));
  const auto last = a.last_rect(".chat-messages .message");
  ASSERT_TRUE(last);
  // `list` was measured before the scrolling; it is the frame the rows move in, so it still serves
  // as the visible area.
  EXPECT_TRUE(last->inside(*list)) << "the newest message is not in view: " << describe(*last);
}

TEST_F(Chat, SendsRepliesAndReacts) {
  Program& a = in_general();
  step("type two lines");
  ASSERT_TRUE(a.click("#chat-input"));
  desktop().type("hello from a journey");
  // Shift+Return breaks the line inside the composer, while the plain Return further down sends.
  // The row must then read as both lines joined by a newline.
  desktop().key("shift+Return");
  desktop().type("and a second line");
  EXPECT_TRUE(a.wait_until("return document.querySelector('#chat-input').innerText.includes('second line');"))
      << "the composer shows: " << a.text("#chat-input");
  desktop().key("Return");
  step("sent");
  EXPECT_TRUE(last_reads("hello from a journey\nand a second line"));
  EXPECT_TRUE(a.wait_until("return document.querySelector('#chat-input').innerText.trim() === '';"));

  step("reply");
  hover_last();
  ASSERT_TRUE(a.click_last(".chat-messages .message .message-reply-btn")) << "no Reply on hover";
  // Keys and clicks reach the page in separate queues: on a busy machine the
  // typing could overtake the click and send a plain message.
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.reply-bar');")) << "Reply opened no reply bar";
  desktop().type("a reply");
  desktop().key("Return");
  // The exact comparison covers only the row's .message-content, so the quoted message must not be
  // part of that text; the quote is looked for separately in the whole row.
  EXPECT_TRUE(last_reads("a reply"));
  EXPECT_TRUE(
      a.wait_until(std::string(kLastRow) + " return !!m && !!m.querySelector('.message-reply-quote');"))
      << "the reply shows no quote";

  step("react");
  // The newest row is now the reply, so the pointer has to move to it before its own hover actions
  // can be clicked.
  hover_last();
  ASSERT_TRUE(a.click_last(".chat-messages .message .reaction-add-btn.floating"))
      << "no Add Reaction on hover";
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.emoji-picker .emoji-btn');"))
      << "no emoji picker";
  EXPECT_TRUE(a.rect(".emoji-picker")->inside(*a.window_rect()));
  // Its picture once it has come to rest on the screen.
  EXPECT_TRUE(a.settled_rect(".emoji-picker") && a.painted(".emoji-picker .emoji-btn"));
  shot("SendsRepliesAndReacts-emoji_picker");
  ASSERT_TRUE(a.click(".emoji-picker .emoji-btn"));
  step("reacted");
  EXPECT_TRUE(a.wait_until(std::string(kLastRow) + " return !!m && !!m.querySelector('.reaction-chip');"))
      << "no reaction on the message";

  step("a draft left for another channel");
  ASSERT_TRUE(a.click("#chat-input"));
  desktop().type("a draft");
  ASSERT_TRUE(a.wait_until("return document.querySelector('#chat-input').innerText.includes('a draft');"));
  ASSERT_TRUE(a.click_text(".channel-btn", "random"));
  // The composer the click took the focus from keeps no caret: one left
  // there goes on blinking, a repaint every blink while nobody types.
  EXPECT_TRUE(a.wait_until(
      "return document.activeElement?.id !== 'chat-input' && getSelection().type !== 'Caret';", 3s))
      << "after a click on a channel the focus is on "
      << a.page("return document.activeElement?.className ?? '';")->dump() << " and the selection is a "
      << a.page("return getSelection().type;")->dump();
  in_general();
  // Whatever the composer holds on return is cleared, because later tests type into the same
  // composer and the next one needs it empty for the Up key.
  ASSERT_TRUE(a.click("#chat-input"));
  desktop().key("ctrl+a");
  desktop().key("BackSpace");
  EXPECT_TRUE(a.wait_until("return document.querySelector('#chat-input').innerText.trim() === '';"));
}

TEST_F(Chat, EditsWithUpArrowAndTheMenuThenDeletes) {
  Program& a = in_general();
  send("words to change");
  // The message must be in the list before Up is pressed, since that key is expected to open this
  // very message for editing.
  ASSERT_TRUE(last_reads("words to change"));
  step("up arrow");
  desktop().key("Up");
  ASSERT_TRUE(a.rect("#chat-edit-input")) << "Up in the empty composer opens no edit box";
  // Selects the old text so that typing replaces it; otherwise the new words would be added to
  // "words to change".
  desktop().key("ctrl+a");
  desktop().type("changed by arrow");
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('#chat-edit-input')?.value === 'changed by arrow';", 5s))
      << "the edit box shows: "
      << a.page("return document.querySelector('#chat-edit-input')?.value;")->dump();
  desktop().key("Return");
  step("saved by arrow");
  // The row follows the previous one of the same author, so it has no header and no "(edited)" tag.
  EXPECT_TRUE(last_reads("changed by arrow", true));

  step("edit from the menu");
  const auto row = a.last_rect(".chat-messages .message .message-content");
  ASSERT_TRUE(row);
  // Button 3 is the right mouse button, which opens the message's context menu.
  desktop().click(row->centre(), 3);
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "Edit Message")) << "no Edit Message in the menu";
  ASSERT_TRUE(a.rect("#chat-edit-input"));
  desktop().key("ctrl+a");
  desktop().type("changed by menu");
  desktop().key("Return");
  EXPECT_TRUE(last_reads("changed by menu", true));

  step("delete");
  // Measured afresh, because the row was replaced by an edit box and drawn again since `row` was
  // taken.
  desktop().click(a.last_rect(".chat-messages .message .message-content")->centre(), 3);
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "Delete Message"))
      << "no Delete Message in the menu";
  step("deleted");
  // Once the row is gone the newest text is that of the message before it, or '' if none is left,
  // so the check is for the absence of the deleted words.
  EXPECT_TRUE(a.wait_until("const t = (() => {" + std::string(kLastText) +
                           "})(); return !t.includes('changed by menu');"))
      << "the deleted message still shows";
}

TEST_F(Chat, MentionsAndShortcodes) {
  Program& a = in_general();
  step("mention popup");
  ASSERT_TRUE(a.click("#chat-input"));
  desktop().type("hi @ad");
  ASSERT_TRUE(a.rect(".mention-popup .mention-option")) << "no mention popup";
  EXPECT_TRUE(a.rect(".mention-popup")->inside(*a.window_rect()));
  desktop().key("Tab");
  step("mention picked");
  // Typing goes on only after the popup has closed, so that the following keys reach the composer
  // and not the list of names.
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.mention-popup');"));
  desktop().type(" look :thumbsup: ");
  desktop().key("Return");
  step("sent");
  // A .mention element shows that the name was sent as a mention and not as plain text, and the
  // missing ":thumbsup:" that the shortcode was replaced.
  EXPECT_TRUE(
      a.wait_until(std::string(kLastRow) +
                   " return !!m && !!m.querySelector('.mention') && !m.innerText.includes(':thumbsup:');"))
      << "the message shows: " << last_text();
}

TEST_F(Chat, PinsAndSearchOpenInsideTheWindow) {
  Program& a = in_general();
  step("pins");
  const auto window = *a.window_rect();
  ASSERT_TRUE(a.open_panel(".chat-header .header-btn[title='Pinned messages']", ".search-panel"))
      << "no pins panel shows inside the window; in the page: "
      << (a.rect(".search-panel", {}, 1s) ? describe(*a.rect(".search-panel")) : std::string("none"));
  EXPECT_TRUE(a.rect(".search-panel .search-result"));
  step("search");
  // Pins and search results use the same .search-panel and .search-result classes, so a pins panel
  // left open could pass for search results below.
  desktop().key("Escape");
  ASSERT_TRUE(a.click(".chat-search-toggle"));
  // A person looks for the caret before typing.
  ASSERT_TRUE(a.wait_until("return document.activeElement?.matches('.chat-search-input') ?? false;"))
      << "the search field takes no focus";
  desktop().type("the");
  desktop().key("Return");
  ASSERT_TRUE(a.rect(".search-panel .search-result")) << "no search results";
  EXPECT_TRUE(a.rect(".search-panel")->inside(window));
  step("closed");
  desktop().key("Escape");
}

TEST_F(Chat, MemberCardAndOwnStatus) {
  Program& a = in_general();
  step("member card");
  ASSERT_TRUE(a.click_text(".user-entry", "ada")) << "no ada in the member list";
  ASSERT_TRUE(a.rect(".user-popover .profile-card-name")) << "no member card";
  // Looks for "ada" within the name, so other text on that line of the card does not matter.
  EXPECT_NE(a.text(".user-popover .profile-card-name").find("ada"), std::string::npos);
  EXPECT_TRUE(a.rect(".user-popover")->inside(*a.window_rect()));
  desktop().key("Escape");
  step("status popover");
  // The child selector limits the click to the card directly under the sidebar, the user's own.
  ASSERT_TRUE(a.click(".sidebar > .user-card .user-card-avatar")) << "no own user panel";
  ASSERT_TRUE(a.rect(".status-popover .status-option", "Busy")) << "no status popover";
  EXPECT_TRUE(a.rect(".status-popover")->inside(*a.window_rect()));
  ASSERT_TRUE(a.click_text(".status-popover .status-option", "Busy"));
  step("busy");
  // Waits for the card itself to change: picking the option only starts the change, and the
  // popover closing would not prove it.
  EXPECT_TRUE(a.wait_until("return !!document.querySelector('.sidebar > .user-card .status-glow.busy');"))
      << "the own status does not show Busy";
}

}  // namespace
}  // namespace kestrune::testing::journey
