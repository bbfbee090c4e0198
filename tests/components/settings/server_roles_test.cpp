// The Roles tab: the list with its counts and selection, creating a role,
// and dragging roles into a new order (sent whole, refused orders reloaded).
#include <fmt/format.h>

#include "components/settings/server_roles.hpp"
#include "server_settings_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::settings::RoleDropTarget;
using components::settings::RolesTab;
using nlohmann::json;
using ui::by_class;
using ui::by_text;
using ui::EventKind;

// Drives the roles tab by firing mouse, scroll and click events on its nodes, then reads the
// outcome from the page, the shared state `s` and the requests the fake server recorded. A test
// sets up its routes first, then fills the state and mounts, so the first render already has the
// roles. A drop changes the state at once and can be checked straight after the release, while
// requests, notices and reloads arrive later and are waited for. Nodes are looked up anew for most
// steps, because a reorder or a reload may change what the list shows.
class Roles : public ServerSettingsTest {
 protected:
  // Rights, roles and members are set before the mount. The members are chosen for the counts: u1
  // holds a and b, u2 holds a while offline and banned, u3 holds nothing, which gives a = 2, b = 1
  // and c = 0.
  void with_roles(std::vector<std::string> perms = {"manage_roles", "manage_members"}) {
    sign_in("member", std::move(perms));
    s->members.roles.set({role("a", 0), role("b", 1), role("c", 2)});
    s->members.online_users.set({member("u1", {"a", "b"}), member("u2", {"a"}, false, true), member("u3")});
    mount_with_dialogs(ui::component(RolesTab, s));
  }
  // Finds the name label and steps up to its parent, the row that carries the classes, the color
  // style and the mouse handling. It only works for roles named "role-" plus their id, and only
  // while the row is built.
  [[nodiscard]] ui::NodeId item(const std::string& id) const {
    return dom_.parent(dom_.get(by_class("ss-role-item-name") && by_text("role-" + id)));
  }
  // Reads the ids from the state, not from the page, so it covers rows that are not built as well.
  [[nodiscard]] std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& r : s->members.roles.peek()) out.push_back(r.id);
    return out;
  }
  // `x` and `y` are the pointer on the page and serve to tell a drag from a click. `element_y` is
  // its height inside the node under it, which picks the side of the row: 5 marks the top edge.
  void move(ui::NodeId node, double x, double y, double element_y = 0) {
    dom_.fire(node, EventKind::mousemove, {.client_x = x, .client_y = y, .element_y = element_y});
  }
  void up(ui::NodeId node) { dom_.fire(node, EventKind::mouseup); }
  [[nodiscard]] ui::NodeId list() const { return dom_.get(by_class("ss-role-list")); }
};

TEST_F(Roles, EmptyListWithoutTheRightShowsOnlyTheExplanation) {
  // This right opens the tab but does not allow creating, so not a single button may be on the
  // page.
  sign_in("member", {"manage_members"});
  mount_with_dialogs(ui::component(RolesTab, s));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-empty-title"))), "No roles yet");
  EXPECT_TRUE(shows("ss-empty-text"));
  EXPECT_TRUE(dom_.find_all(ui::by_tag("button")).empty());
}

TEST_F(Roles, CountsEveryHolderAndFollowsTheSelection) {
  with_roles();
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-eyebrow"))), "Roles — 3");
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-item-count"), item("a"))), "2") << "a banned holder counts";
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-item-count"), item("b"))), "1");
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-item-count"), item("c"))), "0");
  EXPECT_EQ(dom_.attr(item("a"), "style"), "--role-color: #3498db;");
  EXPECT_TRUE(dom_.has_class(item("a"), "selected"));
  EXPECT_EQ(dom_.value(dom_.get(ui::by_id("ss-role-name"))), "role-a");
  // Selecting must replace the values in the name field too. An editor kept from role-a would
  // still show the old name here.
  dom_.click(item("c"));
  EXPECT_TRUE(dom_.has_class(item("c"), "selected"));
  EXPECT_FALSE(dom_.has_class(item("a"), "selected"));
  EXPECT_EQ(dom_.value(dom_.get(ui::by_id("ss-role-name"))), "role-c") << "a fresh editor for C";
}

