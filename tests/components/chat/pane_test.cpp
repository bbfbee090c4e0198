// The chat pane against the fake chat server: the frame, sending and the
// composer's keys, the input loop's typing notices, paging, live messages,
// reactions, edits, deletes, the message menu and uploads.
#include "chat_fixture.hpp"

#include "api/media_proxy.hpp"
#include "components/chat/composer.hpp"
#include "components/common/window_controls.hpp"
#include "events/route.hpp"
#include "support/event_frames.hpp"
#include "support/held_reply.hpp"
#include "support/media_target.hpp"
#include "support/multipart.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ui::by_class;
using ui::by_id;
using ui::by_tag;
using ui::by_text;
using ui::EventKind;

// The pane is mounted before sign_in(), so the first checks see it with neither a server nor a
// channel. The states are then stepped through one signal at a time, with settle() after each
// change, because the page shows a change only once the pending renders have run.
TEST_F(ChatTest, FrameShowsLoadingEmptyAndChannelStates) {
  mount();
  EXPECT_TRUE(shows("skeleton-messages")) << "no channel and nothing loaded yet";
  EXPECT_EQ(dom_.attr(composer(), "data-placeholder"), "Select a channel") << "no channel to message";
  // With no channel open, this flag alone decides between the skeleton and the hint: false still
  // means loading, true means there is nothing to show until a channel is picked.
  s()->server.server_data_loaded.set(true);
  settle();
  EXPECT_EQ(text_of("empty-hint"), "Select a channel to start chatting.");

  sign_in();
  // The skeleton depends on whether this value names the open channel, c1. While it says "other",
  // an empty message list means "not arrived"; once it says "c1", the same empty list means the
  // channel really has no messages.
  s()->chat.pending_read_channel.set("other");
  settle();
  EXPECT_TRUE(shows("skeleton-messages")) << "the open channel's messages have not arrived";
  s()->chat.pending_read_channel.set("c1");
  settle();
  EXPECT_EQ(text_of("empty-hint"), "No messages yet. Say something!");
  EXPECT_EQ(text_of("chat-header-name"), "#general");
  // The header gives the name an element of its own and shows it bare, but here it stands inside a
  // sentence, so it is wrapped in U+2068 and U+2069.
  EXPECT_EQ(dom_.attr(composer(), "data-placeholder"), "Message #\u2068general\u2069");
  EXPECT_FALSE(shows("scroll-top-hint")) << "never on an empty list";
  EXPECT_EQ(dom_.attr(dom_.get(by_id("chat-messages")), "style"), "--chat-scale: 1; --group-spacing: 4px;");
  // 1.25 is exact in binary, so the float prints as "1.25" with no trailing digits, and the whole
  // style string can be compared.
  s()->prefs.chat_scale.set(1.25f);
  s()->prefs.group_spacing.set(12);
  settle();
  EXPECT_EQ(dom_.attr(dom_.get(by_id("chat-messages")), "style"),
            "--chat-scale: 1.25; --group-spacing: 12px;");

  // The button is off until the preference is set, and it appears without a remount, so the
  // composer has to follow the preference signal.
  EXPECT_FALSE(shows("send-btn"));
  s()->prefs.show_send_button.set(true);
  settle();
  EXPECT_TRUE(shows("send-btn"));
}

// Two names at most are spelled out and the rest are counted. Plain text order compares bytes, so
// capitals come first: "Bea" (B is 0x42) stands before "ann" (a is 0x61), followed by "cy" and
// "dan".
TEST_F(ChatTest, TypingLineNamesMembersInPlainTextOrder) {
  sign_in();
  s()->members.online_users.set({user("d", "dan"), user("b", "Bea"), user("a", "ann"), user("c", "cy")});
  mount();
  // Replaces the whole typing map with the given ids in c1 and returns the line shown. A missing
  // indicator comes back as an empty string, so "nobody types" is compared like any other line.
  auto typing = [&](std::vector<std::string> ids) {
    std::map<std::string, std::uint64_t> marks;
    for (auto& id : ids) marks[id] = 1;
    s()->chat.typing_users.set({{"c1", marks}});
    settle();
    return shows("typing-indicator") ? text_of("typing-indicator") : "";
  };
  EXPECT_EQ(typing({"a"}), "\u2068ann\u2069 is typing\u2026");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("typing-indicator")), "role"), "status")
      << "a live region: a screen reader says who types";
  EXPECT_EQ(typing({"a", "ghost"}), "\u2068ann\u2069 is typing\u2026")
      << "a typist who is not a member is not counted";
  // The marks are keyed by id, and id "a" (ann) sorts before "b" (Bea). Bea coming first shows
  // that the order is taken from the names, not from the map.
  EXPECT_EQ(typing({"a", "b"}), "\u2068Bea\u2069 and \u2068ann\u2069 are typing\u2026");
  // Four typists sort to Bea, ann, cy, dan: the first two are named, and 4 - 2 = 2 are left as
  // "others".
  EXPECT_EQ(typing({"a", "b", "c", "d"}), "\u2068Bea\u2069, \u2068ann\u2069, and 2 others are typing\u2026");
  EXPECT_EQ(typing({}), "");
}

// Typing marks change every few seconds in a busy channel: each renders one
// component (the typing line), never the message list or its rows.
TEST_F(ChatTest, TypingMarksRenderOneComponentAndNotTheList) {
  sign_in();
  s()->chat.messages.set({msg("m1", "u2", "one"), msg("m2", "u3", "two")});
  mount();
  // The counter runs on from the mount, so the loop below compares its value before and after each
  // change instead of reading it as a total.
  const auto renders = [&] { return dom_.renderer().stats().renders; };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* line;
  };
  // The cases run in order and share state: each starts from the typing map the one before it
  // left. Reordering them changes which lines are expected.
  const Case cases[] = {
      {"a member starts typing",
       [&] {
         s()->chat.typing_users.set({{"c1", {{"u3", 1}}}});
       },
       "\u2068ann\u2069 is typing\u2026"},
      {"a second one",
       [&] {
         s()->chat.typing_users.set({{"c1", {{"u3", 1}, {kBea, 2}}}});
       },
       "\u2068Bea\u2069 and \u2068ann\u2069 are typing\u2026"},
      {"another channel's typing",
       [&] {
         // Only c2 gains a typist, so c1's line keeps its text. The typing line still renders
         // once, because the signal holding all channels' marks has changed.
         s()->chat.typing_users.set({{"c1", {{"u3", 1}, {kBea, 2}}}, {"c2", {{"u4", 3}}}});
       },
       "\u2068Bea\u2069 and \u2068ann\u2069 are typing\u2026"},
      {"typing over", [&] { s()->chat.typing_users.set({}); }, ""},
  };
  for (const auto& c : cases) {
    const auto before = renders();
    c.change();
    settle();
    // Exactly one, not "at most one": zero would mean that the typing line missed the change, and
    // two or more that the list or another component had subscribed to the marks.
    EXPECT_EQ(renders() - before, 1u) << c.what;
    EXPECT_EQ(shows("typing-indicator") ? text_of("typing-indicator") : "", c.line) << c.what;
  }
}

