// The pinned-messages panel and the message search against the fake server,
// late and failed answers included.
#include <gtest/gtest.h>

#include "components/markup/pins_panel.hpp"
#include "components/markup/search_panel.hpp"
#include "server_fixture.hpp"
#include "ui/hooks.hpp"

namespace kestrune::components::markup {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;
using testing::Request;
using ui::by_class;
using ui::by_text;

// Props for both hosts below. The log is shared, so the test sees the ids that the callback adds,
// and comparing two of these compares the log's pointer, not its contents.
struct Jumps {
  state::AppState state;
  std::shared_ptr<std::vector<std::string>> log;
  bool operator==(const Jumps&) const = default;
};

// The jump callback is made with a hook, so it needs a component around it; it only records the id
// it is given.
ui::Element Pins(const Jumps& j) {
  auto jump = ui::use_callback([log = j.log](std::string id) { log->push_back(id); });
  return ui::component(PinsButton, PinsButtonProps{j.state, jump, true});
}

ui::Element Search(const Jumps& j) {
  auto jump = ui::use_callback([log = j.log](std::string id) { log->push_back(id); });
  return ui::component(SearchBox, SearchBoxProps{j.state, jump, true});
}

class PinsPanel : public testing::MarkupServerTest {
 protected:
  // The click starts the load, so a test sets up its routes before calling this.
  void open() {
    mount(ui::component(Pins, Jumps{s, jumps_}));
    dom_.click(dom_.get(by_class("header-btn")));
  }
  std::shared_ptr<std::vector<std::string>> jumps_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(PinsPanel, LoadsTheOpenChannelsPinsAndJumps) {
  server_.route("GET", "/api/v1/channels/c1/pins", Reply::json(testing::messages_json(2, "p")));
  open();
  // The answer has not been handled yet, so the panel must show its loading hint first.
  EXPECT_EQ(texts("empty-hint"), std::vector<std::string>{"Loading…"});
  ASSERT_TRUE(until([&] { return dom_.find_all(by_class("search-result")).size() == 2; }));
  EXPECT_EQ(sent("/api/v1/channels/c1/pins").front().header("authorization"), "Bearer tok");
  EXPECT_FALSE(shows("pin-remove"));  // no pin_messages permission
  dom_.click(dom_.find_all(by_class("search-result"))[1]);
  // The ids are the prefix and a running number, p0 and p1, so the second row logs "p1".
  EXPECT_EQ(*jumps_, std::vector<std::string>{"p1"});
  // Jumping to a pin also closes the panel.
  EXPECT_FALSE(shows("search-panel"));
}

// The open panel shows mentions by the members' names; a change of the
// member list that leaves every name as it was does not render it again.
TEST_F(PinsPanel, OnlyANameChangeOfTheMemberListRendersTheOpenPanel) {
  const std::string bea = "22222222-2222-2222-2222-222222222222";
  std::vector<models::OnlineUser> members;
  for (int i = 0; i < 2000; ++i) {
    models::OnlineUser u;
    // Bea sits in the middle of 2000 members, so her name has to be found by id and not by a place
    // near the front.
    u.id = i == 1000 ? bea : "m" + std::to_string(i);
    u.username = i == 1000 ? "Bea" : "name" + std::to_string(i);
    members.push_back(std::move(u));
  }
  s->members.online_users.set(std::move(members));
  nlohmann::json pins = nlohmann::json::array({testing::message_json("p0", "hi <@" + bea + ">")});
  server_.route("GET", "/api/v1/channels/c1/pins", Reply::json(pins.dump()));
  open();
  ASSERT_TRUE(until([&] { return shows("search-result"); }));
  EXPECT_EQ(dom_.text(dom_.get(by_class("mention"))), "@Bea");

  // The count covers the whole renderer, so a render of any mounted component would show in it.
  const auto renders = [&] { return dom_.renderer().stats().renders; };
  const auto before = renders();
  // Both writes change the list but no name. The second one touches Bea, the very member whose
  // mention is on screen.
  s->members.online_users.write()->at(5).online = true;
  s->members.online_users.write()->at(1000).status = "away";
  settle();
  EXPECT_EQ(renders(), before) << "no name changed";
  // The counterpart: a real change of name must reach the mention, or the panel would have stopped
  // following the list altogether.
  s->members.online_users.write()->at(1000).username = "Beatrix";
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("mention"))), "@Beatrix");
}

