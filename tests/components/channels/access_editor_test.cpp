// The access editor of a private channel: its order, and a server of tens of
// thousands of members, of whom the box builds only the rows in view.
#include <fmt/format.h>

#include "components/channels/access_editor.hpp"
#include "server_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::channels::AccessOrder;
using components::channels::AccessOrderMemo;
using ui::by_class;
using ui::by_id;
using ui::by_tag;
using ui::by_text;
using ui::EventKind;

models::Role role(std::string id, std::int64_t position) {
  models::Role r;
  r.id = id;
  r.name = "role-" + id;
  r.color = "#abc";
  r.position = position;
  return r;
}

TEST(AccessOrder, RolesByPositionMembersByFoldedNameAndKeptWhileTheyStay) {
  const std::vector<models::Role> roles = {role("a", 2), role("b", -1), role("c", 2), role("d", 0)};
  auto named = [](std::string id, std::string name) {
    auto m = member(std::move(id));
    m.username = std::move(name);
    return m;
  };
  std::vector<models::OnlineUser> users = {named("1", "bob"),    named("2", "Ádám"), named("3", "alice"),
                                           named("4", "Bob"),    named("5", "zed"),  named("6", "ALICE"),
                                           named("7", "banned"), named("8", "boss")};
  users[6].banned = true;
  users[7].role = "admin";
  AccessOrderMemo memo;
  const AccessOrder expected{{1, 3, 0, 2}, {2, 5, 0, 3, 4, 1}};
  EXPECT_EQ(memo.of(roles, users), expected) << "equal keys keep their order; admins and banned are left out";
  EXPECT_EQ(memo.made(), 1u);

  // Presence and other fields change nothing that is sorted.
  users[0].online = !users[0].online;
  users[4].role_ids = {"a"};
  EXPECT_EQ(memo.of(roles, users), expected);
  EXPECT_EQ(memo.made(), 1u);

  // A renamed, banned or added member, or a moved role, makes a new order.
  users[4].username = "Aaron";
  EXPECT_EQ(memo.of(roles, users).members, (std::vector<std::size_t>{4, 2, 5, 0, 3, 1}));
  users[0].banned = true;
  EXPECT_EQ(memo.of(roles, users).members, (std::vector<std::size_t>{4, 2, 5, 3, 1}));
  auto moved = roles;
  moved[0].position = -5;
  EXPECT_EQ(memo.of(moved, users).roles, (std::vector<std::size_t>{0, 1, 3, 2}));
  EXPECT_EQ(memo.made(), 4u);
  EXPECT_EQ(memo.of({}, {}), AccessOrder{});
}

// A private channel on a server of 20,000 members, listed in reverse name
// order; three roles; the channel grants one member far down the list.
class LargeAccessList : public ServerPanelTest {
 protected:
  static constexpr int kMembers = 20000;
  static constexpr double kPitch = 24;       // the box's estimate of a row's height
  static constexpr int kFirstMemberRow = 5;  // "Roles", three roles, "Members"

  void SetUp() override {
    server_.route("GET", "/api/v1/channels/p/access",
                  Reply::json(R"({"role_ids":["r1"],"user_ids":["m15000"]})"));
    server_.route("PUT", "/api/v1/channels/*/access", Reply::status_only(204));
    server_.route("PATCH", "/api/v1/channels/*", Reply::json(kChannelJson));
    sign_in_here();
    auto p = channel("p");
    p.private_ = true;
    s()->chat.channels.set({p});
    s()->members.roles.set({role("r2", 1), role("r1", 0), role("r3", 2)});
    std::vector<models::OnlineUser> users;
    users.reserve(kMembers);
    for (int i = kMembers; i-- > 0;) users.push_back(member(fmt::format("m{:05}", i)));
    s()->members.online_users.set(std::move(users));
    mount();
    dom_.fire(row("p"), EventKind::contextmenu);
    dom_.click(item("Edit Channel"));
    ASSERT_TRUE(until([&] { return shows("access-list"); }));
  }
  [[nodiscard]] ui::NodeId box() const { return dom_.get(by_class("access-list")); }
  [[nodiscard]] std::vector<ui::NodeId> boxes() const {
    return dom_.find_all(by_tag("input") && ui::by_attr("type", "checkbox"), box());
  }
  [[nodiscard]] std::optional<ui::NodeId> checkbox_of(const std::string& name) const {
    const auto text = dom_.find(by_text(name), box());
    if (!text) return std::nullopt;
    return dom_.get(by_tag("input"), dom_.parent(*text));
  }
  // The page's report of the box dragged to `row`, no row in view yet.
  void scroll_to_row(int row) {
    dom_.fire(box(), EventKind::scroll,
              {.scroll_top = row * kPitch,
               .scroll_height = (kFirstMemberRow + kMembers) * kPitch,
               .client_height = 220});
    settle();
  }
};

