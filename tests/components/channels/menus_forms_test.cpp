// Context menus, notification levels, the add and edit forms and the access
// editor, against the fake chat server.
#include "server_fixture.hpp"
#include "support/held_reply.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ui::by_class;
using ui::by_id;
using ui::by_tag;
using ui::by_text;
using ui::EventKind;
using L = models::ChannelNotifyLevel;

// The text channel is opened without any permission and the voice channel with manage_channels.
// The first menu therefore holds only the notification entries and the second only Edit and
// Delete: notification levels belong to text channels, and the last two entries hang on the right.
TEST_F(PanelTest, ChannelMenuContentsFollowKindAndPermission) {
  sign_in();
  s()->chat.channels.set({channel("t"), channel("v", "voice")});
  mount();
  dom_.fire(row("t"), EventKind::contextmenu, {.client_x = 120, .client_y = 87.5});
  const auto menu = dom_.get(by_class("context-menu"));
  // The pointer's coordinates go into the style as they are. A whole number is printed without
  // decimals and a fraction is kept, so 120 and 87.5 give 120px and 87.5px.
  EXPECT_EQ(dom_.attr(menu, "style"), "left: 120px; top: 87.5px;");
  std::vector<std::string> texts;
  for (auto n : dom_.child_elements(menu)) texts.push_back(dom_.text(n));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Notifications", "All messages", "Only @mentions", "Mute channel"}));
  // Exactly the current level carries the check.
  EXPECT_EQ(dom_.find_all(ui::by_attr("data-icon", "check"), menu).size(), 1u);

  // The first menu is closed through its backdrop before the second one opens, so the texts
  // gathered next come from v's menu alone.
  s()->members.my_permissions.set({"manage_channels"});
  dom_.click(dom_.get(by_class("context-backdrop")));
  dom_.fire(row("v"), EventKind::contextmenu, {.client_x = 1, .client_y = 1});
  texts.clear();
  for (auto n : dom_.child_elements(dom_.get(by_class("context-menu")))) texts.push_back(dom_.text(n));
  EXPECT_EQ(texts, (std::vector<std::string>{"Edit Channel", "Delete Channel"}));
}

// A missing entry in channel_notify stands for "all". The three choices take the map from {t:
// mentions} to {t: muted} to empty. "Only @mentions" has to come first, while the unread mark is
// still there, to show that this level leaves the mark alone.
TEST_F(PanelTest, LevelsAreStoredWithoutAllAndMutingDropsTheUnreadMark) {
  sign_in();
  s()->chat.channels.set({channel("t")});
  s()->chat.unread_channels.set({"t"});
  mount();
  // Opens the menu afresh for each choice, because picking an entry closes it.
  auto choose = [&](const std::string& label) {
    dom_.fire(row("t"), EventKind::contextmenu);
    dom_.click(dom_.get(by_class("context-item") && by_text(label)));
    EXPECT_FALSE(shows("context-menu")) << "every entry closes the menu";
  };
  choose("Only @mentions");
  EXPECT_EQ(s()->chat.channel_notify.peek().at("t"), L::mentions);
  EXPECT_TRUE(s()->chat.unread_channels.peek().contains("t")) << "only muting clears the mark";
  choose("Mute channel");
  EXPECT_EQ(s()->chat.channel_notify.peek().at("t"), L::muted);
  EXPECT_FALSE(s()->chat.unread_channels.peek().contains("t"));
  EXPECT_TRUE(shows("channel-muted-icon"));
  choose("All messages");
  EXPECT_TRUE(s()->chat.channel_notify.peek().empty()) << "\"all\" is never stored";
}

