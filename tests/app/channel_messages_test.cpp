// The open channel's messages: a fresh channel fetched, a recent one shown
// from the cache at once and refreshed only when nothing changed meanwhile,
// a late answer dropped, a failure shown; and nothing reloaded when only the
// token or a sleep mark of the open server changes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "api/client.hpp"
#include "app/effects.hpp"
#include "components/chat/chat_pane.hpp"
#include "json/write.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_server.hpp"
#include "support/held_reply.hpp"
#include "support/log_capture.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<models::Message>;

models::Message msg(std::string id, std::string channel) {
  models::Message m;
  m.id = std::move(id);
  m.channel_id = std::move(channel);
  m.author_id = "u";
  m.author_name = "U";
  m.content = "text of " + m.id;
  return m;
}

// The messages' ids, which a failed comparison prints readably.
std::vector<std::string> ids(const Messages& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

ui::Element Loader(const state::AppState& s) {
  auto sign_in = ui::use_memo([s] { return app::effects::open_sign_in(s); });
  ui::use_effect([s, sign_in] { app::effects::load_open_channel(s, sign_in); });
  return ui::none();
}

// The chat pane over the same loader, as the main screen shows it.
ui::Element LoadedPane(const state::AppState& s) {
  auto sign_in = ui::use_memo([s] { return app::effects::open_sign_in(s); });
  ui::use_effect([s, sign_in] { app::effects::load_open_channel(s, sign_in); });
  return ui::component(components::chat::ChatPane, s);
}

class ChannelMessages : public ::testing::Test {
 protected:
  ChannelMessages() {
    (void)rt::block_on_ui(api::Api::create(server_.address()).health());  // settles plain HTTP
    for (const char* c : {"c1", "c2", "c3"})
      server_.route("GET", std::string("/api/v1/channels/") + c + "/messages",
                    [this, c, pass = pages_gate_.passage()](const Request& request) {
                      Reply r;
                      {
                        std::lock_guard lock(mutex_);
                        // The pane asks for what came before its first row once it shows
                        // a page; a page holds the channel's whole history here, so
                        // nothing is older, as a server would answer.
                        const bool older = request.query.find("before=") != std::string::npos;
                        ++(older ? older_fetches_ : fetches_)[c];
                        // The page is read whatever the status: a failure is a body that is no list.
                        r = statuses_[c] ? Reply::text("server exploded", statuses_[c])
                                         : Reply::json(json::to_string(older ? Messages{} : pages_[c]));
                        r.delay = delay_;
                        if (auto held = older ? nullptr : std::exchange(held_next_[c], nullptr))
                          r.held = [held] { return held->load(); };
                      }
                      pass();
                      return r;
                    });
    ui::Scope::Enter root(dom_.runtime().root_scope());
    s_.emplace(state::AppState::create(false));
    engines_.emplace(*s_, std::make_shared<engine_control::Engines>());
    models::ServerEntry entry;
    entry.address = server_.address();
    entry.auth = models::AuthResponse{"tok", "me", "Me", ""};
    s()->server.servers.set({entry});
    s()->server.active_server.set(server_.address());
  }
  ~ChannelMessages() override { release_pages(); }  // before the server, whose thread may wait at the gate
  const state::AppState& s() { return *s_; }
  // Answers no page until release_pages(), so that what shows before the
  // answer is read however long the opening's settling takes.
  void hold_pages() { pages_gate_.close(); }
  void release_pages() { pages_gate_.open(); }
  // Holds the next page of `c` alone until the flag is lowered; the server
  // answers the others meanwhile, so a newer load can land before it.
  std::shared_ptr<std::atomic<bool>> hold_next(const std::string& c) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard lock(mutex_);
    held_next_[c] = flag;
    return flag;
  }
  void page(const std::string& c, Messages m) {
    std::lock_guard lock(mutex_);
    pages_[c] = std::move(m);
  }
  void fail(const std::string& c, unsigned status = 500) {
    std::lock_guard lock(mutex_);
    statuses_[c] = status;
  }
  // Loads of the newest page; the pane's asks for older history are counted apart.
  int fetches(const std::string& c) {
    std::lock_guard lock(mutex_);
    return fetches_[c];
  }
  int older_fetches(const std::string& c) {
    std::lock_guard lock(mutex_);
    return older_fetches_[c];
  }
  void open(const std::string& c) {
    s()->chat.active_channel.set(c);
    dom_.settle();
  }
  bool wait_for(const std::function<bool()>& done) { return rt::run_ui_until(done, 30s); }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  std::optional<state::AppState> s_;
  std::optional<engine_control::EnginesAttached> engines_;
  std::mutex mutex_;
  std::map<std::string, Messages> pages_;
  std::map<std::string, int> fetches_;
  std::map<std::string, int> older_fetches_;
  std::map<std::string, unsigned> statuses_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> held_next_;
  std::chrono::milliseconds delay_{0};
  AnswerGate pages_gate_;
  // Last, so that it stops first: its handlers read the pages above, also
  // for a request that the pane sent just before the test ended.
  FakeServer server_{FakeServer::Options::plain()};
};