TEST_F(ChatTest, EnterSendsTheTrimmedTextWithTheReplyAndClearsBoth) {
  // The answer carries a complete message with id "n", so that the size check further down means
  // something: the pane must not add a message from the answer, as the server also pushes it as an
  // event.
  server_.route(
      "POST", "/api/v1/channels/c1/messages",
      Reply::json(json::parse(R"({"id":"n","channel_id":"c1","author_id":"me","author_name":"me-name",
                  "content":"hello","created_at":"2024-03-05 10:00:00"})")
                      .dump(),
                  201));
  sign_in();
  s()->chat.messages.set({msg("m1", "u2", "question")});
  mount();
  dom_.click(dom_.get(by_class("message-reply-btn")));
  EXPECT_EQ(text_of("reply-bar"), "Replying to name-u2");
  EXPECT_EQ(scripts_with("window.kestruneChat?.focusEnd();").size(), 1u);
  // The white space on both sides, line break included, has to be gone from the request body,
  // which holds just "hello".
  type("  hello \n");
  dom_.key_down(composer(), "Enter");
  // The reply bar and the box are checked without waiting, before the request is seen at the
  // server: both are cleared by the key press, not by the answer.
  EXPECT_FALSE(shows("reply-bar")) << "the reply bar goes at once";
  EXPECT_EQ(dom_.field_text(composer()), "") << "the box lets go of the text sent";
  ASSERT_TRUE(until([&] { return sent("POST").size() == 1; }));
  // Both sides are parsed, so the order of the keys in the body does not matter. "m1" is the
  // message whose reply button was clicked above.
  EXPECT_EQ(json::parse(sent("POST")[0].body), json::parse(R"({"content":"hello","reply_to_id":"m1"})"));
  EXPECT_EQ(sent("POST")[0].header("authorization"), "Bearer tok");
  settle();
  EXPECT_EQ(s()->chat.messages.peek().size(), 1u) << "the message waits for the server's push";
  EXPECT_FALSE(s()->desktop.notice.peek());

  type(" \n  ");
  dom_.key_down(composer(), "Enter");
  settle();
  // The count stays at 1 from the first send. settle() comes first so that a send started by this
  // Enter has had its chance to go out.
  EXPECT_EQ(sent("POST").size(), 1u) << "white space alone is not sent";
  EXPECT_EQ(dom_.field_text(composer()), "") << "but Enter empties the box";
  const auto shift = dom_.key_down(composer(), "Enter", {.shift = true});
  EXPECT_FALSE(shift.default_prevented) << "Shift+Enter is the page's line break";
}

// Enter sends what the box held as the key came: not the text the page had
// reported last (the last keystroke's report may still be on its way), nor
// what was typed between the key and the page running what the key asked
// for; what was typed after the key stays in the box.
TEST_F(ChatTest, EnterSendsTheTextTheBoxHeldAtTheKey) {
  server_.route("POST", "/api/v1/channels/c1/messages", Reply::status_only(201));
  sign_in();
  mount();
  // Three texts are in play: "hel" is the last one reported to the pane, "hello" is in the box at
  // the key, and "hello again" is there when the page gets to run what the key asked for. Only the
  // middle one may be sent.
  type("hel");
  change_box_quietly("hello");
  hold_page();
  // default_prevented is read while the page is held: the pane must claim Enter at once, or the
  // page would put a line break into the box before anything is sent.
  EXPECT_TRUE(dom_.key_down(composer(), "Enter").default_prevented);
  change_box_quietly("hello again");
  release_page();
  ASSERT_TRUE(until([&] { return sent("POST").size() == 1; }));
  EXPECT_EQ(json::parse(sent("POST")[0].body)["content"], "hello");
  // What was sent is taken off the front of what the box now holds: "hello again" less "hello"
  // leaves " again". The leading space stays in the box, and trimming takes it off at the next
  // send.
  EXPECT_EQ(dom_.field_text(composer()), " again");
  // The box's report of what is left is the draft now: a second Enter sends it.
  dom_.key_down(composer(), "Enter");
  ASSERT_TRUE(until([&] { return sent("POST").size() == 2; }));
  EXPECT_EQ(json::parse(sent("POST")[1].body)["content"], "again");
}

// A key of an input method's composition commits or steers the composed
// text: Enter then neither sends nor picks a suggestion.
TEST_F(ChatTest, KeysOfACompositionAreLeftToTheInputMethod) {
  server_.route("POST", "/api/v1/channels/c1/messages", Reply::status_only(201));
  sign_in();
  mount();
  // The two texts cover the two things Enter can do: "ni hao" would be sent, while "hey @Be" has a
  // mention suggestion open that Enter would complete to "@Bea".
  for (const std::string text : {"ni hao", "hey @Be"}) {
    type(text);
    // The composing flag is what sets this apart from an ordinary Enter. default_prevented must
    // stay false, or the input method would never get the key that commits its text.
    const auto fired = dom_.fire(composer(), ui::EventKind::keydown, {.key = "Enter", .composing = true});
    EXPECT_FALSE(fired.default_prevented) << text;
    settle();
    EXPECT_TRUE(sent("POST").empty()) << text;
    EXPECT_EQ(dom_.field_text(composer()), text);
  }
  EXPECT_TRUE(scripts_with("render(\"hey @Bea ").empty()) << "no suggestion was completed";
}

// The text leaves the box at the key press, before the server has answered. A refusal therefore
// has to put it back, or the user would lose what they wrote.
TEST_F(ChatTest, RefusedSendsSayWhyAndGiveTheTextBack) {
  struct Case {
    unsigned status;
    const char* notice;
    const char* logged;  // the detail, which the window leaves out
  };
  const Case cases[] = {
      {403, "You don't have permission to send messages here.", "You don't have permission"},
      {413, "That message is too long (4000 characters max).", "too long"},
      {500, "Couldn't send the message: the server ran into a problem. Try again later.",
       "sending failed: 500 Internal Server Error"}};
  sign_in();
  mount();
  // The log is captured across all three rounds and not emptied in between. That works because the
  // expected fragments differ, so none can be satisfied by an earlier round.
  const CapturedLog log;
  for (const auto& c : cases) {
    server_.route("POST", "/api/v1/channels/c1/messages", Reply::status_only(c.status));
    // Cleared in each round because the wait below ends as soon as there is a notice; one left
    // from the round before would end it before this answer came in.
    s()->desktop.notice.set(std::nullopt);
    type("my words");
    // The record of scripts keeps those of earlier rounds, so success is one more than at the
    // start of the round: 0 to 1 for the 403, 1 to 2 for the 413, 2 to 3 for the 500.
    const auto before = scripts_with("render(\"my words\"").size();
    dom_.key_down(composer(), "Enter");
    ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); })) << c.status;
    EXPECT_EQ(*s()->desktop.notice.peek(), c.notice);
    EXPECT_TRUE(log.holds(c.logged)) << "a failed send is logged as edits and deletes are: " << log.text();
    // The box let go of the text as it was sent: the text is rendered back into it.
    EXPECT_EQ(scripts_with("window.kestruneChat?.render(\"my words\", null, false, \"\");").size(),
              before + 1);
  }
}

// The limit runs from the last notice sent, not from the last keystroke, so someone who keeps
// typing still gets a notice out every three seconds. advance() moves the time, so the edges are
// hit exactly.
TEST_F(ChatTest, TypingNoticesGoOutAtMostEveryThreeSecondsWithText) {
  sign_in();
  mount();
  (void)socket_frames();
  // The call above drops whatever was recorded so far. Each later socket_frames() returns only the
  // frames since the previous call, so the sizes below are not running totals.
  type("h");
  auto frames = socket_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].dump(), R"({"action":"typing","channel_id":"c1"})");
  // 1000 + 1900 = 2900 ms after the notice, typing stays silent; another 100 ms makes 3000, and
  // the notice goes out. The boundary itself counts as elapsed.
  advance(1000ms);
  type("he");
  advance(1900ms);
  type("hel");  // 2.9 s after the notice
  EXPECT_TRUE(socket_frames().empty());
  advance(100ms);
  type("hell");  // 3.0 s
  EXPECT_EQ(socket_frames().size(), 1u);
  // Five seconds is well past the limit, so the white space is the only thing left that can hold
  // the notice back. As nothing is sent, the last checks below also run with the limit long
  // elapsed.
  advance(5s);
  type("   ");
  EXPECT_TRUE(socket_frames().empty()) << "white space is not typing";
  s()->chat.active_channel.set(std::nullopt);
  settle();
  type("still typing");
  EXPECT_TRUE(socket_frames().empty()) << "no channel, no notice";
}

