// The Members tab, its rows and the member panel: sorting, filters and
// search, tags and role controls, the menus, the panel's forms and requests.
#include "components/settings/server_members.hpp"
#include "components/settings/member_panel.hpp"
#include "server_settings_fixture.hpp"
#include "support/held_reply.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "state/member_index.hpp"

namespace kestrune::testing {
namespace {

using components::settings::MemberFilter;
using components::settings::MembersTab;
using components::settings::MembersTabProps;
using components::settings::shown_members;
using components::settings::sorted_members;
using nlohmann::json;
using ui::by_attr;
using ui::by_class;
using ui::by_text;

// Starts from the fixture's member() and then sets the user name. By default the member is online,
// not banned and without roles, so a test spells out only what it is about.
models::OnlineUser named(std::string id, std::string name, bool online = true, bool banned = false,
                         std::vector<std::string> role_ids = {}) {
  auto m = member(std::move(id), std::move(role_ids), online, banned);
  m.username = std::move(name);
  return m;
}

// Reduces a list to its ids, so that an expectation checks both which members are there and their
// order, and a failure prints short strings.
std::vector<std::string> ids(const std::vector<models::OnlineUser>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

TEST(ServerMembersSort, OnlineFirstThenLowerCasedNameStably) {
  const auto sorted =
      sorted_members({named("1", "zed", false), named("2", "bob"), named("3", "Bob"), named("4", "Älva"),
                      named("5", "amy", true, true), named("6", "al", false)});
  // The banned but online amy still leads the online group, since a ban plays no part in the
  // order. bob and Bob are equal once lower-cased and keep their input order, 2 before 3. The ä of
  // Älva compares above the ASCII letters, so 4 follows the bobs. The offline al and zed come last
  // although al would be first by name.
  EXPECT_EQ(ids(sorted), (std::vector<std::string>{"5", "2", "3", "4", "6", "1"}));
}

TEST(ServerMembersFilter, FilterAndTrimmedCaseBlindQuery) {
  const auto sorted = sorted_members(
      {named("a", "alice"), named("s", "Sally", false), named("b", "bob", true, true), named("e", "ÉMILE")});
  using V = std::vector<std::string>;
  struct Case {
    MemberFilter filter;
    const char* query;
    V want;
  };
  // The sorted input is alice, bob, ÉMILE, then the offline Sally. The query is trimmed and
  // lower-cased: "  AL " becomes "al" and is found inside both alice and sally, and blanks alone
  // count as no query. Online leaves out bob, who is online but banned, while All keeps him.
  const Case cases[] = {
      {MemberFilter::All, "   ", V{"a", "b", "e", "s"}},
      {MemberFilter::All, "  AL ", V{"a", "s"}},
      {MemberFilter::All, "émi", V{"e"}},
      {MemberFilter::All, "ÉMI", V{"e"}},
      {MemberFilter::Online, "", V{"a", "e"}},
      {MemberFilter::Banned, "", V{"b"}},
      {MemberFilter::Banned, "x", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(shown_members(sorted, c.filter, c.query)), c.want) << c.query;
}

// A list that is the server's order in a few sorted runs is merged run by
// run, one in many runs is sorted whole: both give the order of a stable
// sort on (online first, lower-cased name), repeats and capitals included.
TEST(ServerMembersSort, RunsOfAnyNumberGiveTheStableOrder) {
  for (const int runs : {1, 2, 5, 40}) {
    std::vector<models::OnlineUser> list;
    for (int r = 0; r < runs; ++r)
      for (int k = 0; k < 30; ++k) {
        // Within one run n rises by the number of runs, and a later run starts one lower, so the
        // runs interleave when merged. With two runs, run 0 has n = 1, 3, 5 and run 1 has n = 0,
        // 2, 4.
        const int n = k * runs + (runs - 1 - r);
        // Dividing by 3 gives neighbouring n the same number, and multiples of 7 get a capital: n
        // = 6, 7 and 8 give m0002, M0002 and m0002, which are equal once lower-cased. Only
        // stability decides their order.
        std::string name = fmt::format("{}{:04}", n % 7 == 0 ? "M" : "m", n / 3);
        // At k = 4, 15 and 26 a name that sorts after the m names breaks into the rising sequence,
        // and it is the same name in each run, so equal keys also meet across runs.
        if (k % 11 == 4) name = "Émile";
        // The id holds run and position and is unique, so two members with equal names that
        // changed places show up in the comparison. About a third of the members are offline.
        list.push_back(named(fmt::format("{}-{}", r, k), name, (n + r) % 3 != 0));
      }
    auto want = list;
    // The expected order is worked out here independently of sorted_members, with the plain
    // comparison and a stable sort of the whole list.
    std::ranges::stable_sort(want, [](const models::OnlineUser& a, const models::OnlineUser& b) {
      if (a.online != b.online) return a.online;
      return base::unicode::lower(a.username) < base::unicode::lower(b.username);
    });
    EXPECT_EQ(ids(sorted_members(list)), ids(want)) << runs << " runs";
  }
}

class ServerMembers : public ServerSettingsTest {
 protected:
  // Signs in and fills the state before mounting, so the first build already has roles and
  // members. The flag sets both the signed-in role and the tab's admin property, while the
  // permissions are given separately, which lets a test be an admin without manage_members.
  void mount_tab(bool admin = true, std::vector<std::string> perms = {"manage_members"}) {
    sign_in(admin ? "admin" : "member", std::move(perms));
    s->members.roles.set({role("r1", 0, {}, "#e74c3c"), role("r2", 1)});
    auto me = named("me", "me-name", true, false, {"r1", "r2"});
    auto admin_user = named("adm", "boss", true, false, {"r1"});
    admin_user.role = "admin";
    // The four members cover the cases: the own row with both roles, an admin with r1 only, an
    // offline member without roles, and a banned one who is online and holds the id zz, which no
    // role in the state has.
    s->members.online_users.set(
        {me, admin_user, named("u", "una", false), named("x", "xavier", true, true, {"zz"})});
    mount_with_dialogs(ui::component(MembersTab, MembersTabProps{s, admin}));
  }
  [[nodiscard]] ui::NodeId row(const std::string& name) const {
    // The name element is nested inside its row, so the loop climbs until it meets the row's
    // class. The name must belong to a built row, because nothing else ends the climb.
    auto n = dom_.get(by_class("ss-member-name") && by_text(name));
    while (!dom_.has_class(n, "ss-member")) n = dom_.parent(n);
    return n;
  }
  // Reads the filter buttons in document order with their counts, so a segment that is no longer
  // offered shows as a shorter list.
  [[nodiscard]] std::vector<std::string> segments() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_tag("button"), dom_.get(by_class("ss-segmented"))))
      out.push_back(dom_.text(n));
    return out;
  }
  void actions(const std::string& name) {
    // The click carries coordinates because the menu is placed from them. The half pixel shows
    // whether fractions survive into the style.
    dom_.fire(dom_.get(by_attr("title", "More actions"), row(name)), ui::EventKind::click,
              {.client_x = 312.5, .client_y = 40});
  }
};

TEST_F(ServerMembers, CountsTagsAndRoleControls) {
  mount_tab();
  // Online counts me-name and boss only. xavier is online too, but banned, and is counted under
  // Banned instead.
  EXPECT_EQ(segments(), (std::vector<std::string>{"All · 4", "Online · 2", "Banned · 1"}));
  EXPECT_TRUE(dom_.find(by_class("ss-tag") && by_text("You"), row("me-name")));
  EXPECT_FALSE(dom_.find(by_attr("title", "More actions"), row("me-name"))) << "never on the own row";
  EXPECT_TRUE(dom_.find(by_class("ss-tag") && by_class("accent") && by_text("Admin"), row("boss")));
  EXPECT_TRUE(dom_.find(by_attr("title", "More actions"), row("boss")));
  EXPECT_TRUE(dom_.has_class(row("xavier"), "banned"));
  EXPECT_TRUE(dom_.find(by_class("member-banned-badge"), row("xavier")));
  // The name takes the colour of r1, the role that mount_tab gives one explicitly.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("ss-member-name") && by_text("me-name")), "style"),
            "color: #e74c3c;");
  // Holding every role: no add button; an unknown role id alone: the add button with its text.
  EXPECT_FALSE(dom_.find(by_class("ss-add-role"), row("me-name")));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-add-role"), row("xavier"))), "Add role");
  EXPECT_EQ(dom_.find_all(by_class("ss-chip-x"), row("me-name")).size(), 2u);
}