TEST_F(ChannelMessages, FetchedFreshShownFromTheCacheOnReturnRefreshedWhenUnchanged) {
  page("c1", {msg("1", "c1"), msg("2", "c1")});
  page("c2", {msg("3", "c2")});
  dom_.mount(ui::component(Loader, s()));
  hold_pages();
  open("c1");
  EXPECT_TRUE(s()->chat.messages.peek().empty()) << "a first opening empties the list";
  release_pages();
  ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek().size() == 2; }));
  EXPECT_EQ(s()->chat.pending_read_channel.peek(), "c1");

  // Only the token changes, then the server is put to sleep and woken: the
  // chat is not reloaded.
  s()->server.servers.update([](auto& list) { list[0].auth->token = "refreshed"; });
  dom_.settle();
  s()->server.servers.update([](auto& list) { list[0].asleep = true; });
  dom_.settle();
  EXPECT_EQ(fetches("c1"), 1);
  EXPECT_EQ(s()->chat.messages.peek().size(), 2u);

  open("c2");
  ASSERT_TRUE(wait_for([&] { return s()->chat.pending_read_channel.peek() == "c2"; }));
  EXPECT_EQ(s()->chat.messages.peek(), (Messages{msg("3", "c2")}));
  ASSERT_EQ(s()->chat.message_cache.peek().size(), 1u);
  EXPECT_EQ(s()->chat.message_cache.peek()[0].first, "c1");

  // Back to c1: its last messages at once, then the newer page.
  page("c1", {msg("1", "c1"), msg("2", "c1"), msg("4", "c1")});
  hold_pages();
  open("c1");
  EXPECT_EQ(s()->chat.messages.peek().size(), 2u) << "from the cache, before the answer";
  EXPECT_EQ(s()->chat.pending_read_channel.peek(), "c1");
  release_pages();
  ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek().size() == 3; }));
  EXPECT_EQ(fetches("c1"), 2) << "the refresh asked with the refreshed token too";
}

TEST_F(ChannelMessages, ALiveMessageDuringTheRefreshWinsAndALateAnswerIsDropped) {
  page("c1", {msg("1", "c1")});
  page("c2", {msg("2", "c2")});
  dom_.mount(ui::component(Loader, s()));
  open("c1");
  ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek().size() == 1; }));
  open("c2");
  ASSERT_TRUE(wait_for([&] { return s()->chat.pending_read_channel.peek() == "c2"; }));

  delay_ = 300ms;
  page("c1", {msg("1", "c1"), msg("9", "c1")});
  open("c1");
  s()->chat.messages.update([](Messages& m) { m.push_back(msg("live", "c1")); });
  ASSERT_TRUE(wait_for([&] { return fetches("c1") == 2; }));
  rt::run_ui_until([] { return false; }, 1s);  // the delayed answer arrives meanwhile
  EXPECT_EQ(s()->chat.messages.peek().back().id, "live") << "the live list is not overwritten";

  // The answer for c2 arrives after the user left it for c3, whose own fetch fails.
  fail("c3");
  open("c2");
  open("c3");
  ASSERT_TRUE(wait_for([&] { return fetches("c2") == 2 && s()->desktop.notice.peek().has_value(); }));
  rt::run_ui_until([] { return false; }, 1s);
  EXPECT_EQ(s()->chat.active_channel.peek(), "c3");
  EXPECT_TRUE(s()->chat.messages.peek().empty()) << "c2's late page did not land in c3";
}