// A page counts as the channel's beginning only when it comes back empty. The first page here
// holds one message out of a limit of 50, and the pane still asks again on the next scroll.
TEST_F(ChatTest, OlderPagesLoadOnceAtATimeAndStopAtTheBeginning) {
  // The first page is answered once the second scroll is in, so that it surely comes while one is out.
  HeldReply first_page(Reply::json("[" + kestrune::json::to_string(msg("old", "u2", "first")) + "]"));
  server_.route("GET", "/api/v1/channels/c1/messages", first_page.handler());
  sign_in();
  s()->chat.messages.set({msg("m1", "u2", "a"), msg("m2", "u2", "b")});
  mount();
  const auto list = dom_.get(by_id("chat-messages"));
  // Measured far from the top, so that only the scrolls below ask.
  dom_.set_metrics(list, ui::ElementMetrics{
                             .height = 500, .scroll_top = 4000, .scroll_height = 5000, .client_height = 500});
  // The position travels in the event, apart from the metrics set above. The pane reads the event
  // when the reader scrolls and measures the element when the list has changed, so the two can be
  // given different values.
  auto scroll = [&](double top) {
    dom_.fire(list, EventKind::scroll, {.scroll_top = top, .scroll_height = 5000, .client_height = 500});
  };
  // Both positions are near enough to the top to ask. The answer is held until the second has been
  // reported, so that one must find a request in flight and be ignored.
  scroll(149.5);
  scroll(10);
  first_page.release();
  // Two messages plus the one from the page make 3. This wait also makes sure that the request is
  // over before the next scroll, which would otherwise be ignored.
  ASSERT_TRUE(until([&] { return s()->chat.messages.peek().size() == 3; }));
  ASSERT_EQ(sent("GET").size(), 1u) << "one request while one is in flight";
  EXPECT_EQ(sent("GET")[0].target, "/api/v1/channels/c1/messages?limit=50&before=m1");
  EXPECT_EQ(s()->chat.messages.peek().front().id, "old");
  server_.route("GET", "/api/v1/channels/c1/messages", Reply::json("[]"));
  scroll(0);
  // The hint is on the page during the load as well, with a text starting with "Loading", so its
  // presence alone does not show that the empty page has come in.
  ASSERT_TRUE(until([&] {
    return shows("scroll-top-hint") && !s()->chat.messages.peek().empty() && sent("GET").size() == 2 &&
           !dom_.text(dom_.get(by_class("scroll-top-hint"))).starts_with("Loading");
  }));
  EXPECT_EQ(text_of("scroll-top-hint"), "This is the beginning of #\u2068general\u2069");
  // The beginning has been reached, so even the very top asks for nothing more, and the count
  // stays at 2.
  scroll(0);
  settle();
  EXPECT_EQ(sent("GET").size(), 2u) << "no request after the empty page";
}

TEST_F(ChatTest, AnOlderPageThatArrivesAfterAChannelSwitchIsDropped) {
  Reply late = Reply::json("[" + kestrune::json::to_string(msg("old", "u2", "x")) + "]");
  // The delay leaves time to switch channels between the request and its answer.
  late.delay = Milliseconds{300};
  server_.route("GET", "/api/v1/channels/c1/messages", late);
  sign_in();
  s()->chat.messages.set({msg("m1", "u2", "a")});
  mount();
  dom_.fire(dom_.get(by_id("chat-messages")), EventKind::scroll,
            {.scroll_top = 0, .scroll_height = 5000, .client_height = 500});
  // The switch has to wait until the request has reached the server. Switching earlier could leave
  // nothing in flight, and the test would pass without a late page.
  ASSERT_TRUE(until([&] { return server_.requests().size() == 1; }));
  s()->chat.active_channel.set("c2");
  s()->chat.messages.set({msg("z1", "u3", "other channel")});
  settle();
  // The condition never holds, so this runs the full 600 ms, twice the delay of the answer. The
  // late page surely arrives within it and has its chance to get into the list wrongly.
  rt::run_ui_until(
      [&] {
        settle();
        return false;
      },
      600ms);
  // The late page is for c1 while c2 is open. Merged by mistake, it would make two messages with
  // "old" in front of "z1".
  ASSERT_EQ(s()->chat.messages.peek().size(), 1u);
  EXPECT_EQ(s()->chat.messages.peek()[0].id, "z1");
}

// What is typed in the header's search belongs to the server it was typed
// for: another server opens with an empty box, and results still on their
// way for the first never show there.
TEST_F(ChatTest, TheHeaderSearchBelongsToTheServerItWasTypedFor) {
  HeldReply results(Reply::json("[" + kestrune::json::to_string(msg("r1", "u2", "release notes")) + "]"));
  server_.route("GET", "/api/v1/search", results.handler());
  sign_in();
  mount();
  dom_.click(dom_.get(by_class("chat-search-toggle")));
  dom_.input(dom_.get(by_class("chat-search-input")), "release");
  dom_.key_down(dom_.get(by_class("chat-search-input")), "Enter");
  // Waits for the search to reach the server, so that its answer is truly outstanding when the
  // active server changes.
  ASSERT_TRUE(until([&] {
    return std::ranges::any_of(server_.requests(),
                               [](const Request& r) { return r.target.starts_with("/api/v1/search"); });
  }));
  ASSERT_TRUE(shows("search-panel")) << "no panel while the search runs";

  s()->server.active_server.set("127.0.0.1:9");
  settle();
  EXPECT_FALSE(shows("chat-search-input")) << "the text typed for the other server stays in the box";
  EXPECT_FALSE(shows("search-panel"));
  // The answer is let go only now, with the other server already active. The 300 ms that follow
  // give it time to arrive and, if it were not tied to its server, to open the panel.
  results.release();
  rt::run_ui_until(
      [&] {
        settle();
        return false;
      },
      300ms);
  EXPECT_FALSE(shows("search-panel")) << "the other server's answer shows here";

  // Going back must not revive the old search either: its state is dropped by the switch, not put
  // aside for the return.
  s()->server.active_server.set(server_.address());
  settle();
  EXPECT_FALSE(shows("chat-search-input")) << "back on the first server, the box starts afresh";
}

// A failed older page is said in the notice line until an older page loads;
// a notice that replaced it stays.
TEST_F(ChatTest, TheNoticeOfAFailedOlderPageEndsWhenTheNextOneLoads) {
  // The optional serves twice: as the notice that replaces the failure notice, and as the one
  // expected at the end. With nullopt nothing replaces it and the notice must be gone; with a
  // text, that same text must remain.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"the load's own notice", std::nullopt},
      {"replaced meanwhile", "Disconnected from voice by an admin"},
  };
  sign_in();
  mount();
  // Measured far from the top, so that only the scrolls below ask.
  dom_.set_metrics(
      dom_.get(by_id("chat-messages")),
      ui::ElementMetrics{.height = 500, .scroll_top = 4000, .scroll_height = 5000, .client_height = 500});
  for (const auto& [what, other] : cases) {
    SCOPED_TRACE(what);
    // Each round starts again from one message. The round before left two, which is the size the
    // wait further down looks for, so it would end at once.
    s()->chat.messages.set({msg("m1", "u2", "a")});
    settle();
    auto to_top = [&] {
      dom_.fire(dom_.get(by_id("chat-messages")), EventKind::scroll,
                {.scroll_top = 0, .scroll_height = 5000, .client_height = 500});
    };
    server_.route("GET", "/api/v1/channels/c1/messages", Reply::status_only(500));
    to_top();
    ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
    EXPECT_TRUE(s()->desktop.notice.peek()->starts_with("Couldn't load older messages"))
        << *s()->desktop.notice.peek();
    if (other) s()->desktop.notice.set(*other);
    // Answering the same path with a page now makes the retry succeed. The failure did not count
    // as the channel's beginning, so a scroll to the top asks again.
    server_.route("GET", "/api/v1/channels/c1/messages",
                  Reply::json("[" + kestrune::json::to_string(msg("old", "u2", "x")) + "]"));
    to_top();
    ASSERT_TRUE(until([&] { return s()->chat.messages.peek().size() == 2; }));
    EXPECT_EQ(s()->desktop.notice.peek(), other);
    s()->desktop.notice.set(std::nullopt);
  }
}

TEST_F(ChatTest, ALiveMessageAddsItsRowAndLeavesTheOthersAlone) {
  sign_in();
  std::vector<models::Message> list;
  for (int i = 0; i < 50; ++i) list.push_back(msg("m" + std::to_string(i), i % 2 ? "u2" : "u3", "text"));
  s()->chat.messages.set(list);
  mount();
  // Mounting fifty rows makes many edits. They are set aside here so that the count covers the new
  // message alone.
  dom_.reset_edit_count();
  s()->chat.messages.update([](auto& l) { l.push_back(msg("new", "u2", "hello")); });
  settle();
  EXPECT_TRUE(dom_.find(by_id("msg-new")));
  // The limit leaves room for the parts of one row and little else; drawing the fifty existing
  // rows again would go far beyond it.
  EXPECT_LE(dom_.edit_count(), 10u) << "only the new row goes to the page";
}