// The tab orders the state's own rows: menus, searches and filters reuse
// that order, and a change of the list orders it once more.
TEST_F(ServerMembers, OnlyAChangedListIsOrderedAgain) {
  mount_tab();
  // The counter keeps running, so the test takes its value after mounting and looks at
  // differences. The ordering done by the first build is thereby left out.
  const auto walked = state::walks::rows();
  actions("una");
  settle();
  dom_.input(dom_.get(by_attr("placeholder", "Search members")), "UN");
  dom_.input(dom_.get(by_attr("placeholder", "Search members")), "");
  dom_.click(dom_.get(ui::by_tag("button") && by_text("Banned · 1")));
  dom_.click(dom_.get(ui::by_tag("button") && by_text("All · 4")));
  // Two menu and search steps and two filter changes lie between, and none may walk the rows
  // again. A single re-sort on any of them would make the difference non-zero.
  EXPECT_EQ(state::walks::rows() - walked, 0u) << "rows walked";
  s->members.change_member("u", [](models::OnlineUser& m) { m.online = true; });
  settle();
  // Ordering four members has to visit each at least once. The bound is a minimum, so the test
  // does not depend on how many passes the ordering takes.
  EXPECT_GE(state::walks::rows() - walked, 4u);
  EXPECT_EQ(segments(), (std::vector<std::string>{"All · 4", "Online · 3", "Banned · 1"}));
  std::vector<std::string> names;
  for (auto n : dom_.find_all(by_class("ss-member-name"))) names.push_back(dom_.text(n));
  // With una online all four are in one group and the order is by name alone. Before the change
  // she stood last, after xavier.
  EXPECT_EQ(names, (std::vector<std::string>{"boss", "me-name", "una", "xavier"}));
}