TEST_F(LargeAccessList, BuildsTheRowsInViewAndTogglesAFarMember) {
  const auto built = boxes().size();
  EXPECT_GT(built, 5u);
  EXPECT_LT(built, 200u) << "every member of the server has a checkbox on the page";
  std::vector<std::string> first;
  for (auto n : dom_.child_elements(box()))
    if (!dom_.has_class(n, "kvlist-spacer") && first.size() < 6) first.push_back(dom_.text(n));
  EXPECT_EQ(first,
            (std::vector<std::string>{"Roles", "role-r1", "role-r2", "role-r3", "Members", "user-m00000"}));
  EXPECT_TRUE(dom_.checked(*checkbox_of("role-r1")));
  EXPECT_FALSE(dom_.checked(*checkbox_of("role-r2")));
  EXPECT_FALSE(checkbox_of("user-m15000"));

  scroll_to_row(kFirstMemberRow + 15000);
  ASSERT_TRUE(checkbox_of("user-m15000"));
  EXPECT_TRUE(dom_.checked(*checkbox_of("user-m15000")));
  EXPECT_FALSE(checkbox_of("user-m00000"));
  EXPECT_LT(boxes().size(), 200u);
  dom_.toggle(*checkbox_of("user-m15000"));
  dom_.toggle(*checkbox_of("user-m15002"));
  EXPECT_FALSE(dom_.checked(*checkbox_of("user-m15000")));
  EXPECT_TRUE(dom_.checked(*checkbox_of("user-m15002")));

  dom_.click(button_text("Save"));
  ASSERT_TRUE(until([&] { return sent("PUT").size() == 1; }));
  EXPECT_EQ(sent("PUT")[0].body, R"({"role_ids":["r1"],"user_ids":["m15002"]})");
}

TEST_F(LargeAccessList, APanelRenderLeavesTheEditorAlone) {
  scroll_to_row(kFirstMemberRow + 9000);
  ASSERT_TRUE(checkbox_of("user-m09000"));
  const auto field = dom_.get(by_tag("input"), dom_.get(by_id("edit-channel-form")));
  auto renders_of_typing = [&](const std::string& text) {
    const auto before = dom_.renderer().stats().renders;
    dom_.input(field, text);
    settle();
    return dom_.renderer().stats().renders - before;
  };
  const auto with_editor = renders_of_typing("renamed");
  EXPECT_TRUE(checkbox_of("user-m09000")) << "the box keeps its place";
  // A member coming online renders the editor, which sorts nothing again
  // and keeps its place.
  s()->members.online_users.update([](auto& users) { users.back().online = true; });
  settle();
  EXPECT_TRUE(checkbox_of("user-m09000"));

  // The same typing with no editor on the form: the editor was not rendered.
  dom_.toggle(dom_.get(ui::by_attr("type", "checkbox"), dom_.get(by_class("private-toggle"))));
  ASSERT_FALSE(shows("access-list"));
  EXPECT_EQ(renders_of_typing("renamed again"), with_editor);
}

}  // namespace
}  // namespace kestrune::testing