// A long channel: only the rows near the view are on the page.
std::vector<models::Message> history(int count, const std::string& prefix = "m") {
  // The author changes in a pattern of one u3 and two u2 (i = 0, 3, 6 are u3), so the list mixes
  // rows that follow another author with rows that follow the same one. Ids are the prefix and a
  // number from 0; a prefix of its own keeps an older page's ids apart from those already loaded.
  std::vector<models::Message> out;
  for (int i = 0; i < count; ++i) out.push_back(msg(prefix + std::to_string(i), i % 3 ? "u2" : "u3", "text"));
  return out;
}

// The spacer above the rendered rows.
std::string top_spacer(const ui::HeadlessDom& dom) {
  // The first spacer in page order is the one above the rows. The list must be mounted, as front()
  // needs a spacer to be there; a spacer without a style gives an empty string.
  return dom.attr(dom.find_all(by_class("kvlist-spacer")).front(), "style").value_or("");
}

TEST_F(ChatTest, ALongChannelShowsTheRowsNearTheBottomAndAJumpBringsAFarRowBack) {
  sign_in();
  auto list = history(300);
  // The newest message quotes m10. Its row is rendered at the bottom, so its quote can be clicked
  // while the quoted row is still far outside the rendered part.
  list.back().reply_to = models::ReplyPreview{"m10", {}, std::string("name-u2"), std::string("text"), {}, {}};
  s()->chat.messages.set(list);
  mount();
  EXPECT_TRUE(dom_.find(by_id("msg-m299")));
  EXPECT_FALSE(dom_.find(by_id("msg-m10")));
  EXPECT_LT(dom_.find_all(by_class("message")).size(), 60u);

  std::vector<std::string> asked;
  // The headless page has no layout, so the test answers this script itself: true tells the pane
  // that the row was found and brought into view. The scripts are kept to check which row was
  // asked for and where it should land.
  dom_.on_script("dataset.kkey", [&](ui::PageScript& p) {
    asked.push_back(p.script());
    p.finish(ui::Json(true));
  });
  dom_.click(dom_.get(by_class("message-reply-quote")));
  // The row must exist straight after the click, because the page can only bring a rendered
  // element into view: the pane first moves its rendered rows to m10, then asks for the scroll.
  ASSERT_TRUE(dom_.find(by_id("msg-m10"))) << "the far row is rendered";
  ASSERT_FALSE(hold_calls().empty());
  EXPECT_EQ(hold_calls().back(), "release()") << "the list no longer holds its bottom against the jump";
  EXPECT_TRUE(dom_.has_class(row("m10"), "message-new"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("\"m10\""), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("center"), std::string::npos) << asked[0];
  EXPECT_TRUE(scripts_with("getElementById(\"msg-m10\")").empty()) << "a far row is not glided to";
  advance(2500ms);
  EXPECT_FALSE(dom_.has_class(row("m10"), "message-new"))
      << "the glow ends although the quoting row went off the page";

  // Far from the bottom, "Jump to Latest" brings the newest rows back.
  dom_.fire(dom_.get(by_id("chat-messages")), EventKind::scroll,
            {.scroll_top = 400,
             .scroll_height = 12000,
             .client_height = 500,
             .first_row = "m10",
             .last_row = "m20"});
  // The report names m10 to m20 as the rows in view, so the rendered part stays around them and
  // the newest row is off the page. Without that, the jump below would have nothing to bring back.
  EXPECT_FALSE(dom_.find(by_id("msg-m299")));
  dom_.click(dom_.get(by_class("jump-to-latest-btn")));
  EXPECT_TRUE(dom_.find(by_id("msg-m299")));
  EXPECT_NE(asked.back().find("\"m299\""), std::string::npos) << asked.back();
  ASSERT_FALSE(hold_calls().empty());
  EXPECT_EQ(hold_calls().back(), "toBottom(true)") << "to the list's very end, its padding included";
  EXPECT_FALSE(shows("jump-to-latest-btn"));
}

// The first screen builds the rows that fill the list in the window it is
// drawn in: none beyond a short window's list, none short of a tall one's (a
// gap above the rows until the page reports). Every row here starts a group,
// so each is at least its header's 48 px; the list stands under 84 px of
// title bar and header.
TEST_F(ChatTest, TheFirstScreenHoldsTheRowsThatFillTheWindowsList) {
  struct Case {
    ui::WindowMetrics window;
    float zoom;
    // The height in CSS pixels is the window's height divided by its scale and by the zoom, less
    // 84. So 1300 / 2 - 84 = 566, and 650 / 1.25 - 84 = 436.
    double list;  // CSS pixels under the title bar and the header
  };
  for (const Case& c : {Case{{900, 650, 1}, 1.0f, 566}, Case{{1600, 1400, 1}, 1.0f, 1316},
                        Case{{1800, 1300, 2}, 1.0f, 566}, Case{{900, 650, 1}, 1.25f, 436}}) {
    SCOPED_TRACE(::testing::Message() << c.window.width << "x" << c.window.height << " at " << c.zoom);
    sign_in();
    s()->prefs.ui_zoom.set(c.zoom);
    std::vector<models::Message> list;
    for (int i = 0; i < 200; ++i) list.push_back(msg("m" + std::to_string(i), i % 2 ? "u2" : "u3", "text"));
    s()->chat.messages.set(list);
    components::common::WindowControls controls;
    // The pane takes the window's size through this callback from the root context. It has to be
    // provided before the mount, because the first render already decides how many rows to build.
    controls.metrics = [&] { return c.window; };
    controls.identity = &c;
    dom_.renderer().provide_root_context(controls);
    dom_.mount(ui::component(components::chat::ChatPane, s()));
    const auto rows = static_cast<double>(dom_.find_all(by_class("message")).size());
    // The two checks together allow one count only, the height over 48 rounded up. For 566 it is
    // 12 (12 * 48 = 576, 11 * 48 = 528); for 1316 it is 28, and for 436 it is 10.
    EXPECT_GE(rows * 48, c.list) << "rows short of the list's height";
    EXPECT_LT((rows - 1) * 48, c.list) << "rows beyond the list's height";
    EXPECT_TRUE(dom_.find(by_id("msg-m199")));
    // Taken down so that the next case goes through a first render again, instead of updating a
    // pane that has already settled on a number of rows.
    dom_.renderer().unmount();
  }
}

TEST_F(ChatTest, AnOlderPageGoesInFrontWithoutTouchingTheRowsOnThePage) {
  // Builds a page of fifty older messages, old0 to old49, as a JSON array. The body is just "["
  // before the first entry, so a size above 1 is what calls for a comma.
  server_.route("GET", "/api/v1/channels/c1/messages", [&](const Request&) -> Reply {
    std::string body = "[";
    for (const auto& m : history(50, "old"))
      body += (body.size() > 1 ? "," : "") + kestrune::json::to_string(m);
    return Reply::json(body + "]");
  });
  sign_in();
  s()->chat.messages.set(history(100));
  mount();
  // The rows in view stand well inside the window, so the report itself moves nothing.
  const auto shown = row("m85");
  const std::string spacer_before = top_spacer(dom_);
  // The position of 100 is near enough to the top to ask for the page, while the named rows m85 to
  // m95 tell the pane which part of the list is in view.
  dom_.fire(dom_.get(by_id("chat-messages")), EventKind::scroll,
            {.scroll_top = 100,
             .scroll_height = 5000,
             .client_height = 500,
             .first_row = "m85",
             .last_row = "m95"});
  ASSERT_TRUE(until([&] { return s()->chat.messages.peek().size() == 150; }));
  settle();
  EXPECT_EQ(row("m85"), shown) << "the row in view stays the same element";
  EXPECT_FALSE(dom_.find(by_id("msg-old49"))) << "the older page waits above, in the spacer";
  // 50 rows of 40 px more above the rendered ones: what the page's anchoring hides.
  const auto px = [](const std::string& style) {
    // Skips the eight characters of "height: " and reads the number; stod stops at "px". A missing
    // style arrives as an empty string, on which substr throws, so the test cannot pass by
    // comparing nothing.
    return std::stod(style.substr(std::string("height: ").size()));
  };
  // Rows that have not been rendered count at an estimate of 40 px, so the spacer grows by 50 * 40
  // = 2000 px. The rendered rows add nothing, as they are the same as before.
  EXPECT_EQ(px(top_spacer(dom_)) - px(spacer_before), 50 * 40.0);
  EXPECT_TRUE(scripts_with("scrollTo(0,").empty()) << "the page keeps the rows in view; a position measured "
                                                      "before the request would undo the reader's scrolling";
}

TEST_F(ChatTest, OlderPagesAreAskedForScreensBeforeTheReaderReachesTheTop) {
  // The limit is the larger of 150 px and three times the view's height, and only a position
  // strictly below it asks. A view of 40 px gives 120, so 150 applies; 500 gives 1500 and 1000
  // gives 3000. Each pair of cases stands on the two sides of its limit.
  struct Case {
    double scroll_top, client_height;
    bool asks;
  };
  // Three screens above the view, never less than 150 px.
  const Case cases[] = {{149.5, 40, true},  {150, 40, false},   {1499, 500, true},
                        {1500, 500, false}, {2999, 1000, true}, {3000, 1000, false}};
  server_.route("GET", "/api/v1/channels/c1/messages", Reply::json("[]"));
  sign_in();
  s()->chat.messages.set(history(60));
  mount();
  const auto list = dom_.get(by_id("chat-messages"));
  for (const auto& c : cases) {
    // A channel switch forgets that the beginning was reached.
    s()->chat.active_channel.set("c2");
    settle();
    s()->chat.active_channel.set("c1");
    settle();
    // Requests of earlier cases remain in the record, so a case is judged by whether it adds one.
    const std::size_t before = sent("GET").size();
    dom_.fire(list, EventKind::scroll,
              {.scroll_top = c.scroll_top, .scroll_height = 20000, .client_height = c.client_height});
    // A request takes time to reach the server, so the asking cases wait for it. Where none is due
    // there is nothing to wait for, and settling the pane has to do.
    if (c.asks) {
      EXPECT_TRUE(until([&] { return sent("GET").size() == before + 1; }))
          << c.scroll_top << " of " << c.client_height;
    } else {
      settle();
      EXPECT_EQ(sent("GET").size(), before) << c.scroll_top << " of " << c.client_height;
    }
  }
}

TEST_F(ChatTest, PagesFollowEachOtherWhileTheReaderStaysNearTheTopOneRequestAtATime) {
  int pages = 0;
  std::string prefix = "p";
  server_.route("GET", "/api/v1/channels/c1/messages", [&](const Request&) -> Reply {
    // Three pages with three messages each, then an empty one that marks the beginning. That makes
    // four requests in all, and 60 + 3 * 3 = 69 messages.
    if (++pages > 3) return Reply::json("[]");
    std::string body = "[";
    for (const auto& m : history(3, prefix + std::to_string(pages) + "-"))
      body += (body.size() > 1 ? "," : "") + kestrune::json::to_string(m);
    Reply r = Reply::json(body + "]");
    // The delay keeps each page in flight long enough for the repeated scrolls below to fall into
    // it.
    r.delay = Milliseconds{30};
    return r;
  });
  sign_in();
  s()->chat.messages.set(history(60));
  mount();
  const auto list = dom_.get(by_id("chat-messages"));
  // The reader stays a screen below the oldest loaded message while the pages come in.
  dom_.set_metrics(list, ui::ElementMetrics{
                             .height = 500, .scroll_top = 500, .scroll_height = 20000, .client_height = 500});
  // One scroll starts the chain. After that the pane measures the list whenever a page has come in
  // and finds it at 500, under the limit of 3 * 500 = 1500, so it asks for the next page by
  // itself.
  dom_.fire(list, EventKind::scroll, {.scroll_top = 500, .scroll_height = 20000, .client_height = 500});
  // Scrolls while a page is in flight ask for nothing more.
  ASSERT_TRUE(until([&] {
    // Fired on each turn of the wait, so scrolls arrive both during and between requests. They
    // must not add a fifth request or ask for the same page twice.
    dom_.fire(list, EventKind::scroll, {.scroll_top = 480, .scroll_height = 20000, .client_height = 500});
    return sent("GET").size() == 4 && !text_of("scroll-top-hint").starts_with("Loading");
  }));
  std::vector<std::string> targets;
  for (const auto& r : sent("GET")) targets.push_back(r.target);
  const std::string page = "/api/v1/channels/c1/messages?limit=50&before=";
  // Each request names the oldest message loaded at that moment: m0 at first, then the first entry
  // of the page before it. A repeated target would mean that two requests overlapped.
  EXPECT_EQ(targets, (std::vector<std::string>{page + "m0", page + "p1-0", page + "p2-0", page + "p3-0"}))
      << "each page once, asked for after the one before it came in";
  EXPECT_EQ(s()->chat.messages.peek().size(), 69u);
  EXPECT_EQ(text_of("scroll-top-hint"), "This is the beginning of #\u2068general\u2069");

  // Far from the top, an arriving page asks for no other.
  pages = 0;
  // The list still holds the p rows, so the new page needs ids of its own. The switch to c2 and
  // back only makes the pane forget that the beginning was reached; the 69 messages stay.
  prefix = "q";
  s()->chat.active_channel.set("c2");
  settle();
  s()->chat.active_channel.set("c1");
  settle();
  dom_.set_metrics(
      list,
      ui::ElementMetrics{.height = 500, .scroll_top = 4000, .scroll_height = 20000, .client_height = 500});
  // The event says 100, which asks for one page, while the measured position is 4000, beyond the
  // limit of 1500. When the page has arrived the pane goes by the measurement and stops.
  dom_.fire(list, EventKind::scroll, {.scroll_top = 100, .scroll_height = 20000, .client_height = 500});
  ASSERT_TRUE(until([&] { return s()->chat.messages.peek().size() == 72u; }));
  rt::run_ui_until(
      [&] {
        settle();
        return false;
      },
      200ms);
  // Four requests from the first part and one from this scroll. The 200 ms before it leave time
  // for an unwanted sixth to show up.
  EXPECT_EQ(sent("GET").size(), 5u);
}

// Hours of live messages: while the reader is scrolled up every message stays
// (they may be reading any of them); back at the bottom the oldest go, the
// channel's beginning is no longer claimed, and scrolling up asks the server
// for the page before the oldest one kept.
TEST_F(ChatTest, LiveMessagesKeepTheLastPagesAtTheBottomAndAllWhileTheReaderIsUp) {
  server_.route("GET", "/api/v1/channels/c1/messages", Reply::json("[]"));
  sign_in();
  s()->chat.messages.set(history(60));
  mount();
  const auto list = dom_.get(by_id("chat-messages"));
  const auto scroll = [&](double top) {
    // The end of the list is at 5000 - 500 = 4500, so at_bottom is true only from there on.
    dom_.fire(list, EventKind::scroll,
              {.scroll_top = top, .scroll_height = 5000, .client_height = 500, .at_bottom = top >= 4500});
  };
  const auto live = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      json m = {
          {"id", "live" + std::to_string(i)}, {"channel_id", "c1"}, {"author_id", "u2"},
          {"author_name", "name-u2"},         {"content", "live"},  {"created_at", "2024-03-05 14:08:00"}};
      // The messages go through the event router as frames from the signed-in server, not straight
      // into the signal as in other tests: keeping or dropping old messages is decided on that
      // path.
      events::route_text(event_frame("new_message", std::move(m)), server_.address(), s());
    }
    settle();
  };
  const std::string kBeginning = "This is the beginning of #\u2068general\u2069";
  scroll(0);
  ASSERT_TRUE(until([&] { return text_of("scroll-top-hint") == kBeginning; }));

  // The reader is at the top, so nothing may be dropped: 60 + 300 = 360 messages, with m0 still
  // the first and its row still on the page.
  live(0, 300);
  ASSERT_EQ(s()->chat.messages.peek().size(), 360u) << "messages went while the reader was scrolled up";
  EXPECT_EQ(s()->chat.messages.peek().front().id, "m0");
  EXPECT_TRUE(dom_.find(by_id("msg-m0"))) << "the row the reader is at left the page";
  EXPECT_EQ(text_of("scroll-top-hint"), kBeginning);

  // 4450 is 50 px short of the end and not reported as at_bottom, yet it is near enough for
  // trimming. The trim happens when the next message arrives, hence the single live one after it.
  scroll(4450);
  live(300, 301);
  const auto& kept = s()->chat.messages.peek();
  ASSERT_EQ(kept.size(), 200u) << "four pages at the bottom";
  // 361 messages cut to 200 lose the oldest 161: the 60 of the history and live0 to live100. So
  // live101 is the first one kept.
  EXPECT_EQ(kept.front().id, "live101");
  EXPECT_EQ(kept.back().id, "live300");
  EXPECT_TRUE(dom_.find(by_id("msg-live300")));
  // The messages at the channel's beginning have just been dropped. If the pane went on claiming
  // the beginning, it would never ask for them again.
  EXPECT_FALSE(shows("scroll-top-hint")) << "the beginning is no longer loaded";

  const std::size_t asked = sent("GET").size();
  scroll(0);
  ASSERT_TRUE(until([&] { return sent("GET").size() == asked + 1; }));
  // The page asked for ends right before the oldest message kept, so what was trimmed can be
  // loaded again without a gap.
  EXPECT_EQ(sent("GET").back().target, "/api/v1/channels/c1/messages?limit=50&before=live101");
}