TEST_F(ServerMembers, WithoutManageMembersAnAdminGetsOnlyTheActions) {
  // The two rights are separate: the role chips' remove buttons and the add button need
  // manage_members, while the actions menu comes with being an admin.
  mount_tab(true, {});
  EXPECT_FALSE(shows("ss-add-role"));
  EXPECT_FALSE(shows("ss-chip-x"));
  EXPECT_TRUE(dom_.find(by_attr("title", "More actions"), row("una")));
  EXPECT_TRUE(dom_.find(by_class("ss-field-help") && by_text("No roles"), row("una")));
}

TEST_F(ServerMembers, SearchAndFiltersAndTheLastBannedLeaving) {
  mount_tab();
  // Trimmed and lower-cased the query is "un", which only una contains.
  dom_.input(dom_.get(by_attr("placeholder", "Search members")), " UN");
  EXPECT_EQ(dom_.find_all(by_class("ss-member")).size(), 1u);
  dom_.input(dom_.get(by_attr("placeholder", "Search members")), "");
  dom_.click(dom_.get(ui::by_tag("button") && by_text("Banned · 1")));
  EXPECT_EQ(dom_.find_all(by_class("ss-member")).size(), 1u);
  // This is a copy of the state's list, in the order mount_tab set it and not the order shown. Its
  // last entry is therefore xavier, the one banned member.
  auto list = s->members.online_users.peek();
  list.back().banned = false;
  s->members.online_users.set(list);
  settle();
  // Without a ban xavier counts as online, which makes three, and the Banned segment goes away
  // once its count is zero.
  EXPECT_EQ(segments(), (std::vector<std::string>{"All · 4", "Online · 3"}));
  EXPECT_TRUE(dom_.find(by_class("ss-center") && by_text("No members match.")));
  // The filter chosen before is still Banned although its button is gone. That is why the list is
  // empty and neither remaining button is marked active.
  for (auto n : dom_.find_all(ui::by_tag("button"), dom_.get(by_class("ss-segmented"))))
    EXPECT_FALSE(dom_.has_class(n, "active"));
}