TEST_F(PinsPanel, EmptyAndFailedLoads) {
  server_.route("GET", "/api/v1/channels/c1/pins", Reply::json("[]"));
  open();
  ASSERT_TRUE(until([&] {
    return texts("empty-hint") == std::vector<std::string>{"Nothing is pinned in this channel yet."};
  }));
  // The route is set again for the same path, so the next load meets the failure while the panel
  // stays open.
  server_.route("GET", "/api/v1/channels/c1/pins", Reply::status_only(500));
  s->chat.pins_version.set(1);  // a pin event reloads the open panel
  ASSERT_TRUE(until([&] { return shows("keybind-warning"); }));
  EXPECT_TRUE(dom_.text(dom_.get(by_class("keybind-warning"))).starts_with("Couldn't load pins: "));
}

TEST_F(PinsPanel, AStaleLoadNeverOverwritesTheNewestOne) {
  // The first channel answers late; the switch to the second must win.
  server_.route("GET", "/api/v1/channels/c1/pins", [](const Request&) {
    // Three old rows against one new row, so the row count alone tells which answer is on screen.
    Reply r = Reply::json(testing::messages_json(3, "old"));
    r.delay = 800ms;
    return r;
  });
  server_.route("GET", "/api/v1/channels/c2/pins", Reply::json(testing::messages_json(1, "new", "c2")));
  open();
  s->chat.active_channel.set("c2");
  ASSERT_TRUE(until([&] { return dom_.find_all(by_class("search-result")).size() == 1; }));
  // Makes sure the slow request really went out; otherwise there would be no late answer to
  // ignore.
  ASSERT_TRUE(until([&] { return sent("/api/v1/channels/c1/pins").size() == 1; }));
  // The condition is never true, so the loop runs for the full 1200 ms, well past the 800 ms
  // delay, and settles on each turn so that a late answer would be drawn.
  rt::run_ui_until(
      [&] {
        settle();
        return false;
      },
      1200ms);
  settle();
  EXPECT_EQ(dom_.find_all(by_class("search-result")).size(), 1U);
}

TEST_F(PinsPanel, UnpinSendsDeleteAndReportsRefusals) {
  // The remove button appears only with this permission, so it is granted before the panel opens.
  s->members.my_permissions.set({"pin_messages"});
  server_.route("GET", "/api/v1/channels/c1/pins", Reply::json(testing::messages_json(1, "p")));
  server_.route("DELETE", "/api/v1/channels/c1/messages/p0/pin", Reply::status_only(403));
  open();
  ASSERT_TRUE(until([&] { return shows("pin-remove"); }));
  dom_.click(dom_.get(by_class("pin-remove")));
  ASSERT_TRUE(until([&] { return s->desktop.notice.peek().has_value(); }));
  // The 403 is turned into words about the missing permission instead of a bare status.
  EXPECT_EQ(s->desktop.notice.peek(), "You don't have permission to pin messages.");
  EXPECT_TRUE(jumps_->empty());  // the row's click did not run
  // A jump would have closed the panel, so its being open is a second sign that the click stayed
  // with the button.
  EXPECT_TRUE(shows("search-panel"));
}