TEST_F(ChatTest, LiveMessagesAtTheBottomSlideTheRowsAndKeepFollowing) {
  sign_in();
  s()->chat.messages.set(history(300));
  mount();
  // The number of rendered rows is taken as the measure: a message at the bottom moves the
  // rendered part along by one and must not make it longer, or it would grow for as long as the
  // channel is open.
  const std::size_t rows = dom_.find_all(by_class("message")).size();
  ASSERT_FALSE(hold_calls().empty());
  EXPECT_EQ(hold_calls().back(), "toBottom(false)") << "a channel opens at the list's very end";
  dom_.reset_edit_count();
  s()->chat.messages.update([](auto& l) { l.push_back(msg("new", "u2", "hello")); });
  settle();
  EXPECT_TRUE(dom_.find(by_id("msg-new")));
  EXPECT_EQ(dom_.find_all(by_class("message")).size(), rows) << "the oldest rendered row makes room";
  EXPECT_LE(dom_.edit_count(), 10u);
  EXPECT_EQ(hold_calls().back(), "follow()");

  // A little above the bottom the pane still follows: the new row comes in
  // below. Whether the reader has left the bottom in the meantime, the page
  // decides (its scroll report may still be on its way).
  dom_.fire(dom_.get(by_id("chat-messages")), EventKind::scroll,
            {.scroll_top = 4450,
             .scroll_height = 5000,
             .client_height = 500,
             .first_row = "m288",
             .last_row = "m299",
             .at_bottom = false});
  // This position is 50 px above the end. Exactly one more call is expected for the next message,
  // so the pane neither leaves the list behind nor asks twice.
  const std::size_t calls = hold_calls().size();
  s()->chat.messages.update([](auto& l) { l.push_back(msg("newer", "u3", "hi")); });
  settle();
  EXPECT_TRUE(dom_.find(by_id("msg-newer")));
  ASSERT_EQ(hold_calls().size(), calls + 1);
  EXPECT_EQ(hold_calls().back(), "follow()");

  // Far above, the pane does not ask.
  dom_.fire(dom_.get(by_id("chat-messages")), EventKind::scroll,
            {.scroll_top = 1000,
             .scroll_height = 5000,
             .client_height = 500,
             .first_row = "m200",
             .last_row = "m210",
             .at_bottom = false});
  s()->chat.messages.update([](auto& l) { l.push_back(msg("newest", "u3", "hey")); });
  settle();
  // At 1000 the reader is 3500 px above the end. No call is made at all, since even a request to
  // follow could pull them away from what they are reading.
  EXPECT_EQ(hold_calls().size(), calls + 1) << "the list is not taken back to the bottom";
}