TEST_F(ServerMembers, AddRoleMenuOffersTheMissingRolesAndAFailureIsSaid) {
  server_.route("POST", "/api/v1/roles/r2/members", Reply::status_only(403));
  mount_tab();
  dom_.fire(dom_.get(by_class("ss-add-role"), row("boss")), ui::EventKind::click,
            {.client_x = 120, .client_y = 48.25});
  const auto menu = dom_.get(by_class("ss-scroll-menu"));
  // The add-role menu opens exactly at the click, unlike the actions menu, which is shifted to the
  // left.
  EXPECT_EQ(dom_.attr(menu, "style"), "left: 120px; top: 48.25px;");
  // boss already holds r1, so r2 is the one role left to offer.
  ASSERT_EQ(dom_.find_all(by_class("context-item"), menu).size(), 1u);
  dom_.click(dom_.get(by_class("context-item") && by_text("role-r2")));
  // The menu closes on the choice itself, before the server's answer is waited for.
  EXPECT_FALSE(shows("ss-scroll-menu"));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(message(), "Couldn't update roles: assign role failed: 403 Forbidden");
  // The role is named by the path and the member by the body, so the id sent must be that of the
  // row the menu was opened from.
  EXPECT_EQ(json::parse(sent("POST", "/api/v1/roles/r2/members").at(0).body), (json{{"user_id", "adm"}}));
}

// A member's name inside the tab's sentences is isolated with its controls
// written out: "Unbanned …." keeps its full stop after the name.
TEST_F(ServerMembers, NamesInTheOutcomeSentencesCannotReorderThem) {
  server_.route("POST", "/api/v1/users/x/unban", Reply::status_only(204));
  mount_tab();
  // U+202E is the right-to-left override. Written raw into a sentence it would reverse the display
  // of what follows it, the full stop included.
  s->members.online_users.set({named("me", "me-name"), named("x", "Mal\u202Elory", true, true)});
  settle();
  // The row is found by the raw name, so the list shows the name as it is. Only the sentence
  // spells the control out.
  actions("Mal\u202Elory");
  dom_.click(dom_.get(by_class("context-item") && by_text("Unban")));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  // U+2068 opens an isolate and U+2069 closes it, so the direction of the name cannot reach the
  // text around it.
  EXPECT_EQ(message(), "Unbanned \u2068Mal[U+202E]lory\u2069.");
}

TEST_F(ServerMembers, ActionsMenuOpensPanelsAndUnbans) {
  server_.route("POST", "/api/v1/users/x/unban", Reply::status_only(404));
  mount_tab();
  actions("xavier");
  // The menu opens 200px to the left of the click, here at 112.5px, with the subtraction left to
  // the stylesheet engine.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("context-menu")), "style"),
            "left: calc(312.5px - 200px); top: 40px;");
  std::vector<std::string> items;
  for (auto n : dom_.find_all(by_class("context-item"))) items.push_back(dom_.text(n));
  // A banned member gets Unban in the place of Ban…. Unban has no ellipsis because it sends its
  // request at once, while the entries that open a form or a confirmation have one.
  EXPECT_EQ(items,
            (std::vector<std::string>{"View permissions", "Reset password…", "Unban", "Delete account…"}));
  dom_.click(dom_.get(by_class("context-item") && by_text("Unban")));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(message(), "Couldn't unban \u2068xavier\u2069: unban user failed: 404 Not Found");

  actions("una");
  EXPECT_TRUE(dom_.find(by_class("context-item") && by_class("danger") && by_text("Ban…")));
  dom_.click(dom_.get(by_class("context-item") && by_text("Ban…")));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-member-panel-title"))), "Ban \u2068una\u2069?");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("ss-member-panel")), "danger"));
  dom_.click(dom_.get(by_class("ghost-btn") && by_text("Cancel")));
  EXPECT_FALSE(shows("ss-member-panel"));
}

TEST_F(ServerMembers, BanFailureKeepsTheConfirmationAndSuccessCloses) {
  server_.route("POST", "/api/v1/users/u/ban", Reply::status_only(403));
  mount_tab();
  actions("una");
  dom_.click(dom_.get(by_class("context-item") && by_text("Ban…")));
  dom_.click(dom_.get(by_class("danger-btn") && by_text("Ban \u2068una\u2069")));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(message(), "Couldn't ban \u2068una\u2069: ban user failed: 403 Forbidden");
  EXPECT_TRUE(shows("ss-member-panel"));
  // The new route answers the second try. It is made from the same panel, without opening the menu
  // again, which works only because the failure left the panel open.
  server_.route("POST", "/api/v1/users/u/ban", Reply::status_only(204));
  dom_.click(dom_.get(by_class("danger-btn") && by_text("Ban \u2068una\u2069")));
  // Waits for the exact sentence, not just for some message: the failure's text may still be
  // there, and has_value() could then be true before the second answer.
  ASSERT_TRUE(until([&] { return message() == "Banned \u2068una\u2069."; }));
  EXPECT_FALSE(shows("ss-member-panel"));
}