// One delete is refused with 403 and the other accepted with 204, and the panel treats both alike:
// no confirmation step, no change to its own list, no error sentence.
TEST_F(ServerPanelTest, DeletesSendAtTheFirstClickAndReportNothing) {
  server_.route("DELETE", "/api/v1/channels/*", Reply::status_only(403));
  server_.route("DELETE", "/api/v1/categories/*", Reply::status_only(204));
  sign_in_here();
  s()->chat.channels.set({channel("t", "text", "k")});
  s()->chat.categories.set({category("k")});
  mount();
  dom_.fire(row("t"), EventKind::contextmenu);
  dom_.click(item("Delete Channel"));
  dom_.fire(dom_.get(by_class("category-header")), EventKind::contextmenu);
  dom_.click(item("Delete Category"));
  // The requests go out after the clicks return, so the test has to wait for both. Their paths are
  // then compared as a set, which leaves the order of arrival open.
  ASSERT_TRUE(until([&] { return server_.requests().size() == 2; }));
  std::set<std::string> paths;
  for (const auto& r : sent("DELETE")) {
    paths.insert(r.path);
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/api/v1/channels/t", "/api/v1/categories/k"}));
  EXPECT_EQ(s()->chat.channels.peek().size(), 1u) << "the list waits for the server's push";
  EXPECT_FALSE(shows("error-text"));
}

// The body is compared as raw text, so key order counts as well as the values. Trimming touches
// only the ends: "  Big  News " is sent as "Big  News", with its two inner spaces.
TEST_F(ServerPanelTest, CreateChannelSendsTheTrimmedFieldsInKeyOrderAndIgnoresClicksWhileSending) {
  // With an immediate answer the form could close while the first click settles, and the second
  // click would find no Create button.
  HeldReply created(Reply::json(kChannelJson, 201));  // answered once both clicks are in
  server_.route("POST", "/api/v1/channels", created.handler());
  sign_in_here();
  s()->chat.categories.set({category("k")});
  mount();
  dom_.click(dom_.get(by_class("category-add-btn")));
  const auto form = dom_.get(by_id("add-channel-form"));
  dom_.input(dom_.get(by_tag("input"), form), "  Big  News ");
  dom_.input(dom_.get(ui::by_attr("placeholder", "Description (optional)")), " about ");
  EXPECT_EQ(dom_.value(dom_.get(by_tag("select"), form)), "k") << "opened from the category";
  dom_.click(button_text("Create"));
  dom_.click(button_text("Create"));
  // The form closes only on the server's answer, so the release has to come before the wait below.
  created.release();
  ASSERT_TRUE(until([&] { return !shows("floating-form"); }));
  ASSERT_EQ(sent("POST").size(), 1u) << "a second click while the first runs sends nothing";
  EXPECT_EQ(sent("POST")[0].body,
            R"({"category_id":"k","description":"about","kind":"text","name":"Big  News","private":false})");
  EXPECT_TRUE(s()->chat.channels.peek().empty()) << "the new channel waits for its push";
}

// The cases cover a refusal, a status code with no known reason phrase, and a JSON reply that
// can't be read as a channel. Each must leave its own sentence in a form that stays open.
TEST_F(ServerPanelTest, CreateFailuresShowTheirSentenceAndKeepTheForm) {
  sign_in_here();
  mount();
  struct Case {
    Reply reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Reply::status_only(403), "create channel failed: 403 Forbidden"},
      {Reply::status_only(599), "create channel failed: 599 <unknown status code>"},
      {Reply::json(R"({"id":1})"), "error decoding response body"},
  };
  for (const auto& c : cases) {
    // The same route is registered again on each pass, and the newest reply has to be the one that
    // answers.
    server_.route("POST", "/api/v1/channels", c.reply);
    dom_.click(dom_.get(by_class("add-channel-btn")));
    dom_.click(item("New Channel"));
    dom_.click(dom_.get(by_class("kind-btn") && by_text("Voice")));
    // Choosing Voice takes the description field away, yet the request still carries the key with
    // an empty string, as the body check after the loop shows.
    EXPECT_FALSE(dom_.find(ui::by_attr("placeholder", "Description (optional)")));
    EXPECT_FALSE(dom_.find(by_tag("select"))) << "no categories: no selector";
    dom_.input(dom_.get(ui::by_attr("placeholder", "channel-name")), "vc");
    dom_.click(button_text("Create"));
    ASSERT_TRUE(until([&] { return shows("error-text"); })) << c.expected;
    EXPECT_EQ(dom_.text(dom_.get(by_class("error-text"))), c.expected);
    EXPECT_TRUE(shows("floating-form"));
    // Closing the form also removes its sentence. If it stayed, the wait for error-text in the
    // next pass would succeed at once on the old text.
    dom_.click(dom_.get(by_class("context-backdrop")));
  }
  // Index 0 is the request of the first pass; later passes type the same values. Both sides are
  // parsed, so key order doesn't matter here. With no category to choose from, category_id is
  // null.
  EXPECT_EQ(
      json::parse(sent("POST")[0].body),
      json::parse(R"({"category_id":null,"description":"","kind":"voice","name":"vc","private":false})"));

  // Nothing to send for a name of spaces; an unreachable server gives the client's sentence.
  const auto before = server_.requests().size();
  // The failed creates above are already in the server's log, which is why the count is compared
  // with `before` and not with zero.
  dom_.click(dom_.get(by_class("add-channel-btn")));
  dom_.click(item("New Category"));
  dom_.input(dom_.get(ui::by_attr("placeholder", "Category name")), "   ");
  // Enter submits as the button would, but three spaces trim to an empty name and the form stops
  // there, with neither a request nor an error.
  dom_.key_down(dom_.get(ui::by_attr("placeholder", "Category name")), "Enter");
  settle();
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_FALSE(shows("error-text"));
}