// A message that comes in below the reader at the end of a list that fills
// its box asks the page for nothing: the list's size only grew. Where it
// shrank, or the reader is up, each change is measured still.
TEST_F(ChatTest, MessagesComingInAtTheEndOfAFollowedListMeasureNothing) {
  server_.route("GET", "/api/v1/channels/c1/messages", Reply::json("[]"));
  sign_in();
  s()->chat.messages.set(history(300));
  mount();
  const auto list = dom_.get(by_id("chat-messages"));
  dom_.set_metrics(list, ui::ElementMetrics{
                             .height = 500, .scroll_top = 4500, .scroll_height = 5000, .client_height = 500});
  // Opened again, the channel has not reached its beginning.
  s()->chat.active_channel.set("c2");
  settle();
  s()->chat.active_channel.set("c1");
  settle();
  // Adds one message at the end and lets the pane settle, so that a measurement it causes is
  // counted before the next comparison.
  auto add = [&](const std::string& id) {
    s()->chat.messages.update([&](auto& l) { l.push_back(msg(id, "u2", "hi")); });
    settle();
  };
  // The first message after the opening finds the list measured by none: it is.
  add("first");
  const std::size_t opened = dom_.measurements();
  // Proves that the counter moves at all. Without this, the check that five messages add nothing
  // could pass simply because nothing is ever measured.
  ASSERT_GT(opened, 0u);
  for (int i = 0; i < 5; ++i) add("live" + std::to_string(i));
  EXPECT_EQ(dom_.measurements(), opened) << "five messages at the end measured the list";
  EXPECT_TRUE(dom_.find(by_id("msg-live4")));
  EXPECT_EQ(hold_calls().back(), "follow()");

  // The newest deleted: the list shrank, so it is measured.
  s()->chat.messages.update([](auto& l) { l.pop_back(); });
  settle();
  // The counts from here on are relative to the same starting value, so each step adds its one
  // measurement to those before it: 1 for the deletion, 2 with the pair, 3 with the message while
  // scrolled up.
  EXPECT_EQ(dom_.measurements(), opened + 1);

  // Two at once: measured (only one row at the end is taken on trust).
  s()->chat.messages.update([](auto& l) {
    l.push_back(msg("two-a", "u2", "a"));
    l.push_back(msg("two-b", "u3", "b"));
  });
  settle();
  EXPECT_EQ(dom_.measurements(), opened + 2);

  // The reader scrolled up: each message is measured, as it may near the top.
  dom_.fire(list, EventKind::scroll, {.scroll_top = 1000, .scroll_height = 5000, .client_height = 500});
  settle();
  add("while-up");
  EXPECT_EQ(dom_.measurements(), opened + 3);
}

// The order matters: leave c1, mark its messages unread, open it, and only then deliver the
// messages. The pane must remember the first unseen id from the opening until the list arrives.
TEST_F(ChatTest, AChannelOpensAtAFarUnseenMessageWithItsRowRendered) {
  sign_in();
  mount();
  s()->chat.active_channel.set("c2");
  settle();
  s()->chat.unread_message_ids.set({{"c1", {"m5", "m6"}}});
  s()->chat.active_channel.set("c1");
  settle();
  s()->chat.messages.set(history(300));
  settle();
  // m5 is close to the top of 300 messages, far from the rows a channel normally opens with. It is
  // on the page only if the pane starts its rendered rows there instead of at the bottom.
  ASSERT_TRUE(dom_.find(by_id("msg-m5")));
  EXPECT_TRUE(dom_.has_class(row("m5"), "message-new"));
  ASSERT_FALSE(dom_.scrolled_into_view().empty());
  EXPECT_EQ(dom_.scrolled_into_view().back().first, row("m5"));
  ASSERT_FALSE(hold_calls().empty());
  EXPECT_EQ(hold_calls().back(), "release()") << "the list does not hold its bottom against the row";
  EXPECT_FALSE(s()->chat.messages.peek().empty());
}