TEST_F(ServerMembers, PasswordResetNeedsFourBytesAndSendsThemUntrimmed) {
  server_.route("POST", "/api/v1/users/u/reset_password", Reply::status_only(200));
  mount_tab();
  actions("una");
  dom_.click(dom_.get(by_class("context-item") && by_text("Reset password…")));
  // Both elements are looked up again at each use, since a node found before an input may have
  // been replaced by the build that follows it.
  const auto field = [&] { return dom_.get(by_attr("placeholder", "New password")); };
  const auto reset = [&] { return dom_.get(by_class("primary-btn") && by_text("Reset password")); };
  dom_.input(field(), "abc");
  EXPECT_TRUE(dom_.attr(reset(), "disabled"));
  dom_.input(field(), "éé");
  EXPECT_FALSE(dom_.attr(reset(), "disabled")) << "two two-byte characters are four bytes";
  // Five bytes with the blanks, three without. A check on the trimmed password would keep the
  // button disabled, and a trimmed request would set a password other than the one typed.
  dom_.input(field(), " pw1 ");
  dom_.click(reset());
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(message(), "Password reset for \u2068una\u2069. Let them know the new one.");
  EXPECT_EQ(json::parse(sent("POST", "/api/v1/users/u/reset_password").at(0).body),
            (json{{"new_password", " pw1 "}}));
  EXPECT_FALSE(shows("ss-member-panel"));
}

TEST_F(ServerMembers, PermissionsShowTheirLabelsAndAFailedFetchSaysSo) {
  HeldReply una(Reply::json(R"(["send_messages","manage_roles","weird"])"));  // while "Loading…" is read
  server_.route("GET", "/api/v1/users/u/permissions", una.handler());
  server_.route("GET", "/api/v1/users/adm/permissions", Reply::text("nope", 500));
  mount_tab();
  actions("una");
  dom_.click(dom_.get(by_class("context-item") && by_text("View permissions")));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-field-help"), dom_.get(by_class("ss-member-panel")))),
            "Loading…");
  una.release();
  ASSERT_TRUE(until([&] { return shows("ss-perm-summary"); }));
  std::vector<std::string> tags;
  for (auto n : dom_.find_all(by_class("ss-tag"), dom_.get(by_class("ss-perm-summary"))))
    tags.push_back(dom_.text(n));
  // The labels keep the order of the answer, and a permission the client does not know still gets
  // a tag instead of being dropped.
  EXPECT_EQ(tags, (std::vector<std::string>{"Send messages", "Manage roles", "Unknown permission"}));

  actions("boss");
  dom_.click(dom_.get(by_class("context-item") && by_text("View permissions")));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  // Only the start is compared, as the rest comes from the failed request.
  EXPECT_TRUE(message()->starts_with("Couldn't load boss's permissions: ")) << *message();
  // The sentence for an empty set must not appear after a failure: nothing is known about the
  // member's permissions then.
  EXPECT_FALSE(
      dom_.find(by_text("Nothing beyond reading and voice chat — none of their roles grant permissions.")));

  // Asked again once the server answers, the permissions show and the
  // failure said before is over.
  server_.route("GET", "/api/v1/users/adm/permissions", Reply::json(R"(["send_messages"])"));
  actions("boss");
  dom_.click(dom_.get(by_class("context-item") && by_text("View permissions")));
  ASSERT_TRUE(until([&] { return shows("ss-perm-summary"); }));
  // The message is dereferenced only when the expectation fails, and that is just when there is
  // one.
  EXPECT_FALSE(message()) << *message();
}