TEST_F(Roles, CreateSendsTheDefaultRoleAndSelectsItOnceListed) {
  // The answer to the POST says position 3, while the list served afterwards holds only a and n.
  // The difference shows which of the two the tab ends up with.
  server_.route(
      "POST", "/api/v1/roles",
      Reply::json(R"({"id":"n","name":"new role","color":"#99aab5","position":3,"permissions":[]})"));
  server_.route("GET", "/api/v1/roles",
                Reply::json(R"([{"id":"a","name":"role-a","color":"#3498db","position":0,"permissions":[]},
                                {"id":"n","name":"new role","color":"#99aab5","position":1,"permissions":[]}])"));
  with_roles();
  dom_.click(dom_.get(ui::by_attr("title", "Create role")));
  // Three roles are mounted, so appending the created one would give four. A size of 2 is reached
  // only once the list from the GET has replaced the state.
  ASSERT_TRUE(until([&] { return s->members.roles.peek().size() == 2; }));
  const auto posts = sent("POST", "/api/v1/roles");
  ASSERT_EQ(posts.size(), 1u);
  // The comparison is of the whole body, so an added position or permissions field would fail it.
  EXPECT_EQ(json::parse(posts[0].body), (json{{"name", "new role"}, {"color", "#99aab5"}}));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-item-name"), dom_.get(by_class("selected")))), "new role");
  // Its name is the first thing to give it: the field has the focus, not "+".
  EXPECT_TRUE(until([&] { return dom_.focused() == dom_.find(ui::by_id("ss-role-name")); }));
  // The field holds the name the server listed, so the editor belongs to the new role and not to
  // role-a, which was selected before.
  EXPECT_EQ(dom_.value(dom_.get(ui::by_id("ss-role-name"))), "new role");
  // Another role chosen and this one again: the focus stays where the user put it.
  dom_.click(item("a"));
  // `item` cannot find this row, since its name is "new role" and not "role-n", so the parent step
  // is repeated here.
  dom_.click(dom_.parent(dom_.get(by_class("ss-role-item-name") && by_text("new role"))));
  EXPECT_NE(dom_.focused(), dom_.find(ui::by_id("ss-role-name")));
}

TEST_F(Roles, ARefusedCreateIsSaidInTheNotice) {
  // No GET route is needed, as the test ends at the notice.
  server_.route("POST", "/api/v1/roles", Reply::status_only(403));
  with_roles();
  dom_.click(dom_.get(ui::by_attr("title", "Create role")));
  // The notice is an optional that is read on the next line, so the test has to stop here if it
  // never arrives.
  ASSERT_TRUE(until([&] { return s->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(*s->desktop.notice.peek(), "Couldn't create a role: create role failed: 403 Forbidden");
}

// Checks the ordering alone, without a page: the dragged id is taken out first and then put back
// relative to the target.
TEST(RolesReorder, MovesTheDraggedIdToItsTarget) {
  const std::vector<models::Role> roles{role("a", 0), role("b", 1), role("c", 2)};
  using V = std::vector<std::string>;
  struct Case {
    const char* dragged;
    RoleDropTarget target;
    V want;
  };
  // For c before a, taking c out leaves a, b, and the insert gives c, a, b. A target that is not
  // in the list counts as the end, so b before "gone" gives a, c, b. Dropping the last role at the
  // end changes nothing.
  const Case cases[] = {
      {"c", {RoleDropTarget::Before{"a"}}, V{"c", "a", "b"}},
      {"a", {RoleDropTarget::After{"c"}}, V{"b", "c", "a"}},
      {"a", {RoleDropTarget::End{}}, V{"b", "c", "a"}},
      {"c", {RoleDropTarget::End{}}, V{"a", "b", "c"}},
      {"b", {RoleDropTarget::Before{"gone"}}, V{"a", "c", "b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(components::settings::reordered_ids(roles, c.dragged, c.target), c.want) << c.dragged;
}

TEST_F(Roles, ADragOverAnItemReordersAtOnceAndSendsTheWholeOrder) {
  server_.route("PATCH", "/api/v1/roles/reorder", Reply::status_only(204));
  with_roles();
  EXPECT_TRUE(dom_.fire(item("c"), EventKind::mousedown, {.client_x = 10, .client_y = 80, .button = 0})
                  .default_prevented)
      << "the page would select text along the drag";
  // The press alone does not start the drag. This move of 20 pixels does, and it is reported on
  // the list because the pointer need not be over a row.
  move(list(), 10, 60);
  EXPECT_TRUE(dom_.has_class(item("c"), "dragging"));
  // Height 5 is in the upper part of the row, so the drop will go before a: c leaves a, b and
  // lands in front, giving c, a, b.
  move(item("a"), 10, 20, 5);
  EXPECT_TRUE(dom_.has_class(item("a"), "drag-over-top"));
  up(item("a"));
  // Read without waiting, so the new order must come from the drop itself and not from the server.
  EXPECT_EQ(order(), (std::vector<std::string>{"c", "a", "b"})) << "before any answer";
  EXPECT_FALSE(dom_.has_class(item("a"), "drag-over-top"));
  ASSERT_TRUE(waits_for("PATCH", "/api/v1/roles/reorder"));
  // Positions are counted again from 0 in the new order, not carried over: c had 2 and is sent
  // with 0. Roles that merely shifted are sent as well.
  EXPECT_EQ(json::parse(sent("PATCH", "/api/v1/roles/reorder")[0].body),
            (json{{"roles", json::array({{{"id", "c"}, {"position", 0}},
                                         {{"id", "a"}, {"position", 1}},
                                         {{"id", "b"}, {"position", 2}}})}}));
}

TEST_F(Roles, PlainClicksOwnItemLeavesAndSecondaryPressesSendNothing) {
  with_roles();
  // A move of 3 pixels stays a click.
  dom_.fire(item("b"), EventKind::mousedown, {.client_x = 10, .client_y = 40, .button = 0});
  // The pointer goes from 10, 40 to 13, 43, which is 3 on each axis, and the click that follows
  // must still select the row.
  move(list(), 13, 43);
  up(item("b"));
  dom_.click(item("b"));
  EXPECT_TRUE(dom_.has_class(item("b"), "selected"));
  // Released over its own item.
  dom_.fire(item("b"), EventKind::mousedown, {.client_x = 10, .client_y = 40, .button = 0});
  move(list(), 10, 50);
  up(item("b"));
  // Leaving the list cancels.
  dom_.fire(item("a"), EventKind::mousedown, {.client_x = 10, .client_y = 10, .button = 0});
  move(list(), 10, 50);
  // Height 20 is in the lower part of the row, so a release now would put a after c and give b, c,
  // a.
  move(item("c"), 10, 50, 20);
  dom_.fire(list(), EventKind::mouseleave);
  EXPECT_FALSE(dom_.has_class(item("c"), "drag-over-bottom"));
  // The release comes after the leave and must find no drag left. Otherwise the order below would
  // be b, c, a.
  up(item("c"));
  // A secondary press starts nothing and keeps the page's own handling.
  EXPECT_FALSE(dom_.fire(item("a"), EventKind::mousedown, {.client_x = 10, .client_y = 10, .button = 2})
                   .default_prevented);
  // The same distance starts a drag after a primary press, so only the button makes the
  // difference.
  move(list(), 10, 60);
  EXPECT_FALSE(dom_.has_class(item("a"), "dragging"));
  settle();
  // Checked once at the end, so it covers the click, the drop on its own row, the leave and the
  // secondary press together.
  EXPECT_TRUE(sent("PATCH", "/api/v1/roles/reorder").empty());
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Roles, AReleaseOutsideTheItemsMovesToTheEndAndARefusalReloads) {
  server_.route("PATCH", "/api/v1/roles/reorder", Reply::status_only(403));
  server_.route("GET", "/api/v1/roles",
                Reply::json(R"([{"id":"a","name":"role-a","color":"#3498db","position":0,"permissions":[]},
                                {"id":"b","name":"role-b","color":"#3498db","position":1,"permissions":[]},
                                {"id":"c","name":"role-c","color":"#3498db","position":2,"permissions":[]}])"));
  with_roles();
  dom_.fire(item("a"), EventKind::mousedown, {.client_x = 10, .client_y = 10, .button = 0});
  move(list(), 10, 30);
  // The release is fired on the list and not on a row, so there is no role to go before or after
  // and a moves behind c.
  up(list());
  // The refused order stands in the state for a while. The tab does not hold it back until the
  // server agrees.
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "c", "a"}));
  ASSERT_TRUE(until([&] { return s->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(*s->desktop.notice.peek(), "Couldn't reorder the roles: reorder roles failed: 403 Forbidden");
  // The order returns through the GET route set above, so the wait is for a second request after
  // the refused one.
  ASSERT_TRUE(until([&] {
    return order() == std::vector<std::string>{"a", "b", "c"};
  })) << "the server's order comes back";
}

TEST_F(Roles, ADropReordersTheListTheStateHoldsWhenItLands) {
  server_.route("PATCH", "/api/v1/roles/reorder", Reply::status_only(204));
  with_roles();
  // A role pushed in while C is dragged takes its part in the order.
  dom_.fire(item("c"), EventKind::mousedown, {.client_x = 10, .client_y = 80, .button = 0});
  move(list(), 10, 60);
  // The role goes in at the front of the list, where an order remembered from the press would miss
  // it. The drop would then give c, a, b and lose d.
  s->members.roles.update(
      [](std::vector<models::Role>& roles) { roles.insert(roles.begin(), role("d", -1)); });
  // Lets the page take up the pushed role before the rows are looked up again.
  settle();
  move(item("a"), 10, 20, 5);
  up(item("a"));
  // c is taken out of d, a, b, c and put before a, so d keeps its place at the front.
  EXPECT_EQ(order(), (std::vector<std::string>{"d", "c", "a", "b"}));
  ASSERT_TRUE(waits_for("PATCH", "/api/v1/roles/reorder"));
  EXPECT_EQ(json::parse(sent("PATCH", "/api/v1/roles/reorder")[0].body)["roles"].size(), 4u);
  // A role deleted while it is dragged is neither put back nor sent.
  dom_.fire(item("b"), EventKind::mousedown, {.client_x = 10, .client_y = 110, .button = 0});
  move(list(), 10, 60);
  s->members.roles.update([](std::vector<models::Role>& roles) {
    std::erase_if(roles, [](const auto& r) { return r.id == "b"; });
  });
  settle();
  // The release still has a valid target, a. Only the dragged role is gone, and that alone must
  // stop the drop.
  move(item("a"), 10, 60, 5);
  up(item("a"));
  EXPECT_EQ(order(), (std::vector<std::string>{"d", "c", "a"}));
  // The next drop is the next order sent.
  dom_.fire(item("d"), EventKind::mousedown, {.client_x = 10, .client_y = 10, .button = 0});
  move(list(), 10, 60);
  up(list());
  // Waits for at least two so that a surplus request does not hang the wait. The exact count and
  // the body of the second then show that the drop of the deleted role sent nothing: its order
  // would have been d, c, a.
  ASSERT_TRUE(until([&] { return sent("PATCH", "/api/v1/roles/reorder").size() >= 2; }));
  const auto patches = sent("PATCH", "/api/v1/roles/reorder");
  EXPECT_EQ(patches.size(), 2u);
  EXPECT_EQ(json::parse(patches[1].body), (json{{"roles", json::array({{{"id", "c"}, {"position", 0}},
                                                                       {{"id", "a"}, {"position", 1}},
                                                                       {{"id", "d"}, {"position", 2}}})}}));
}

TEST_F(Roles, WithoutTheRightThereIsNoGripNoCreateAndNoDrag) {
  // The tab itself still opens with this right, so the list is there and only the means to change
  // it are missing.
  with_roles({"manage_members"});
  EXPECT_FALSE(shows("ss-grip"));
  EXPECT_FALSE(dom_.find(ui::by_attr("title", "Create role")));
  EXPECT_FALSE(shows("ss-role-sidebar-hint"));
  // Without the right the press must be left to the page, as a secondary press is.
  EXPECT_FALSE(dom_.fire(item("a"), EventKind::mousedown, {.client_x = 10, .client_y = 10, .button = 0})
                   .default_prevented);
  move(list(), 10, 60);
  EXPECT_FALSE(dom_.has_class(item("a"), "dragging"));
}

// A server with more roles than the list shows at once.
class RolesLongList : public Roles {
 protected:
  static constexpr int kCount = 1000;
  static constexpr double kRow = 34;  // an item's pitch in the stylesheet
  // Ids are padded to four digits, "0000" to "0999", so each equals its starting index. u1 lists
  // "0000" twice and u2 shares "0999", which makes the expected counts 1 and 2.
  void SetUp() override {
    server_.route("PATCH", "/api/v1/roles/reorder", Reply::status_only(204));
    sign_in("member", {"manage_roles"});
    std::vector<models::Role> all;
    for (int i = 0; i < kCount; ++i) all.push_back(role(fmt::format("{:04}", i), i));
    s->members.roles.set(std::move(all));
    s->members.online_users.set({member("u1", {"0000", "0999", "0000"}), member("u2", {"0999"})});
    mount_with_dialogs(ui::component(RolesTab, s));
  }
  // Asks whether the row is built at all. `item` is for rows that must be there, so it cannot
  // answer this.
  [[nodiscard]] bool listed(const std::string& id) const {
    return dom_.find(by_class("ss-role-item-name") && by_text("role-" + id)).has_value();
  }
  // The page's report of the list scrolled to `row`.
  void scroll_to_row(int row) {
    // The headless page is told the geometry in the event. Row 985 gives a scroll top of 985 * 34
    // = 33490 out of a height of 34000, and 400 pixels show about 12 rows.
    dom_.fire(list(), EventKind::scroll,
              {.scroll_top = row * kRow, .scroll_height = kCount * kRow, .client_height = 400});
    settle();
  }
};

TEST_F(RolesLongList, BuildsTheItemsInViewAndDragsAcrossTheList) {
  // Counted before any scroll event, so the limit has to hold on the first render too.
  const auto built = dom_.find_all(by_class("ss-role-item")).size();
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, 80u) << "every role is built";
  // The heading counts the roles in the state, not the rows built.
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-eyebrow"))), "Roles — 1000");
  EXPECT_FALSE(listed("0999"));

  scroll_to_row(985);
  // The view ends at 33490 + 400 = 33890, inside row 996, so finding row 999 relies on rows built
  // beyond the visible edge.
  ASSERT_TRUE(listed("0999"));
  EXPECT_FALSE(listed("0000"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-item-count"), item("0999"))), "2");
  // The last role dragged above the 990th.
  dom_.fire(item("0999"), EventKind::mousedown, {.client_x = 10, .client_y = 300, .button = 0});
  move(list(), 10, 200);
  // Only rows near the view exist here, yet the drop has to work on the full list.
  move(item("0990"), 10, 150, 5);
  up(item("0990"));
  // Guards the two indexes below. Taking 0999 out leaves 0990 at index 990, and the insert before
  // it puts 0999 there and moves 0990 to 991.
  ASSERT_EQ(order().size(), 1000u);
  EXPECT_EQ(order()[990], "0999");
  EXPECT_EQ(order()[991], "0990");
  ASSERT_TRUE(waits_for("PATCH", "/api/v1/roles/reorder"));
  // Roles whose rows are not built are part of the order sent.
  EXPECT_EQ(json::parse(sent("PATCH", "/api/v1/roles/reorder")[0].body)["roles"].size(), 1000u);

  scroll_to_row(0);
  EXPECT_TRUE(listed("0000"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-item-count"), item("0000"))), "1")
      << "a role listed twice for a member counts once";
}

}  // namespace
}  // namespace kestrune::testing