TEST_F(ChatTest, ReactionChipsToggleTheOwnReactionAndSayWhyTheyFailed) {
  server_.route("PUT", "/api/v1/channels/c1/messages/m1/reactions", Reply::status_only(409));
  server_.route("DELETE", "/api/v1/channels/c1/messages/m1/reactions", Reply::status_only(500));
  sign_in();
  auto m = msg("m1", "u2", "hi");
  // The first chip includes "me", so a click on it takes the reaction back with DELETE; the second
  // holds only Bea, so a click adds one with PUT. Each method is routed to a different failure to
  // tell the two paths apart.
  m.reactions = {{"\U0001F44D", {"me", kBea}}, {"\U0001F525", {kBea}}};
  s()->chat.messages.set({m});
  mount();
  const auto chips = dom_.find_all(by_class("reaction-chip"));
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_TRUE(dom_.has_class(chips[0], "mine"));
  // The chip's text is the emoji directly followed by the count, here 2 for "me" and Bea.
  EXPECT_EQ(dom_.text(chips[0]), "\U0001F44D2");
  EXPECT_EQ(dom_.text(chips[1]), "\U0001F525") << "one user shows no count";
  dom_.fire(chips[0], EventKind::mouseenter, {.client_x = 5, .client_y = 6});
  EXPECT_EQ(text_of("reaction-tooltip"), "You and \u2068Bea\u2069 reacted with \U0001F44D");
  dom_.click(chips[0]);
  EXPECT_FALSE(shows("reaction-tooltip"));
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(json::parse(sent("DELETE")[0].body), json::parse("{\"emoji\":\"\U0001F44D\"}"));
  EXPECT_EQ(*s()->desktop.notice.peek(),
            "Couldn't update the reaction: the server ran into a problem. Try again later.");
  // Without clearing it, the wait after the next click would end on the notice of the first
  // failure.
  s()->desktop.notice.set(std::nullopt);
  dom_.click(chips[1]);
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(sent("PUT").size(), 1u);
  EXPECT_EQ(*s()->desktop.notice.peek(),
            "That message already has the maximum number of different reactions.");
  // Neither click changes the list, even for a moment, so there is nothing to undo when the server
  // refuses.
  EXPECT_EQ(s()->chat.messages.peek()[0].reactions, m.reactions) << "the list waits for the server's event";

  s()->members.my_permissions.set({});
  settle();
  EXPECT_TRUE(dom_.attr(dom_.find_all(by_class("reaction-chip"))[1], "disabled"))
      << "others' chips need send_messages";
  EXPECT_FALSE(shows("reaction-add-btn"));
}

TEST_F(ChatTest, ArrowUpEditsTheNewestOwnMessageAndEnterSavesIt) {
  server_.route("PATCH", "/api/v1/channels/c1/messages/m2", Reply::status_only(413));
  sign_in();
  // An own message, newer than m2, but a sticker and so without text to edit. ArrowUp has to pass
  // over it as well as over m4, which is someone else's, and land on m2.
  auto sticker = msg("m3", "me", "");
  sticker.sticker = models::MessageSticker{"s", std::string("Wave")};
  s()->chat.messages.set(
      {msg("m1", "me", "old"), msg("m2", "me", "hi <@" + kBea + ">"), sticker, msg("m4", "u2", "theirs")});
  mount();
  type("x");
  EXPECT_FALSE(dom_.key_down(composer(), "ArrowUp").default_prevented)
      << "text in the composer: the caret moves";
  // Emptying the composer is what makes ArrowUp start an edit; with text in it the key belongs to
  // the caret.
  type("");
  EXPECT_TRUE(dom_.key_down(composer(), "ArrowUp").default_prevented);
  const auto box = dom_.get(by_id("chat-edit-input"));
  // The stored mention is "<@id>", and the box shows it as "@Bea". Saving turns it back, as the
  // PATCH body below shows, so the user never meets the id.
  EXPECT_EQ(dom_.value(box), "hi @Bea") << "the newest own message that is not a sticker, decoded";
  EXPECT_EQ(scripts_with("closest(\".edit-field\")").size(), 1u) << "the box is sized when it mounts";
  dom_.input(box, "hi @Bea!");
  settle();
  EXPECT_EQ(dom_.value(box), "hi @Bea!") << "the box keeps what the user types";

  // Enter saves what the box holds at the key, with no round trip to the
  // page: the last input event the pane heard of may be behind it.
  dom_.set_field_text(box, "  ");
  dom_.key_down(box, "Enter");
  settle();
  EXPECT_TRUE(shows("edit-form")) << "white space is not saved";
  EXPECT_TRUE(sent("PATCH").empty());

  dom_.set_field_text(box, "hello @Bea");
  EXPECT_TRUE(dom_.key_down(box, "Enter").default_prevented);
  // The form goes away at the key press, before the 413 has come in. The notice is therefore what
  // tells the user that the edit was not saved.
  EXPECT_FALSE(shows("edit-form")) << "closed before the answer";
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(json::parse(sent("PATCH")[0].body), (json{{"content", "hello <@" + kBea + ">"}}));
  EXPECT_EQ(*s()->desktop.notice.peek(), "That message is too long (4000 characters max).")
      << "a failed edit is told";
}

TEST_F(ChatTest, MessageMenuOffersWhatThePermissionsAllow) {
  server_.route("DELETE", "/api/v1/channels/c1/messages/m1", Reply::status_only(403));
  // Signed in without any permission, so the menu on another's message would be empty. The pane
  // then leaves the event alone instead of opening an empty menu.
  sign_in({});
  auto own = msg("m1", "me", "mine");
  own.pinned_at = "2024-03-05 10:00:00";
  s()->chat.messages.set({own, msg("m2", "u2", "theirs")});
  mount();
  EXPECT_FALSE(dom_.fire(row("m2"), EventKind::contextmenu).default_prevented)
      << "nothing to offer: the page's menu";
  EXPECT_FALSE(shows("context-menu"));

  // Granted while the pane is mounted: the menu has to go by the permissions at the moment it
  // opens. "Edit Message" and "Delete Message" come from the message being one's own, not from
  // either of these two.
  s()->members.my_permissions.set({"send_messages", "pin_messages"});
  settle();
  dom_.fire(row("m1"), EventKind::contextmenu, {.client_x = 100, .client_y = 240.5});
  const auto menu = dom_.get(by_class("context-menu"));
  EXPECT_EQ(dom_.attr(menu, "style"), "left: 100px; top: 240.5px;");
  std::vector<std::string> items;
  for (auto n : dom_.find_all(by_class("context-item"), menu)) items.push_back(dom_.text(n));
  // The whole list is compared, so the order counts too. "Unpin Message" stands where a message
  // that is not pinned would offer to pin it, because pinned_at is set.
  EXPECT_EQ(items, (std::vector<std::string>{"Reply", "Unpin Message", "Edit Message", "Delete Message"}));
  // The label is a span inside the menu item. The query finds the label by its text, and the click
  // goes to its parent, the item itself.
  dom_.click(dom_.parent(dom_.get(by_tag("span") && by_text("Delete Message"), menu)));
  EXPECT_FALSE(shows("context-menu"));
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(sent("DELETE").size(), 1u);
  EXPECT_EQ(*s()->desktop.notice.peek(), "delete message failed: 403 Forbidden") << "a failed delete is told";
}

TEST_F(ChatTest, JumpsGlowBrieflyAndUnloadedTargetsAskToScrollUp) {
  sign_in();
  auto reply = msg("m2", "u2", "answer");
  reply.reply_to = models::ReplyPreview{"m1", {}, std::string("name-u3"), std::string("question"), {}, {}};
  auto orphan = msg("m3", "u2", "late");
  orphan.reply_to = models::ReplyPreview{"gone", {}, std::string("x"), std::string("y"), {}, {}};
  s()->chat.messages.set({msg("m1", "u3", "question"), reply, orphan});
  mount();
  // The quotes are found in page order: index 0 belongs to m2 and leads to m1, which is loaded;
  // index 1 belongs to m3 and leads to a message that is not in the list.
  dom_.click(dom_.find_all(by_class("message-reply-quote"))[0]);
  EXPECT_TRUE(dom_.has_class(row("m1"), "message-new"));
  // A row already on the page is glided to by its element id. A far row takes the other path,
  // where it is rendered first and then brought into view by its key.
  EXPECT_EQ(
      scripts_with(
          R"(document.getElementById("msg-m1")?.scrollIntoView({ block: "center", behavior: "smooth" });)")
          .size(),
      1u);
  // 2400 ms after the click the row still glows, and 100 ms later, at 2500, it no longer does.
  advance(2400ms);
  EXPECT_TRUE(dom_.has_class(row("m1"), "message-new"));
  advance(100ms);
  EXPECT_FALSE(dom_.has_class(row("m1"), "message-new"));
  dom_.click(dom_.find_all(by_class("message-reply-quote"))[1]);
  EXPECT_EQ(s()->desktop.notice.peek(),
            "That message is further back \u2014 scroll up to load older messages.");
}