TEST_F(ServerMembers, ARequestOfAClosedPanelWritesNothingEvenWhenItIsOpenedAgain) {
  Reply slow_ban = Reply::status_only(204);
  // The ban takes 100 ms and the unban, sent later, 400 ms. When the unban's outcome is shown, the
  // ban's answer has therefore already come, and any trace of it would be visible.
  slow_ban.delay = std::chrono::milliseconds(100);
  server_.route("POST", "/api/v1/users/u/ban", slow_ban);
  Reply slow_unban = Reply::status_only(404);
  slow_unban.delay = std::chrono::milliseconds(400);
  server_.route("POST", "/api/v1/users/x/unban", slow_unban);
  mount_tab();
  actions("una");
  dom_.click(dom_.get(by_class("context-item") && by_text("Ban…")));
  dom_.click(dom_.get(by_class("danger-btn") && by_text("Ban \u2068una\u2069")));
  // The ban has to have reached the server before Cancel is clicked, otherwise no answer would be
  // under way for the closed panel.
  ASSERT_TRUE(waits_for("POST", "/api/v1/users/u/ban"));
  dom_.click(dom_.get(by_class("ghost-btn") && by_text("Cancel")));
  actions("una");
  // The new panel belongs to the same member as the cancelled one, so an answer matched by member
  // id alone would close it.
  dom_.click(dom_.get(by_class("context-item") && by_text("Reset password…")));
  // A later request that ends after the ban's answer has come.
  actions("xavier");
  dom_.click(dom_.get(by_class("context-item") && by_text("Unban")));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  // This must be the first message seen. Had the cancelled ban written its own outcome, the wait
  // above would have ended with that sentence.
  EXPECT_EQ(message(), "Couldn't unban \u2068xavier\u2069: unban user failed: 404 Not Found");
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-member-panel-title"))), "Set a new password for \u2068una\u2069")
      << "the cancelled ban closed the panel opened after it";
}

// A list longer than the view: the tab builds only the rows near it.
class ServerMembersLongList : public ServerSettingsTest {
 protected:
  static constexpr int kCount = 120;
  // scroll_to_row turns an index into pixels with this value, so it has to follow the stylesheet.
  static constexpr double kRow = 69;  // a row's pitch in the stylesheet
  void SetUp() override {
    sign_in("admin", {"manage_members"});
    s->members.roles.set({role("r1", 0), role("r2", 1)});
    std::vector<models::OnlineUser> all;
    // The numbers are padded to three digits so that the order by name is the numeric order, and
    // member-100 stands at index 100. Each member holds r1, which leaves r2 as the one role to
    // add.
    for (int i = 0; i < kCount; ++i)
      all.push_back(named(fmt::format("m{:03}", i), fmt::format("member-{:03}", i), true, false, {"r1"}));
    s->members.online_users.set(std::move(all));
    mount_with_dialogs(ui::component(MembersTab, MembersTabProps{s, true}));
  }
  [[nodiscard]] ui::NodeId list() const { return dom_.get(by_class("ss-member-list")); }
  // Here a missing row is an ordinary result, as rows out of view are not built. The empty value
  // lets a test assert it.
  [[nodiscard]] std::optional<ui::NodeId> row(const std::string& name) const {
    auto n = dom_.find(by_class("ss-member-name") && by_text(name));
    if (!n) return std::nullopt;
    while (!dom_.has_class(*n, "ss-member")) n = dom_.parent(*n);
    return n;
  }
  // The page's report of the list scrolled to `row` (the scroll bar dragged there).
  void scroll_to_row(int index) {
    // Nothing is really scrolled; the event only carries the numbers a page would report. Row 100
    // gives a top of 6900 in a height of 8280, and a view of 600 holds almost nine rows.
    dom_.fire(list(), ui::EventKind::scroll,
              {.scroll_top = index * kRow, .scroll_height = kCount * kRow, .client_height = 600});
    settle();
  }
  // The row must be built, so a test has to scroll to it before opening its menu.
  void actions(const std::string& name) {
    dom_.fire(dom_.get(by_attr("title", "More actions"), *row(name)), ui::EventKind::click,
              {.client_x = 300, .client_y = 40});
  }
};

