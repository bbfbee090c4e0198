// The role editor: its dirty check, the PATCH it saves, the blank-name
// error, member chips and the add menu, the read-only form and deletion,
// and another member's change pushed while it is open.
#include <fmt/format.h>

#include "components/settings/role_editor.hpp"
#include "components/settings/server_roles.hpp"
#include "server_settings_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::settings::role_dirty;
using components::settings::RoleEditor;
using components::settings::RoleEditorPropsWithOwner;
using nlohmann::json;
using ui::by_class;
using ui::by_id;
using ui::by_text;

// The fixture's role("a", …) is named "role-a", which is why the rows that keep the name type
// exactly that, or the same with spaces around it. The name is trimmed before it is compared; the
// colour is compared letter for letter, so "#E74C3C" counts as a change from "#e74c3c".
TEST(RoleEditorDirty, NameTrimmedColourExactAndKeysAsASet) {
  const auto r = role("a", 0, {"send_messages", "pin_messages"}, "#e74c3c");
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* color;
    V perms;
    bool dirty;
  };
  // The order of the keys makes no difference but their number does: pin_messages listed twice
  // gives three entries against the role's two, and that row expects a change.
  const Case cases[] = {
      {"role-a", "#e74c3c", V{"pin_messages", "send_messages"}, false},
      {"  role-a ", "#e74c3c", V{"send_messages", "pin_messages"}, false},
      {"role-b", "#e74c3c", V{"send_messages", "pin_messages"}, true},
      {"role-a", "#E74C3C", V{"send_messages", "pin_messages"}, true},
      {"role-a", "#e74c3c", V{"send_messages"}, true},
      {"role-a", "#e74c3c", V{"send_messages", "pin_messages", "pin_messages"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(role_dirty(r, c.name, c.color, c.perms), c.dirty) << c.name << c.color;
}

// The table the editor and the member panel show is the client's list of
// keys: every key once, with its wire spelling.
TEST(RoleEditorDirty, ThePermissionTableShowsEveryKeyOnce) {
  std::vector<std::string_view> keys;
  for (const auto& group : components::settings::PERMISSION_GROUPS)
    for (const auto& row : group.rows) keys.push_back(row.key);
  // Equal sizes and one hit per wire name work together: if each of N distinct names appears once
  // among N rows, no slot is left for a duplicate or for a key that isn't in the client's list.
  ASSERT_EQ(keys.size(), models::PERMISSION_NAMES.size());
  for (const auto& [p, wire] : models::PERMISSION_NAMES) EXPECT_EQ(std::ranges::count(keys, wire), 1) << wire;
}

class RoleEditorTest : public ServerSettingsTest {
 protected:
  // Unless a test lists its own members, u1 holds the role, u2 doesn't and u3 is banned, which
  // gives one chip and one candidate for the add menu. roles and members go straight into the
  // props as the editor's rights; false for both gives the read-only form.
  void mount_editor(models::Role r, bool roles = true, bool members = true,
                    std::optional<std::vector<models::OnlineUser>> listed = std::nullopt) {
    // The session holds manage_roles whatever the two flags say, so the read-only test also shows
    // that the form follows its props and not the signed-in user's permissions.
    sign_in("member", {"manage_roles"});
    role_ = std::move(r);
    mount_with_dialogs(ui::component(
        RoleEditor,
        RoleEditorPropsWithOwner{role_, s,
                                 listed.value_or(std::vector{member("u1", {role_.id}), member("u2"),
                                                             member("u3", {}, false, true)}),
                                 roles, members, ui::Callback<>([this] { ++deleted_; })}));
  }
  // Finds the label by its text, climbs two levels to its row and takes the checkbox inside that
  // row. The climb depends on the markup's depth: a new wrapper around the label would stop it
  // short of the row.
  [[nodiscard]] ui::NodeId perm_switch(const std::string& label) const {
    const auto row = dom_.parent(dom_.parent(dom_.get(by_class("ss-perm-label") && by_text(label))));
    return dom_.get(ui::by_attr("type", "checkbox"), row);
  }
  models::Role role_;
  int deleted_ = 0;
};

TEST_F(RoleEditorTest, SaveSendsTrimmedNameColourAndKeysInListOrder) {
  server_.route("PATCH", "/api/v1/roles/a%2Fb",
                Reply::json(R"({"id":"a/b","name":"Mods","color":"#2ecc71","position":0,"permissions":[]})"));
  server_.route("GET", "/api/v1/roles", Reply::json("[]"));
  // No switch is toggled for unknown_key, yet the saved list must still carry it: Save may not
  // drop keys the user didn't touch. The upper-case colour matches its swatch, while the save bar
  // stays hidden because the colour is compared with the role's own spelling.
  mount_editor(role("a/b", 0, {"unknown_key", "pin_messages"}, "#E74C3C"));
  EXPECT_TRUE(dom_.has_class(dom_.find_all(by_class("ss-swatch")).front(), "selected")) << "case-blind match";
  EXPECT_FALSE(shows("ss-savebar"));
  dom_.toggle(perm_switch("Pin messages"));
  dom_.toggle(perm_switch("Pin messages"));
  EXPECT_FALSE(shows("ss-savebar")) << "off and on again is no change";
  dom_.input(dom_.get(by_id("ss-role-name")), "  Mods ");
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-pill"))), "Mods");
  dom_.click(dom_.get(by_class("ss-swatch") && ui::by_attr("title", "#2ecc71")));
  dom_.toggle(perm_switch("Send messages"));
  ASSERT_TRUE(shows("ss-savebar"));
  dom_.click(dom_.get(by_class("primary-btn") && by_text("Save changes")));
  ASSERT_TRUE(until([&] { return message() == "Role saved."; }));
  const auto patches = sent("PATCH", "/api/v1/roles/a%2Fb");
  ASSERT_EQ(patches.size(), 1u) << "the id goes into the path as one segment";
  // Objects compare by key, so the order of the fields in the body is free, but arrays compare
  // element by element: the two old keys must keep their places and send_messages must follow
  // them.
  EXPECT_EQ(json::parse(patches[0].body),
            (json{{"color", "#2ecc71"},
                  {"name", "Mods"},
                  {"permissions", {"unknown_key", "pin_messages", "send_messages"}}}));
  EXPECT_TRUE(until([&] { return !sent("GET", "/api/v1/roles").empty(); })) << "the list is reloaded";
}

TEST_F(RoleEditorTest, ABlankNameIsRefusedAndAFailedSaveSaysWhy) {
  server_.route("PATCH", "/api/v1/roles/a", Reply::status_only(403));
  mount_editor(role("a", 0));
  dom_.input(dom_.get(by_id("ss-role-name")), "   ");
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-role-pill"))), "role");
  dom_.click(dom_.get(by_class("primary-btn") && by_text("Save changes")));
  EXPECT_EQ(message(), "Give the role a name before saving.");
  EXPECT_TRUE(server_.requests().empty());
  dom_.input(dom_.get(by_id("ss-role-name")), "x");
  dom_.click(dom_.get(by_class("primary-btn") && by_text("Save changes")));
  // The blank-name error can still be on show after the second click, so a wait for just any
  // message could end too early.
  ASSERT_TRUE(until([&] { return message() != "Give the role a name before saving."; }));
  EXPECT_EQ(message(), "Couldn't save the role: update role failed: 403 Forbidden");
  dom_.click(button_text("Reset"));
  EXPECT_EQ(dom_.value(dom_.get(by_id("ss-role-name"))), "role-a");
  EXPECT_FALSE(shows("ss-savebar"));
}

TEST_F(RoleEditorTest, HoldersCandidatesAndTheAddMenu) {
  server_.route("POST", "/api/v1/roles/a/members", Reply::status_only(500));
  mount_editor(role("a", 0));
  // substr counts bytes: "Members " takes 8, the em dash 3 in UTF-8, the space 1 and the digit 1,
  // which makes 13. The same sum with 250 gives 15 in the large-server test below.
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-field-head"))).substr(0, 13), "Members — 1");
  EXPECT_EQ(dom_.find_all(by_class("ss-member-chip")).size(), 1u);
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-preview-avatar"))), "M");
  // The menu takes its place from the click's coordinates. The half pixel checks that 80.5 keeps
  // its fraction while 120 is written without one.
  dom_.fire(dom_.get(ui::by_tag("button") && by_text("Add member")), ui::EventKind::click,
            {.client_x = 120, .client_y = 80.5});
  const auto menu = dom_.get(by_class("ss-scroll-menu"));
  EXPECT_EQ(dom_.attr(menu, "style"), "left: 120px; top: 80.5px;");
  std::vector<std::string> names;
  for (auto n : dom_.find_all(by_class("context-item"), menu)) names.push_back(dom_.text(n));
  // u1 is missing because it already holds the role and u3 because it is banned, which leaves u2
  // alone.
  EXPECT_EQ(names, (std::vector<std::string>{"user-u2"})) << "banned members are never offered";
  dom_.click(dom_.get(by_class("context-item") && by_text("user-u2")));
  EXPECT_FALSE(shows("ss-scroll-menu"));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(message(), "Couldn't update the member: assign role failed: 500 Internal Server Error");
  EXPECT_EQ(json::parse(sent("POST", "/api/v1/roles/a/members")[0].body), (json{{"user_id", "u2"}}));
}

TEST_F(RoleEditorTest, ALargeServerShowsTheFirstHoldersAndOnlyTheMenuEntriesInView) {
  server_.route("POST", "/api/v1/roles/a/members", Reply::status_only(204));
  std::vector<models::OnlineUser> all;
  // The first 250 members hold the role and the other 1,250 don't. That makes u0250 the first
  // candidate, so its entry is built without scrolling the menu.
  for (int i = 0; i < 1500; ++i)
    all.push_back(member(fmt::format("u{:04}", i),
                         i < 250 ? std::vector<std::string>{"a"} : std::vector<std::string>{}));
  mount_editor(role("a", 0), true, true, std::move(all));
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-field-head"))).substr(0, 15), "Members — 250");
  EXPECT_EQ(dom_.find_all(by_class("ss-member-chip")).size(), 200u);
  EXPECT_TRUE(dom_.find(by_text("And 50 more: the Members tab lists everyone.")));
  dom_.fire(dom_.get(ui::by_tag("button") && by_text("Add member")), ui::EventKind::click,
            {.client_x = 120, .client_y = 80});
  const auto menu = dom_.get(by_class("ss-scroll-menu"));
  const auto built = dom_.find_all(by_class("context-item"), menu).size();
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, 60u) << "all 1,250 candidates are built";
  dom_.click(dom_.get(by_class("context-item") && by_text("user-u0250")));
  EXPECT_FALSE(shows("ss-scroll-menu"));
  ASSERT_TRUE(waits_for("POST", "/api/v1/roles/a/members"));
  EXPECT_EQ(json::parse(sent("POST", "/api/v1/roles/a/members")[0].body), (json{{"user_id", "u0250"}}));
}

TEST_F(RoleEditorTest, WithoutTheRightsEverythingIsReadOnly) {
  mount_editor(role("a", 0, {"send_messages"}), false, false);
  EXPECT_TRUE(dom_.attr(dom_.get(by_id("ss-role-name")), "disabled"));
  EXPECT_TRUE(dom_.has_class(dom_.find_all(by_class("ss-perm")).front(), "readonly"));
  EXPECT_FALSE(dom_.find(ui::by_tag("button") && by_text("Add member")));
  EXPECT_FALSE(shows("ss-chip-x"));
  EXPECT_FALSE(shows("ss-danger-zone"));
}

TEST_F(RoleEditorTest, DeleteAsksFirstThenTellsTheTab) {
  server_.route("DELETE", "/api/v1/roles/a", Reply::status_only(204));
  server_.route("GET", "/api/v1/roles", Reply::json("[]"));
  mount_editor(role("a", 0));
  // The unsaved edit is there to show that the question names the role as stored, role-a, and not
  // the text in the field.
  dom_.input(dom_.get(by_id("ss-role-name")), "edited");
  dom_.click(dom_.get(by_class("danger") && by_text("Delete role")));
  // The name sits between U+2068 and U+2069, the Unicode marks that isolate its direction, so a
  // right-to-left name can't reorder the rest of the sentence.
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-danger-text"))),
            "Delete “\u2068role-a\u2069”? Members keep their accounts but lose this role's permissions.");
  dom_.click(dom_.get(by_class("danger-btn")));
  ASSERT_TRUE(until([&] { return deleted_ == 1; }));
  EXPECT_EQ(sent("DELETE", "/api/v1/roles/a").size(), 1u);
}

// Another member renames, recolours and re-permits the role while the
// editor is open on it. Each row touches one field (or none) first: the
// untouched fields follow the push, only a touched one counts as a change,
// Save sends only that field (the permissions as the pushed list with the
// user's switch applied), and Reset shows the role as pushed.
class RoleEditorPush : public ServerSettingsTest {
 protected:
  // Both answers carry the pushed role, so a reload after a save brings that role and not the
  // user's change. The values have to match those the loop below sets by hand.
  void SetUp() override {
    sign_in("member", {"manage_roles", "manage_members"});
    server_.route("PATCH", "/api/v1/roles/a", Reply::json(kPushed));
    server_.route("GET", "/api/v1/roles", Reply::json(fmt::format("[{}]", kPushed)));
  }
  static constexpr const char* kPushed =
      R"({"id":"a","name":"Pushed","color":"#2ecc71","position":0,"permissions":["send_messages","delete_messages"]})";
  [[nodiscard]] ui::NodeId perm_switch(const std::string& label) const {
    const auto row = dom_.parent(dom_.parent(dom_.get(by_class("ss-perm-label") && by_text(label))));
    return dom_.get(ui::by_attr("type", "checkbox"), row);
  }
  [[nodiscard]] bool switch_on(const std::string& label) const {
    return dom_.attr(perm_switch(label), "checked").has_value();
  }
};

TEST_F(RoleEditorPush, UntouchedFieldsFollowAndOnlyTheTouchedOneIsSent) {
  enum class Touch { none, name, colour, switch_on, switch_off };
  enum class Then { nothing, save, reset };
  struct Case {
    const char* what;
    Touch touch;
    Then then;
    const char* name;    // the name field after the push
    const char* colour;  // --role-color after the push
    bool pin, send;      // the two switches after the push
    json body;           // what Save sends
  };
  // The permission rows tell a merge from an overwrite. The editor opened with send_messages alone
  // and the push added delete_messages: switching pin_messages on must send all three, where the
  // user's stale list would send two and take delete_messages away again.
  const Case cases[] = {
      {"untouched", Touch::none, Then::nothing, "Pushed", "#2ecc71", false, true, {}},
      {"name", Touch::name, Then::save, "Mine", "#2ecc71", false, true, json{{"name", "Mine"}}},
      {"colour", Touch::colour, Then::save, "Pushed", "#e91e63", false, true, json{{"color", "#e91e63"}}},
      {"switch on", Touch::switch_on, Then::save, "Pushed", "#2ecc71", true, true,
       json{{"permissions", {"send_messages", "delete_messages", "pin_messages"}}}},
      {"switch off", Touch::switch_off, Then::save, "Pushed", "#2ecc71", false, false,
       json{{"permissions", {"delete_messages"}}}},
      {"name, then reset", Touch::name, Then::reset, "Mine", "#2ecc71", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = role("a", 0, {"send_messages"}, "#3498db");
    s->members.roles.set({before});
    s->members.online_users.set({member("u1", {"a"})});
    // The whole tab is mounted because the push arrives through s->members.roles and has to pass
    // through the tab to the editor. With one role in the list, its editor is open at once.
    mount_with_dialogs(ui::component(components::settings::RolesTab, s));
    switch (c.touch) {
      case Touch::none:
        break;
      case Touch::name:
        dom_.input(dom_.get(by_id("ss-role-name")), "Mine");
        break;
      case Touch::colour:
        dom_.click(dom_.get(by_class("ss-swatch") && ui::by_attr("title", "#e91e63")));
        break;
      case Touch::switch_on:
        dom_.toggle(perm_switch("Pin messages"));
        break;
      case Touch::switch_off:
        dom_.toggle(perm_switch("Send messages"));
        break;
    }
    // The push: what "role_updated" leaves in the list.
    auto pushed = before;
    pushed.name = "Pushed";
    pushed.color = "#2ecc71";
    pushed.permissions = {"send_messages", "delete_messages"};
    s->members.roles.set({pushed});
    settle();

    EXPECT_EQ(dom_.value(dom_.get(by_id("ss-role-name"))), c.name);
    EXPECT_EQ(dom_.attr(dom_.get(by_class("ss-role-editor")), "style"),
              fmt::format("--role-color: {};", c.colour));
    EXPECT_EQ(switch_on("Pin messages"), c.pin);
    EXPECT_EQ(switch_on("Send messages"), c.send);
    EXPECT_TRUE(switch_on("Delete messages")) << "the pushed key shows";
    // Name, colour and permissions have all changed under the open form by now, yet only a user's
    // own touch may bring up the save bar.
    EXPECT_EQ(shows("ss-savebar"), c.touch != Touch::none);
    if (c.then == Then::reset) {
      dom_.click(button_text("Reset"));
      EXPECT_EQ(dom_.value(dom_.get(by_id("ss-role-name"))), "Pushed") << "the role as it is now";
      EXPECT_FALSE(shows("ss-savebar"));
    }
    if (c.then != Then::save) continue;
    // The request log runs on across the rows, so the wait compares with the count before this
    // click, and back() is then this row's body.
    const auto earlier = sent("PATCH", "/api/v1/roles/a").size();
    dom_.click(button_text("Save changes"));
    ASSERT_TRUE(until([&] { return sent("PATCH", "/api/v1/roles/a").size() > earlier; }));
    EXPECT_EQ(json::parse(sent("PATCH", "/api/v1/roles/a").back().body), c.body);
    ASSERT_TRUE(until([&] { return message() == "Role saved."; }));
  }
}

}  // namespace
}  // namespace kestrune::testing