// The user opens a channel whose answer is slow, goes elsewhere and back;
// the second load answers first, then the first one: it is out of date and
// changes nothing, whether it brings a page or a failure.
TEST_F(ChannelMessages, AnOlderLoadOfTheOpenChannelThatAnswersLastChangesNothing) {
  struct Case {
    const char* what;
    const char* channel;
    unsigned first_status;  // how the slow first load answers (0: with a page)
    bool pushed;            // a message comes in after the newer page
  };
  const Case cases[] = {
      {"a late page", "c1", 0, true},
      {"a late failure", "c3", 500, false},
  };
  LogCapture log;
  dom_.mount(ui::component(Loader, s()));
  page("c2", {msg("2", "c2")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string channel = c.channel;
    page(channel, {msg("old", channel)});
    fail(channel, c.first_status);
    const auto held = hold_next(channel);
    const int asked = fetches(channel);
    open(channel);
    ASSERT_TRUE(wait_for([&] { return fetches(channel) == asked + 1; }));
    open("c2");
    ASSERT_TRUE(wait_for([&] { return fetches("c2") > 0 && s()->chat.pending_read_channel.peek() == "c2"; }));

    const Messages newer{msg("old", channel), msg("new", channel)};
    page(channel, newer);
    fail(channel, 0);
    open(channel);
    ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek() == newer; }));
    Messages shown = newer;
    if (c.pushed) {
      s()->chat.messages.update([&](Messages& m) { m.push_back(msg("pushed", channel)); });
      shown.push_back(msg("pushed", channel));
    }

    const std::string dropped = "dropped a late answer for " + channel + " on";
    held->store(false);
    ASSERT_TRUE(wait_for([&] {
      return log.count(dropped) > 0 || s()->chat.messages.peek() != shown || s()->chat.load_failure.peek();
    }));
    EXPECT_EQ(ids(s()->chat.messages.peek()), ids(shown));
    EXPECT_FALSE(s()->chat.load_failure.peek());
    EXPECT_FALSE(s()->desktop.notice.peek()) << "no failure is said over a channel that loaded";
    EXPECT_EQ(s()->chat.pending_read_channel.peek(), channel);
  }
}

// The same channel id on another server is another channel: an answer asked
// of the first server does not land once the second one is open.
TEST_F(ChannelMessages, AnAnswerFromTheServerLeftBehindDoesNotLand) {
  FakeServer other{FakeServer::Options::plain()};
  (void)rt::block_on_ui(api::Api::create(other.address()).health());
  const Messages theirs{msg("theirs", "c1")};
  other.route("GET", "/api/v1/channels/c1/messages", Reply::json(json::to_string(theirs)));
  models::ServerEntry entry;
  entry.address = other.address();
  entry.auth = models::AuthResponse{"tok2", "me", "Me", ""};
  s()->server.servers.update([&](auto& list) { list.push_back(entry); });

  LogCapture log;
  page("c1", {msg("ours", "c1")});
  const auto held = hold_next("c1");
  dom_.mount(ui::component(Loader, s()));
  open("c1");
  ASSERT_TRUE(wait_for([&] { return fetches("c1") == 1; }));
  s()->server.active_server.set(other.address());
  dom_.settle();
  ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek() == theirs; }));

  held->store(false);
  ASSERT_TRUE(wait_for([&] {
    return log.count("dropped a late answer for c1 on " + server_.address()) > 0 ||
           s()->chat.messages.peek() != theirs;
  }));
  EXPECT_EQ(ids(s()->chat.messages.peek()), ids(theirs));
}

TEST_F(ChannelMessages, UnreadChannelsAreFetchedNotCachedAndAFailureIsShown) {
  page("c1", {msg("1", "c1")});
  dom_.mount(ui::component(Loader, s()));
  open("c1");
  ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek().size() == 1; }));
  open("c2");
  ASSERT_TRUE(wait_for([&] { return s()->chat.pending_read_channel.peek() == "c2"; }));

  s()->chat.unread_channels.set({"c1"});
  hold_pages();
  open("c1");
  EXPECT_TRUE(s()->chat.messages.peek().empty()) << "an unread channel is never shown from the cache";
  EXPECT_FALSE(s()->chat.unread_channels.peek().contains("c1")) << "and it is marked read";
  release_pages();

  fail("c3");
  page("c3", {});
  open("c3");
  ASSERT_TRUE(wait_for([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(*s()->desktop.notice.peek(), "Couldn't load the messages: the server's answer couldn't be read.")
      << "the kind of failure in words; the REST client's text goes to the log";
  EXPECT_EQ(s()->chat.pending_read_channel.peek(), "c3");
}

// A first page that never came is said in the pane, with a way to ask again;
// the channel is not called empty while nobody knows whether it is.
TEST_F(ChannelMessages, AFailedFirstPageIsSaidInThePaneAndTryAgainLoadsIt) {
  fail("c1");
  dom_.mount(ui::component(LoadedPane, s()));
  open("c1");
  ASSERT_TRUE(wait_for([&] { return s()->chat.load_failure.peek().has_value(); }));
  dom_.settle();
  const auto failed = dom_.find(ui::by_class("load-failed"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(dom_.attr(*failed, "role"), "alert");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("span"), *failed)),
            "Couldn't load the messages: the server's answer couldn't be read.");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("load-retry"))), "Try again");
  EXPECT_FALSE(dom_.find(ui::by_text("No messages yet. Say something!")));

  // The server answers again: the skeleton while the page comes, then the rows.
  fail("c1", 0);
  page("c1", {msg("1", "c1")});
  const int asked = fetches("c1");
  hold_pages();
  dom_.click(dom_.get(ui::by_class("load-retry")));
  EXPECT_TRUE(dom_.find(ui::by_class("skeleton-messages")));
  EXPECT_FALSE(dom_.find(ui::by_class("load-failed")));
  release_pages();
  ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek().size() == 1; }));
  dom_.settle();
  EXPECT_EQ(fetches("c1"), asked + 1);
  EXPECT_FALSE(s()->chat.load_failure.peek());
  EXPECT_TRUE(dom_.find(ui::by_id("msg-1")));

  // A failure is the failed channel's: another channel that is empty says so.
  fail("c2", 503);
  open("c2");
  ASSERT_TRUE(wait_for([&] { return s()->chat.load_failure.peek().has_value(); }));
  fail("c2", 0);
  open("c3");
  ASSERT_TRUE(wait_for([&] { return s()->chat.pending_read_channel.peek() == "c3"; }));
  dom_.settle();
  EXPECT_FALSE(dom_.find(ui::by_class("load-failed")));
  EXPECT_TRUE(dom_.find(ui::by_text("No messages yet. Say something!")));
}