TEST_F(ServerMembersLongList, BuildsTheRowsInViewCountsAllAndSearchesAll) {
  const auto built = dom_.find_all(by_class("ss-member")).size();
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, 60u) << "every row is built";
  EXPECT_TRUE(dom_.find(ui::by_tag("button") && by_text("All · 120")));
  EXPECT_FALSE(row("member-119"));

  scroll_to_row(100);
  // The view reaches from 6900 to 7500, and member-105 starts at 7245, well inside it.
  EXPECT_TRUE(row("member-105"));
  EXPECT_FALSE(row("member-000"));
  // A new search shows its results from the top.
  bool to_top = false;
  // The handler has to be in place before the search is typed. It answers the script itself, as no
  // page is there to run it.
  dom_.on_script("scrollTop = 0", [&](ui::PageScript& script) {
    to_top = true;
    script.finish(ui::Json(true));
  });
  dom_.input(dom_.get(by_attr("placeholder", "Search members")), "member-00");
  EXPECT_TRUE(to_top);
  // The query matches member-000 to member-009 and nothing else: member-100 contains "member-10"
  // but not "member-00".
  EXPECT_EQ(dom_.find_all(by_class("ss-member")).size(), 10u);
  EXPECT_TRUE(row("member-000"));
  EXPECT_TRUE(dom_.find(ui::by_tag("button") && by_text("All · 120"))) << "the counts are of all members";
}

TEST_F(ServerMembersLongList, ARowScrolledAwayAndBackKeepsItsPanelAndTheMenuStays) {
  actions("member-001");
  dom_.click(dom_.get(by_class("context-item") && by_text("Reset password…")));
  dom_.input(dom_.get(by_attr("placeholder", "New password")), "secret1");
  // Opens a second thing, the add-role menu of another row, so that one scroll tests both the
  // panel and the menu.
  dom_.fire(dom_.get(by_class("ss-add-role"), *row("member-002")), ui::EventKind::click,
            {.client_x = 10, .client_y = 20});

  scroll_to_row(110);
  EXPECT_FALSE(row("member-001"));
  EXPECT_FALSE(dom_.find(by_class("ss-member-panel")));
  // The menu outlives the row it was opened from, so it cannot depend on that row being built, and
  // its one entry still comes from the member's roles.
  const auto menu = dom_.get(by_class("ss-scroll-menu"));
  ASSERT_EQ(dom_.find_all(by_class("context-item"), menu).size(), 1u) << "the anchored member is out of view";
  EXPECT_TRUE(dom_.find(by_class("context-item") && by_text("role-r2"), menu));

  scroll_to_row(0);
  ASSERT_TRUE(row("member-001"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-member-panel-title"))),
            "Set a new password for \u2068member-001\u2069");
  // The typed text comes back with the panel, so it has to be kept outside the row, which was
  // taken down in between.
  EXPECT_EQ(dom_.value(dom_.get(by_attr("placeholder", "New password"))), "secret1");
}

TEST_F(ServerMembersLongList, APanelRequestGoesOnWhileItsRowIsOutOfView) {
  HeldReply ban_answer(Reply::status_only(204));  // answered once the scrolling below is done
  server_.route("POST", "/api/v1/users/m001/ban", ban_answer.handler());
  actions("member-001");
  dom_.click(dom_.get(by_class("context-item") && by_text("Ban…")));
  // A lambda that finds the button afresh, because the scrolling between the two clicks takes the
  // row down and builds it again.
  const auto ban = [&] {
    dom_.click(dom_.get(by_class("danger-btn") && by_text("Ban \u2068member-001\u2069")));
  };
  ban();
  scroll_to_row(110);
  scroll_to_row(0);
  ban();  // still running: ignored
  scroll_to_row(110);
  // Makes sure the answer arrives while there is no row to receive it. The message and the closing
  // of the panel must then come from state that outlasts the row.
  ASSERT_FALSE(row("member-001"));
  ban_answer.release();
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(message(), "Banned \u2068member-001\u2069.");
  scroll_to_row(0);
  ASSERT_TRUE(row("member-001"));
  EXPECT_FALSE(dom_.find(by_class("ss-member-panel"))) << "the success closed the panel";
  // Two clicks, one request: the rebuilt row still knew that the ban was running.
  EXPECT_EQ(sent("POST", "/api/v1/users/m001/ban").size(), 1u) << "the row back in view forgot its request";
}

}  // namespace
}  // namespace kestrune::testing