// This form is reached by a right-click on the list itself, not through the add button, and is
// submitted from the keyboard. The name is trimmed here too, so " Games " is sent as "Games".
TEST_F(ServerPanelTest, CreateCategoryByEnterClosesTheFormOnSuccess) {
  server_.route("POST", "/api/v1/categories", Reply::json(kCategoryJson));
  sign_in_here();
  mount();
  dom_.fire(dom_.get(by_class("channel-list")), EventKind::contextmenu, {.client_x = 5, .client_y = 6});
  dom_.click(item("New Category"));
  const auto field = dom_.get(ui::by_attr("placeholder", "Category name"));
  dom_.input(field, " Games ");
  dom_.key_down(field, "Enter");
  ASSERT_TRUE(until([&] { return !shows("floating-form"); }));
  ASSERT_EQ(sent("POST").size(), 1u);
  EXPECT_EQ(sent("POST")[0].body, R"({"name":"Games"})");
}

// Two races run in one test. First, a's form is cancelled with its access lists still on the way,
// and b's form is opened before they arrive. Then Save is clicked twice while the first step of
// the save, the access PUT, is still unanswered.
TEST_F(ServerPanelTest, EditChannelSavesAccessThenPatchAndALateLoadNeverFillsAnotherForm) {
  server_.route("GET", "/api/v1/channels/a/access", [](const Request&) {
    Reply r = Reply::json(R"({"role_ids":["r-a"],"user_ids":[]})");
    // Long enough for a's answer to come in after b's form has opened. The 500 ms wait further
    // down must stay longer than this delay, or the late answer would arrive after the checks.
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  server_.route("GET", "/api/v1/channels/b/access", Reply::json(R"({"role_ids":[],"user_ids":["u1"]})"));
  // The access save is answered only once both clicks below are in: a chain
  // done within the first click's settling would leave no form for the second.
  HeldReply put(Reply::status_only(204));
  server_.route("PUT", "/api/v1/channels/*/access", put.handler());
  server_.route("PATCH", "/api/v1/channels/*", Reply::json(kChannelJson));
  sign_in_here();
  auto a = channel("a");
  a.private_ = true;
  auto b = channel("b");
  b.private_ = true;
  // The spaces show that a description the user never touches is trimmed on saving as well: the
  // PATCH below carries "old".
  b.description = " old ";
  s()->chat.channels.set({a, b});
  models::Role r1;
  r1.id = "r1";
  r1.name = "Mods";
  r1.color = "#abc";
  s()->members.roles.set({r1});
  auto u1 = member("u1");
  auto u2 = member("u2");
  u2.role = "admin";
  s()->members.online_users.set({u1, u2});
  mount();

  dom_.fire(row("a"), EventKind::contextmenu);
  dom_.click(item("Edit Channel"));
  EXPECT_TRUE(dom_.find(by_text("Loading access…")));
  EXPECT_TRUE(dom_.attr(button_text("Save"), "disabled")) << "a private channel's lists are still loading";
  // Cancelling doesn't take back the request for a's lists; both GETs are counted below.
  dom_.click(button_text("Cancel"));
  dom_.fire(row("b"), EventKind::contextmenu);
  dom_.click(item("Edit Channel"));
  // This is met once b's lists are in, while the answer for a may still be delayed.
  ASSERT_TRUE(until([&] { return sent("GET").size() == 2 && !dom_.find(by_text("Loading access…")); }));
  // Wait for a's late answer too: it must not land in b's form.
  rt::run_ui_until([&] { return false; }, std::chrono::milliseconds(500));
  settle();
  const auto boxes =
      dom_.find_all(by_tag("input") && ui::by_attr("type", "checkbox"), dom_.get(by_class("access-list")));
  ASSERT_EQ(boxes.size(), 2u) << "one role, one member (the admin is left out)";
  EXPECT_FALSE(dom_.checked(boxes[0])) << "b's lists, not a's";
  // This box tells the two answers apart. Roles come before members, so it belongs to u1, who is
  // in b's list but not in a's; a's late answer would have cleared it. The r1 box is off under
  // either answer.
  EXPECT_TRUE(dom_.checked(boxes[1]));

  dom_.toggle(boxes[0]);
  dom_.input(dom_.get(by_tag("input"), dom_.get(by_id("edit-channel-form"))), " b2 ");
  dom_.click(button_text("Save"));
  dom_.click(button_text("Save"));
  put.release();
  ASSERT_TRUE(until([&] { return !shows("floating-form"); }));
  ASSERT_EQ(sent("PUT").size(), 1u);
  ASSERT_EQ(sent("PATCH").size(), 1u) << "no parallel save chains";
  EXPECT_EQ(sent("PUT")[0].path, "/api/v1/channels/b/access");
  // The PUT carries the complete lists and not just the change: r1 was ticked by hand, u1 came
  // from the load.
  EXPECT_EQ(sent("PUT")[0].body, R"({"role_ids":["r1"],"user_ids":["u1"]})");
  EXPECT_EQ(sent("PATCH")[0].body, R"({"category_id":null,"description":"old","name":"b2","private":true})");
  // Access is saved first and the channel's own fields second.
  EXPECT_LT(sent("PUT")[0].index, sent("PATCH")[0].index);
}

// Save is blocked only while the channel is private and its lists are unknown. Once the channel is
// made public, the save skips the PUT and goes straight to the PATCH, whose refusal is then shown
// in the same form.
TEST_F(ServerPanelTest, EditChannelFailuresStayInTheForm) {
  server_.route("GET", "/api/v1/channels/*/access", Reply::status_only(403));
  server_.route("PATCH", "/api/v1/channels/*", Reply::status_only(403));
  sign_in_here();
  auto a = channel("a");
  a.private_ = true;
  s()->chat.channels.set({a});
  mount();
  dom_.fire(row("a"), EventKind::contextmenu);
  dom_.click(item("Edit Channel"));
  ASSERT_TRUE(until([&] { return shows("error-text"); }));
  EXPECT_EQ(dom_.text(dom_.get(by_class("error-text"))), "loading channel access failed: 403 Forbidden");
  EXPECT_TRUE(dom_.attr(button_text("Save"), "disabled"));
  // This is the private switch. It starts on, so toggling it makes the channel public, and the
  // PATCH says private: false.
  dom_.toggle(dom_.get(ui::by_attr("type", "checkbox")));
  EXPECT_FALSE(dom_.attr(button_text("Save"), "disabled")) << "a public save needs no lists";
  dom_.click(button_text("Save"));
  // The sentence from the failed load may still be on the page when Save is clicked, so waiting
  // for error-text alone could end too early. The prefix "update" makes sure it is the new one.
  ASSERT_TRUE(until([&] {
    return sent("PATCH").size() == 1 && shows("error-text") &&
           dom_.text(dom_.get(by_class("error-text"))).starts_with("update");
  }));
  EXPECT_EQ(dom_.text(dom_.get(by_class("error-text"))), "update channel failed: 403 Forbidden");
  EXPECT_TRUE(sent("PUT").empty());
  EXPECT_EQ(json::parse(sent("PATCH")[0].body)["private"], false);
}

// Unlike the channel's form, this one closes within the Save click, which is why the check that it
// is gone follows without a wait. The 500 that comes back then has no form to appear in.
TEST_F(ServerPanelTest, EditCategoryClosesAtOnceAndDropsItsAnswer) {
  server_.route("PATCH", "/api/v1/categories/*", Reply::status_only(500));
  sign_in_here();
  s()->chat.categories.set({category("k")});
  mount();
  dom_.fire(dom_.get(by_class("category-header")), EventKind::contextmenu);
  dom_.click(item("Edit Category"));
  const auto field = dom_.get(by_tag("input"), dom_.get(by_id("edit-category-form")));
  EXPECT_EQ(dom_.value(field), "cat-k");
  // A name of spaces counts as empty. The single PATCH found at the end, with the body "New",
  // shows that this Save sent nothing.
  dom_.input(field, "  ");
  dom_.click(button_text("Save"));
  EXPECT_TRUE(shows("floating-form")) << "an empty name does nothing";
  dom_.input(field, " New ");
  dom_.click(button_text("Save"));
  EXPECT_FALSE(shows("floating-form"));
  // The form is gone before the request reaches the server, so its closing can't serve as the
  // signal here.
  ASSERT_TRUE(until([&] { return sent("PATCH").size() == 1; }));
  EXPECT_EQ(sent("PATCH")[0].body, R"({"name":"New"})");
  EXPECT_EQ(sent("PATCH")[0].path, "/api/v1/categories/k");
}

// Another admin changes the channel or category while its edit form is open.
// Each row changes one field (or none) first: untouched fields show the
// pushed record and Save sends it as pushed (the channel's request is whole),
// a touched field keeps and sends the user's value.
TEST_F(ServerPanelTest, EditFormsFollowAPushInUntouchedFieldsAndNeverSendTheOpeningsValues) {
  struct Case {
    const char* what;
    bool category_form;
    const char* typed;  // into the name field; nullptr: left alone
    const char* shown;  // the name field after the push
    std::string body;   // what Save sends; empty: nothing
  };
  const Case cases[] = {
      {"channel, untouched", false, nullptr, "pushed",
       R"({"category_id":null,"description":"pushed text","name":"pushed","private":false})"},
      {"channel, name typed", false, "mine", "mine",
       R"({"category_id":null,"description":"pushed text","name":"mine","private":false})"},
      {"category, untouched", true, nullptr, "pushed", ""},
      {"category, name typed", true, "mine", "mine", R"({"name":"mine"})"},
  };
  server_.route("PATCH", "/api/v1/channels/*", Reply::json(kChannelJson));
  server_.route("PATCH", "/api/v1/categories/*", Reply::status_only(204));
  sign_in_here();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The passes share one server and one state, so each starts by putting back the unpushed
    // records and mounting again. Request counts are taken relative to `earlier` for the same
    // reason.
    s()->chat.channels.set({channel("a")});
    s()->chat.categories.set({category("k")});
    mount();
    if (c.category_form) {
      dom_.fire(dom_.get(by_class("category-header")), EventKind::contextmenu);
      dom_.click(item("Edit Category"));
    } else {
      dom_.fire(row("a"), EventKind::contextmenu);
      dom_.click(item("Edit Channel"));
    }
    const auto form = dom_.get(by_id(c.category_form ? "edit-category-form" : "edit-channel-form"));
    const auto name = dom_.get(by_tag("input"), form);
    if (c.typed) dom_.input(name, c.typed);
    // The pushed records keep the ids a and k. The open form still belongs to the same record and
    // only its contents have changed.
    auto pushed_channel = channel("a");
    pushed_channel.name = "pushed";
    pushed_channel.description = "pushed text";
    auto pushed_category = category("k");
    pushed_category.name = "pushed";
    s()->chat.channels.set({pushed_channel});
    s()->chat.categories.set({pushed_category});
    settle();
    EXPECT_EQ(dom_.value(name), c.shown);
    const std::string method_path = c.category_form ? "/api/v1/categories/k" : "/api/v1/channels/a";
    const auto earlier = server_.requests().size();
    dom_.click(button_text("Save"));
    ASSERT_TRUE(until([&] { return !shows("floating-form"); }));
    if (c.body.empty()) {
      // The condition is never true, so this simply runs the UI for 200 ms. A stray request gets
      // time to arrive; comparing the counts right away could miss it.
      rt::run_ui_until([&] { return false; }, std::chrono::milliseconds(200));
      EXPECT_EQ(server_.requests().size(), earlier) << "an untouched name is not sent back";
      continue;
    }
    // The category form closes before its request arrives, so a closed form doesn't yet mean that
    // back() is this pass's request.
    ASSERT_TRUE(until([&] { return server_.requests().size() > earlier; }));
    EXPECT_EQ(server_.requests().back().path, method_path);
    EXPECT_EQ(server_.requests().back().body, c.body);
  }
}

}  // namespace
}  // namespace kestrune::testing