TEST_F(ChatTest, OpeningAChannelShowsItsFirstUnseenMessageAndLetsTheUnseenGlow) {
  sign_in();
  mount();
  // c1 is already open after sign_in(), so the test has to leave it first; setting it again while
  // it is open would not be an opening.
  s()->chat.active_channel.set("c2");
  settle();
  s()->chat.unread_message_ids.set({{"c1", {"m2", "m3"}}});
  s()->chat.active_channel.set("c1");
  settle();
  s()->chat.messages.set({msg("m1", "u2", "a"), msg("m2", "u2", "b"), msg("m3", "u3", "c")});
  settle();
  EXPECT_TRUE(dom_.has_class(row("m2"), "message-new"));
  EXPECT_TRUE(dom_.has_class(row("m3"), "message-new"));
  EXPECT_FALSE(dom_.has_class(row("m1"), "message-new"));
  // Opening the channel uses up its unread ids, while the glow on m2 and m3 goes on. The pane must
  // therefore hold its own copy of them.
  EXPECT_FALSE(s()->chat.unread_message_ids.peek().contains("c1"));
  ASSERT_FALSE(dom_.scrolled_into_view().empty());
  EXPECT_EQ(dom_.scrolled_into_view().back().first, row("m2"))
      << "the first unseen row brings itself into view";
  advance(4s);
  EXPECT_FALSE(dom_.has_class(row("m2"), "message-new"));
}

TEST_F(ChatTest, DroppedFilesUploadInOrderAndEachFailureIsTold) {
  // Counted by the server's handler, so it numbers the uploads that really arrived: 1 for a.txt, 2
  // for report.pdf, 3 for c.png.
  int uploads = 0;
  models::ServerInfo info;
  info.name = "Fake";
  info.max_upload_bytes = 1000;
  server_.route("GET", "/api/v1/settings", Reply::json(kestrune::json::to_string(info)));
  server_.route("POST", "/api/v1/channels/c1/attachments", [&](const Request&) -> Reply {
    ++uploads;
    // The second upload fails in the middle of the queue. The third must still go out, so one
    // failure may not end the run.
    if (uploads == 2) return Reply::status_only(500);
    return Reply::json(R"({"path":"p)" + std::to_string(uploads) + R"(","name":"stored"})");
  });
  server_.route("POST", "/api/v1/channels/c1/messages",
                Reply::json(kestrune::json::to_string(msg("n", "me", "")), 201));
  sign_in();
  mount();
  dom_.set_dropped_file(1, "aaa");
  dom_.set_dropped_file(2, "bbb");
  dom_.set_dropped_file(3, "ccc");
  dom_.set_dropped_file(4, std::string(2000, 'x'));
  const auto drop = dom_.fire(dom_.get(by_class("chat-input-bar")), EventKind::drop,
                              {.files = {{"a.txt", "text/plain", 3, 1},
                                         {"report.pdf", "", 3, 2},
                                         {"c.png", "image/png", 3, 3},
                                         {"huge.bin", "", 2000, 4}}});
  EXPECT_TRUE(drop.default_prevented);
  // Five POSTs are three uploads and two messages, for the first and the third file. The failed
  // upload gets no message, and huge.bin sends nothing at all. The status must be gone as well,
  // which shows that the queue has ended.
  ASSERT_TRUE(until([&] { return uploads == 3 && sent("POST").size() == 5 && !shows("upload-status"); }))
      << uploads << " " << sent("POST").size() << " " << s()->desktop.notice.peek().value_or("-");
  std::vector<std::string> names;
  for (const auto& r : sent("POST")) {
    if (r.path != "/api/v1/channels/c1/attachments") continue;
    auto parts = r.multipart();
    ASSERT_TRUE(parts) << r.body;
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "file");
    // Name, type and body are joined so that one comparison covers all three and their order.
    // report.pdf came without a type and is sent as application/octet-stream.
    names.push_back((*parts)[0].filename.value_or("") + "|" + (*parts)[0].content_type + "|" +
                    (*parts)[0].body);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.txt|text/plain|aaa", "report.pdf|application/octet-stream|bbb",
                                      "c.png|image/png|ccc"}))
      << "the file over the server's limit is never sent";
  std::vector<json> posts;
  for (const auto& r : sent("POST"))
    if (r.path == "/api/v1/channels/c1/messages") posts.push_back(json::parse(r.body));
  ASSERT_EQ(posts.size(), 2u);
  // dump() writes an object's keys in alphabetical order, so the text is stable. The name and path
  // are those from the server's answer, "stored" and "p1", not the dropped file's own name.
  EXPECT_EQ(posts[0].dump(), R"({"attachment_name":"stored","attachment_path":"p1","content":""})");
  // There is one notice at a time, and the last failure stands: huge.bin comes after report.pdf in
  // the queue and replaces its notice.
  EXPECT_EQ(s()->desktop.notice.peek(),
            "\u201c\u2068huge.bin\u2069\u201d is larger than this server's upload limit.");

  EXPECT_FALSE(dom_.fire(dom_.get(by_class("chat-input-bar")), EventKind::drop).default_prevented)
      << "a drop without files (a text selection) uploads nothing";
}

TEST_F(ChatTest, AFailedUploadNamesTheFileAndTheStatus) {
  server_.route("POST", "/api/v1/channels/c1/attachments", Reply::status_only(500));
  sign_in();
  mount();
  dom_.set_dropped_file(1, "%PDF");
  // Dropped on the message list here, on the input bar in the test above: both take files.
  dom_.fire(dom_.get(by_id("chat-messages")), EventKind::drop, {.files = {{"report.pdf", "", 4, 1}}});
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(
      *s()->desktop.notice.peek(),
      "Couldn't send \u201c\u2068report.pdf\u2069\u201d: the server ran into a problem. Try again later.");
}

TEST_F(ChatTest, ServerIdsInMediaUrlsStayInTheirOwnSegment) {
  // The hex form of another saved server, as its media URLs carry it.
  const std::string other = api::media_proxy::media_url("other.example:8443", "");
  // This id starts with four "../" steps, then the other server's segment and "/api/v1/". Put into
  // a URL unescaped, it would lead out of the current server's part and into the other's.
  const std::string climb = "../../../../" + other.substr(other.rfind('/') + 1) + "/api/v1/";
  sign_in();
  auto attached = msg("m1", "u2", "");
  attached.attachment_path = climb + "leak.png";
  auto stuck = msg("m2", "u2", "");
  stuck.sticker = models::MessageSticker{climb + "sticker", "cat", false};
  s()->chat.messages.set({attached, stuck});
  s()->chat.custom_emojis.set({models::CustomEmoji{climb + "emoji", "party_cat", false, {}, "x"}});
  mount();
  type("so :pa");
  // Stays empty if no suggestion has an image, and the ASSERT on the URL in the loop then fails.
  // Typing ":pa" above is what brings up the suggestion for party_cat.
  std::optional<std::string> suggested;
  for (auto row : dom_.find_all(by_class("mention-option")))
    if (auto image = dom_.find(by_tag("img"), row)) suggested = dom_.attr(*image, "src");
  struct Case {
    const char* what;
    std::optional<std::string> url;
    const char* inside;
  } cases[] = {
      {"attachment", dom_.attr(dom_.get(by_tag("img"), dom_.get(by_class("attachment-image"))), "src"),
       "/api/v1/attachments/"},
      {"sticker", dom_.attr(dom_.get(by_tag("img"), dom_.get(by_class("message-sticker"))), "src"),
       "/api/v1/stickers/"},
      {"composer emoji", components::chat::editor_emojis(s()).url("party_cat"), "/api/v1/emojis/"},
      {"suggested emoji", suggested, "/api/v1/emojis/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.url);
    // The check is made on the server and path that a fetch of the URL would reach, not on the
    // URL's text. An id may look odd in the URL as long as it stays one segment beneath the
    // expected prefix.
    const auto target = fetched_from(*c.url);
    ASSERT_TRUE(target) << *c.url;
    EXPECT_EQ(target->address, server_.address()) << "no other server's media";
    EXPECT_TRUE(target->path.starts_with(c.inside)) << target->path;
  }
}

}  // namespace
}  // namespace kestrune::testing