// The notice of a failed load ends when "Try again" loads the channel; a
// notice that replaced it stays.
TEST_F(ChannelMessages, TheNoticeOfAFailedLoadEndsWhenTryAgainLoadsIt) {
  struct Case {
    const char* what;
    const char* channel;  // one not seen before: a cached channel's failed refresh says nothing
    std::optional<std::string> other;
  };
  const Case cases[] = {
      {"the load's own notice", "c1", std::nullopt},
      {"replaced meanwhile", "c3", "Disconnected from voice by an admin"},
  };
  dom_.mount(ui::component(LoadedPane, s()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fail(c.channel);
    open(c.channel);
    ASSERT_TRUE(wait_for([&] { return s()->chat.load_failure.peek().has_value(); }));
    ASSERT_EQ(s()->desktop.notice.peek(),
              "Couldn't load the messages: the server's answer couldn't be read.");
    if (c.other) s()->desktop.notice.set(*c.other);
    fail(c.channel, 0);
    page(c.channel, {msg("1", c.channel)});
    dom_.settle();
    const int older = older_fetches(c.channel);
    dom_.click(dom_.get(ui::by_class("load-retry")));
    ASSERT_TRUE(wait_for([&] { return s()->chat.messages.peek().size() == 1; }));
    EXPECT_EQ(s()->desktop.notice.peek(), c.other);
    // Shown the page, the pane looks for older history, whether the page
    // came while the click was still settling or later: there is none, and
    // the list stays the one message.
    ASSERT_TRUE(wait_for([&] {
      dom_.settle();
      const auto hint = dom_.find(ui::by_class("scroll-top-hint"));
      return older_fetches(c.channel) > older && hint &&
             dom_.text(*hint).starts_with("This is the beginning");
    }));
    EXPECT_EQ(s()->chat.messages.peek().size(), 1u);
    EXPECT_EQ(s()->desktop.notice.peek(), c.other)
        << "nor does the look for older history end another notice";
    open("c2");
    ASSERT_TRUE(wait_for([&] { return s()->chat.pending_read_channel.peek() == "c2"; }));
    s()->desktop.notice.set(std::nullopt);
  }
}

TEST_F(ChannelMessages, TheCacheKeepsTenChannelsOfFiftyMessages) {
  Messages many;
  for (int i = 0; i < 60; ++i) many.push_back(msg(std::to_string(i), "c1"));
  ui::Scope::Enter root(dom_.runtime().root_scope());
  const ui::Memo<std::optional<std::string>> sign_in =
      ui::create_memo([] { return std::optional<std::string>("me"); });
  for (int i = 0; i < 12; ++i) {
    const std::string c = "k" + std::to_string(i);
    s()->chat.pending_read_channel.set(c);
    s()->chat.messages.set(many);
    s()->chat.active_channel.set("k" + std::to_string(i + 1));
    app::effects::load_open_channel(s(), sign_in);
  }
  const auto& cache = s()->chat.message_cache.peek();
  ASSERT_EQ(cache.size(), 10u);
  EXPECT_EQ(cache.front().first, "k2") << "the two oldest fell off";
  EXPECT_EQ(cache.back().first, "k11");
  ASSERT_EQ(cache.back().second.size(), 50u);
  EXPECT_EQ(cache.back().second.front().id, "10") << "the last 50 messages";
}

}  // namespace
}  // namespace kestrune::testing
