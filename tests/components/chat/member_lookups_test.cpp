// The chat pane on a server with thousands of members: a change of the
// member list that leaves every author looking the same renders nothing of
// the pane, and a change of an author renders that author's rows alone,
// which then show what the state's lookups give.
#include <algorithm>
#include <map>

#include "chat_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

constexpr int kMembers = 3000;
constexpr int kAuthors = 10;
constexpr int kMessages = 50;

std::string member_id(int i) { return "m" + std::to_string(i); }

models::Role coloured(std::string id, std::int64_t position, std::string color) {
  models::Role r;
  r.id = std::move(id);
  r.position = position;
  r.color = std::move(color);
  return r;
}

class ChatMemberLookupsTest : public ChatTest {
 protected:
  // Members m0..m2999 besides the own row; m0..m9 wrote the channel's 50
  // messages in turn (so that every row has its header), half of them with
  // an avatar, the even ones with a coloured role.
  void big_server() {
    sign_in();
    s()->members.roles.set({coloured("red", 1, "#ff0000"), coloured("blue", 2, "#0000ff")});
    std::vector<models::OnlineUser> members{user("me", "me-name")};
    for (int i = 0; i < kMembers; ++i) {
      auto u = user(member_id(i), "name" + std::to_string(i));
      u.online = i % 3 == 0;
      u.has_avatar = i % 2 == 1;
      if (i < kAuthors && i % 2 == 0) u.role_ids = {"blue", i % 4 == 0 ? "red" : "gone"};
      members.push_back(std::move(u));
    }
    s()->members.online_users.set(std::move(members));
    s()->members.user_avatar_versions.set({{member_id(3), 2}});
    std::vector<models::Message> messages;
    for (int i = 0; i < kMessages; ++i)
      messages.push_back(msg("x" + std::to_string(i), member_id(i % kAuthors), "hello",
                             fmt::format("2024-03-05 14:{:02}:00", i)));
    s()->chat.messages.set(std::move(messages));
    mount();
  }

  [[nodiscard]] std::size_t renders() { return dom_.renderer().stats().renders; }

  // The rows on the page by author.
  [[nodiscard]] std::map<std::string, int> rows_by_author() const {
    std::map<std::string, int> out;
    for (const auto& m : s()->chat.messages.peek())
      if (dom_.find(ui::by_id("msg-" + m.id))) ++out[m.author_id];
    return out;
  }

  // Every row on the page shows its author's avatar and colour as the state gives them.
  void expect_rows_show_the_lookups() {
    for (const auto& m : s()->chat.messages.peek()) {
      const auto node = dom_.find(ui::by_id("msg-" + m.id));
      if (!node) continue;
      SCOPED_TRACE(m.id);
      const auto avatar = s()->user_avatar_url(m.author_id);
      const auto img = dom_.find(by_class("message-avatar-img"), *node);
      EXPECT_EQ(img ? dom_.attr(*img, "src") : std::nullopt, avatar);
      const auto& all = s()->members.online_users.peek();
      const auto member = std::ranges::find(all, m.author_id, &models::OnlineUser::id);
      const auto colour = member != all.end() ? s()->members.user_color(member->role_ids) : std::nullopt;
      EXPECT_EQ(dom_.attr(dom_.get(by_class("message-author"), *node), "style"),
                colour ? fmt::format("color: {};", *colour) : "");
    }
  }
};

TEST_F(ChatMemberLookupsTest, AListChangeRendersOnlyTheRowsOfAnAuthorWhoseLookChanged) {
  big_server();
  const auto on_page = rows_by_author();
  ASSERT_GE(on_page.size(), 4u) << "rows of several authors are on the page";
  expect_rows_show_the_lookups();
  EXPECT_EQ(dom_.attr(dom_.get(by_class("message-author"), row("x40")), "style"), "color: #ff0000;");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("message-author"), row("x42")), "style"), "color: #0000ff;");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("message-avatar-img"), row("x43")), "src"),
            s()->user_avatar_url(member_id(3)));
  const auto names = s()->members.names();

  auto change_member = [&](int i, const std::function<void(models::OnlineUser&)>& f) {
    auto rows = s()->members.online_users.write();
    f(rows->at(static_cast<std::size_t>(i) + 1));
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string author;  // whose rows render again; none when empty
  };
  const Case cases[] = {
      {"a member comes online", [&] { change_member(2000, [](auto& u) { u.online = true; }); }, ""},
      {"an author goes away", [&] { change_member(1, [](auto& u) { u.status = "away"; }); }, ""},
      {"another member gets a role", [&] { change_member(2500, [](auto& u) { u.role_ids = {"red"}; }); }, ""},
      {"another member's avatar", [&] { ++(*s()->members.user_avatar_versions.write())[member_id(2999)]; },
       ""},
      {"an author gets a higher role",
       [&] { change_member(2, [](auto& u) { u.role_ids.push_back("red"); }); }, member_id(2)},
      {"an author's avatar changes", [&] { ++(*s()->members.user_avatar_versions.write())[member_id(3)]; },
       member_id(3)},
      {"an author shows an avatar", [&] { change_member(4, [](auto& u) { u.has_avatar = true; }); },
       member_id(4)},
  };
  for (const auto& c : cases) {
    const auto before = renders();
    c.change();
    settle();
    const auto expected = c.author.empty() ? 0 : static_cast<std::size_t>(on_page.at(c.author));
    EXPECT_EQ(renders() - before, expected) << c.what;
    expect_rows_show_the_lookups();
  }
  EXPECT_EQ(s()->members.names(), names) << "no name changed: the rows share the same map";
  EXPECT_EQ(dom_.attr(dom_.get(by_class("message-author"), row("x42")), "style"), "color: #ff0000;");
}

TEST_F(ChatMemberLookupsTest, ARenameReachesTheRowsThatMentionTheMember) {
  big_server();
  auto messages = s()->chat.messages.peek();
  messages.back().content = "hi <@" + kBea + ">";
  s()->chat.messages.set(messages);
  s()->members.online_users.write()->push_back(user(kBea, "Bea"));
  settle();
  const auto last = row(messages.back().id);
  EXPECT_EQ(dom_.text(dom_.get(by_class("message-content"), last)), "hi @Bea");
  s()->members.online_users.write()->back().username = "Beatrix";
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("message-content"), row(messages.back().id))), "hi @Beatrix");
}

}  // namespace
}  // namespace kestrune::testing