class SearchPanel : public testing::MarkupServerTest {
 protected:
  // The search starts folded up behind its toggle, so each test begins with the field already
  // opened.
  void SetUp() override {
    mount(ui::component(Search, Jumps{s, jumps_}));
    dom_.click(dom_.get(by_class("chat-search-toggle")));
  }
  // Typing alone sends nothing; the Enter that follows starts the search.
  void enter(const std::string& text) {
    dom_.input(dom_.get(by_class("chat-search-input")), text);
    dom_.key_down(dom_.get(by_class("chat-search-input")), "Enter");
  }
  std::string title() { return dom_.text(dom_.get(by_class("search-panel-title"))); }
  std::shared_ptr<std::vector<std::string>> jumps_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(SearchPanel, PagesAppendAndTheQueryIsEncoded) {
  server_.route("GET", "/api/v1/search", [](const Request& r) {
    // The first page holds 25 messages and the next one 3. A full page means there may be more,
    // hence "25+", while the short one ends the list at 28.
    return Reply::json(testing::messages_json(r.query.find("offset=0") != std::string::npos ? 25 : 3, "m"));
  });
  enter("  a b&c ");
  EXPECT_EQ(title(), "Searching…");
  ASSERT_TRUE(until([&] { return title() == "25+ results"; }));
  // The outer spaces are trimmed, the inner one becomes "+", and "&" is escaped so that it cannot
  // start another parameter.
  EXPECT_EQ(sent("/api/v1/search").front().query, "q=a+b%26c&offset=0");
  dom_.click(dom_.get(by_class("search-more")));
  ASSERT_TRUE(until([&] { return title() == "28 results"; }));
  // The next offset is the number of results already shown.
  EXPECT_EQ(sent("/api/v1/search").back().query, "q=a+b%26c&offset=25");
  EXPECT_FALSE(shows("search-more"));
}

TEST_F(SearchPanel, ThisChannelScopeAndFailures) {
  server_.route("GET", "/api/v1/search", Reply::status_only(500));
  enter("x");
  ASSERT_TRUE(until([&] { return shows("keybind-warning"); }));
  EXPECT_EQ(dom_.text(dom_.get(by_class("keybind-warning"))),
            "Search failed: the server ran into a problem. Try again later.");
  server_.route("GET", "/api/v1/search", Reply::json("[]"));
  // Changing the scope repeats the search by itself, with no new Enter, and adds the open
  // channel's id to the query.
  dom_.click(dom_.get(by_text("This channel")));
  ASSERT_TRUE(until([&] { return shows("empty-hint"); }));
  EXPECT_EQ(sent("/api/v1/search").back().query, "q=x&offset=0&channel_id=c1");
  EXPECT_EQ(texts("empty-hint"), std::vector<std::string>{"No messages found."});
}

TEST_F(SearchPanel, OnlyTheNewestRequestIsApplied) {
  // The first search answers late with other results; a second Enter for the
  // same text must neither double the list nor be overwritten.
  std::atomic<int> calls{0};
  // The handler refers to the local counter, so the test must not end while a request is still to
  // be handled.
  server_.route("GET", "/api/v1/search", [&](const Request&) {
    // calls++ yields the old value, so the first request sees 0 and answers "late". By the next
    // line the counter is 1, which delays that answer alone.
    Reply r = Reply::json(testing::messages_json(2, calls++ == 0 ? "late" : "fresh"));
    if (calls == 1) r.delay = 600ms;
    return r;
  });
  enter("x");
  // The first request must have reached the server before the second Enter, or their order would
  // not be certain.
  ASSERT_TRUE(until([&] { return calls == 1; }));
  dom_.key_down(dom_.get(by_class("chat-search-input")), "Enter");
  ASSERT_TRUE(until([&] { return title() == "2 results"; }));
  // Runs for a full second so that the 600 ms answer arrives and has its chance to do harm.
  rt::run_ui_until(
      [&] {
        settle();
        return false;
      },
      1000ms);
  settle();
  EXPECT_EQ(title(), "2 results");
  // Both answers hold two messages, so the title cannot tell them apart; only the texts show whose
  // rows these are.
  EXPECT_EQ(texts("search-result-text"), (std::vector<std::string>{"text fresh", "text fresh"}));
}

TEST_F(SearchPanel, AResultInAnotherChannelOpensItThere) {
  server_.route("GET", "/api/v1/search", [](const Request&) {
    nlohmann::json list = {testing::message_json("here", "a"), testing::message_json("there", "b", "c9")};
    return Reply::json(list.dump());
  });
  // Opened beforehand so the test can see that going to another channel closes it.
  s->dm.hub_open.set(true);
  enter("x");
  ASSERT_TRUE(until([&] { return dom_.find_all(by_class("search-result")).size() == 2; }));
  // This message is in the open channel, so the click goes through the jump callback.
  dom_.click(dom_.find_all(by_class("search-result"))[0]);
  EXPECT_EQ(*jumps_, std::vector<std::string>{"here"});
  enter("x");
  ASSERT_TRUE(until([&] { return dom_.find_all(by_class("search-result")).size() == 2; }));
  // This one is in c9, so the click switches the active channel and leaves the message id in the
  // state for that channel to pick up, instead of calling back.
  dom_.click(dom_.find_all(by_class("search-result"))[1]);
  EXPECT_EQ(s->chat.jump_to_message.peek(), "there");
  EXPECT_EQ(s->chat.active_channel.peek(), "c9");
  EXPECT_FALSE(s->dm.hub_open.peek());
  EXPECT_FALSE(shows("search-panel"));
}

// The field prevents no key's default, so typing in it never waits on a
// round trip to the program.
TEST_F(SearchPanel, ItsKeysNeverMakeThePageWait) {
  // An ordinary letter and the two keys that the box acts on itself.
  for (const char* key : {"a", "Enter", "Escape"})
    EXPECT_FALSE(dom_.key_down(dom_.get(by_class("chat-search-input")), key).waited) << key;
}

// Only the first key changes the box (its clear button comes); the keys after
// it are the field's own business. Enter still searches the whole text, and
// clearing empties the field.
TEST_F(SearchPanel, KeysAfterTheFirstRenderAndSendNothing) {
  server_.route("GET", "/api/v1/search", Reply::json("[]"));
  const auto field = dom_.get(by_class("chat-search-input"));
  dom_.input(field, "h");
  settle();
  EXPECT_TRUE(shows("search-clear-btn"));
  // A copy of the counters, taken after the clear button has appeared, so the render for the first
  // key is not counted.
  const auto before = dom_.renderer().stats();
  // Each event carries the field's whole text, as a page would send it.
  for (const char* text : {"he", "hel", "hell", "hello"}) dom_.input(field, text);
  settle();
  EXPECT_EQ(dom_.renderer().stats().renders, before.renders);
  EXPECT_EQ(dom_.renderer().stats().edits, before.edits);
  dom_.key_down(field, "Enter");
  ASSERT_TRUE(until([&] { return shows("empty-hint"); }));
  // The box has not rendered since "h", so the query must come from the latest text and not from
  // that render.
  EXPECT_EQ(sent("/api/v1/search").back().query, "q=hello&offset=0");
  dom_.click(dom_.get(by_class("search-clear-btn")));
  settle();
  // The field itself must be emptied, although the box did not draw the later letters.
  EXPECT_EQ(dom_.value(dom_.get(by_class("chat-search-input"))), "");
  EXPECT_FALSE(shows("search-clear-btn"));
}

// Escape works in steps: with results open it closes only the panel, and once the field is empty
// it folds the box.
TEST_F(SearchPanel, EscapeClosesResultsThenCollapses) {
  server_.route("GET", "/api/v1/search", Reply::json("[]"));
  enter("x");
  ASSERT_TRUE(until([&] { return shows("empty-hint"); }));
  dom_.key_down(dom_.get(by_class("chat-search-input")), "Escape");
  EXPECT_FALSE(shows("search-panel"));
  // The first Escape left the text in place, so it is cleared here before the second one.
  dom_.click(dom_.get(by_class("search-clear-btn")));
  EXPECT_EQ(dom_.value(dom_.get(by_class("chat-search-input"))), "");
  dom_.key_down(dom_.get(by_class("chat-search-input")), "Escape");
  EXPECT_TRUE(shows("collapsed"));
}

TEST_F(SearchPanel, RowsNameLostChannelsShowThePaperclipOnlyWithoutTextAndHideTheVideoWindows) {
  server_.route("GET", "/api/v1/search", [](const Request&) {
    // Three kinds of row: words with an attachment, only white space with an attachment in an
    // unknown channel, and an empty message with nothing attached.
    nlohmann::json worded = testing::message_json("worded", "see this");
    worded["attachment_name"] = "a.png";
    nlohmann::json blank = testing::message_json("blank", " \n ", "gone");
    blank["attachment_name"] = "a.png";
    nlohmann::json list = {worded, blank, testing::message_json("plain", "")};
    return Reply::json(list.dump());
  });
  models::Channel general;
  general.id = "c1";
  general.name = "general";
  general.kind = "text";
  s->chat.channels.set({general});
  // The count must start at zero for the 1 and the 0 below to mean that the panel took one hold
  // and gave it back.
  ASSERT_EQ(s->streams.video_suppressions.peek(), 0u);
  enter("x");
  ASSERT_TRUE(until([&] { return dom_.find_all(by_class("search-result")).size() == 3; }));
  EXPECT_EQ(texts("search-result-channel"),
            (std::vector<std::string>{"#general", "#deleted-channel", "#general"}));
  const auto text = dom_.find_all(by_class("search-result-text"));
  EXPECT_EQ(dom_.text(text[0]), "see this") << "a message with words shows no paperclip";
  // A text of spaces and a line break counts as no text, so the file name takes its place.
  EXPECT_NE(dom_.text(text[1]).find("📎 a.png"), std::string::npos);
  EXPECT_EQ(dom_.text(text[2]), "");
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u) << "the panel sits above the native video windows";
  dom_.click(dom_.get(by_class("close-btn")));
  // Closing must give the hold back, or the video windows would stay hidden after the panel is
  // gone.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
}

}  // namespace
}  // namespace kestrune::components::markup
