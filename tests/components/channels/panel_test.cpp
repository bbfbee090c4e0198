// The channel panel's frame: header, empty and loading states, the order of
// the list, permissions, the backdrop, folding and the start of drags.
#include "panel_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;
using ui::by_text;
using ui::EventKind;

// With no channels and no categories, server_data_loaded decides what the list shows: six skeleton
// rows while it is false, "No channels" once it is true. Either one gives way as soon as there is
// a group to draw.
TEST_F(PanelTest, EmptyListShowsSkeletonWhileLoadingThenNoChannels) {
  sign_in();
  mount();
  EXPECT_EQ(dom_.find_all(by_class("skeleton-row")).size(), 6u);
  EXPECT_FALSE(dom_.find(by_text("No channels")));
  s()->server.server_data_loaded.set(true);
  settle();
  EXPECT_TRUE(dom_.find(by_text("No channels")));
  EXPECT_FALSE(shows("skeleton-row"));

  // A category alone is no longer "empty": its group shows, no placeholder.
  s()->chat.categories.set({category("k")});
  settle();
  EXPECT_FALSE(dom_.find(by_text("No channels")));
  EXPECT_TRUE(dom_.find(by_text("cat-k")));
}

// Channels are matched to categories by id. Here b and e have none and come first, then d under k1
// and a under k2, while k3 has only its header.
TEST_F(PanelTest, ListKeepsStateOrderAndHidesChannelsOfUnknownCategories) {
  sign_in();
  s()->chat.channels.set({channel("a", "text", "k2"), channel("b"), channel("c", "text", "gone"),
                          channel("d", "voice", "k1"), channel("e")});
  // The positions 5, 1 and 0 run against the list order on purpose. Sorting by them would put k2
  // before k1, and so name-a before name-d.
  s()->chat.categories.set({category("k1", 5), category("k2", 1), category("k3")});
  mount();
  // Uncategorised first in list order, then each group in category-list
  // order; the panel sorts nothing. "c" names a missing category: not shown.
  EXPECT_EQ(row_names(), (std::vector<std::string>{"name-b", "name-e", "name-d", "name-a"}));
  EXPECT_EQ(dom_.find_all(by_class("category-group")).size(), 3u) << "an empty category still has a group";

  // Folding goes by id and hides every row of the group.
  dom_.click(dom_.get(by_class("category-header")));
  // The header clicked is k1's, so only name-d goes. A second click brings it back.
  EXPECT_EQ(row_names(), (std::vector<std::string>{"name-b", "name-e", "name-a"}));
  EXPECT_TRUE(dom_.find(ui::by_attr("data-icon", "chevron-right")));
  dom_.click(dom_.get(by_class("category-header")));
  EXPECT_EQ(row_names().size(), 4u);
}

// The panel is mounted before there is a server, and never again. Each new title therefore has to
// come from the state change alone: the server's name if there is one, else its address, else "No
// Server".
TEST_F(PanelTest, TitleFallsBackToAddressThenNoServer) {
  mount();
  EXPECT_EQ(dom_.text(dom_.get(by_class("server-name"))), "No Server");
  sign_in();
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("server-name"))), "srv");
  s()->server.server_name.set("Guild");
  settle();
  EXPECT_EQ(dom_.text(dom_.get(by_class("server-name"))), "Guild");
}

// A role with its permissions, and which of the two header buttons they should bring up.
struct PermissionCase {
  std::string role;
  std::vector<std::string> permissions;
  bool add_button;
  bool settings_button;
};

// PanelTest isn't parameterised itself; the second base supplies GetParam and lets TEST_P run the
// same fixture once for each case.
class PanelPermissions : public PanelTest, public ::testing::WithParamInterface<PermissionCase> {};

// The add button and the list's context menu share one condition, while the settings button has
// its own. The server's name is drawn either as that button or as plain text, never as both.
TEST_P(PanelPermissions, GateTheHeaderButtonsAndTheListMenu) {
  const auto& c = GetParam();
  sign_in(c.role);
  s()->members.my_permissions.set(c.permissions);
  s()->server.server_data_loaded.set(true);
  mount();
  EXPECT_EQ(shows("add-channel-btn"), c.add_button);
  EXPECT_EQ(shows("server-name-btn"), c.settings_button);
  EXPECT_EQ(shows("server-name"), !c.settings_button);
  // default_prevented shows whether the panel took the right-click for its own menu. Without the
  // right, the event is left alone and no backdrop appears.
  const auto fired =
      dom_.fire(dom_.get(by_class("channel-list")), EventKind::contextmenu, {.client_x = 10, .client_y = 20});
  EXPECT_EQ(fired.default_prevented, c.add_button) << "the list menu goes with manage_channels";
  EXPECT_EQ(shows("context-backdrop"), c.add_button);
}

// The role "admin" needs no permissions, but it must match exactly: "Admin" gets neither button.
// Permissions are compared whole, so manage_channels_x doesn't count as manage_channels. Either
// manage_emojis or manage_stickers is enough for the settings button, and manage_channels alone
// doesn't bring it.
INSTANTIATE_TEST_SUITE_P(
    Roles, PanelPermissions,
    ::testing::Values(PermissionCase{"admin", {}, true, true}, PermissionCase{"Admin", {}, false, false},
                      PermissionCase{"member", {"manage_channels"}, true, false},
                      PermissionCase{"member", {"manage_emojis"}, false, true},
                      PermissionCase{"member", {"manage_channels_x", "manage_role"}, false, false},
                      PermissionCase{"member", {"manage_stickers", "manage_channels"}, true, true}));

// Closing is tried by click, by Escape and by right-click on the backdrop. The form's fields must
// not outlive a reopening, while the settings window must outlive the menu that was opened over
// it.
TEST_F(PanelTest, AddButtonResetsTheFieldsAndTheBackdropClosesEveryOverlay) {
  sign_in("admin");
  s()->chat.channels.set({channel("a")});
  mount();
  dom_.click(dom_.get(by_class("add-channel-btn")));
  ASSERT_TRUE(shows("context-backdrop"));
  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_FALSE(shows("context-backdrop"));
  dom_.click(dom_.get(by_class("add-channel-btn")));
  dom_.key_down(dom_.get(by_class("context-backdrop")), "Escape");
  EXPECT_FALSE(shows("context-menu")) << "Escape closes the menu too";

  // Opening the add menu again after a half-filled form empties its fields.
  dom_.click(dom_.get(by_class("add-channel-btn")));
  dom_.click(dom_.get(by_class("context-item") && by_text("New Channel")));
  dom_.input(dom_.get(ui::by_attr("placeholder", "channel-name")), "half");
  // Name, kind and checkbox are all moved off their starting values, so that each of the three
  // checks after reopening would notice a value that was kept.
  dom_.click(dom_.get(by_class("kind-btn") && by_text("Voice")));
  dom_.toggle(dom_.get(ui::by_attr("type", "checkbox")));
  dom_.click(dom_.get(by_class("context-backdrop")));
  dom_.click(dom_.get(by_class("add-channel-btn")));
  dom_.click(dom_.get(by_class("context-item") && by_text("New Channel")));
  EXPECT_EQ(dom_.value(dom_.get(ui::by_attr("placeholder", "channel-name"))), "");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("kind-btn") && by_text("Text")), "active"));
  EXPECT_FALSE(dom_.checked(dom_.get(ui::by_attr("type", "checkbox"))));
  dom_.click(dom_.get(by_class("context-backdrop")));

  // The settings window flag survives a backdrop click.
  dom_.click(dom_.get(by_class("server-name-btn")));
  dom_.fire(row("a"), EventKind::contextmenu, {.client_x = 3, .client_y = 4});
  // The menu's backdrop, above the window (later in the page).
  const auto backdrops = dom_.find_all(by_class("context-backdrop"));
  // The settings window brings no context-backdrop of its own, so the only one here is the menu's,
  // and none is left once the menu has closed.
  ASSERT_EQ(backdrops.size(), 1u);
  // A right-click on the backdrop closes the menu as a left click does, and its default action is
  // suppressed.
  const auto prevented = dom_.fire(backdrops.back(), EventKind::contextmenu);
  EXPECT_TRUE(prevented.default_prevented);
  EXPECT_FALSE(shows("context-menu"));
  EXPECT_TRUE(shows("ss-modal"));
  EXPECT_TRUE(dom_.find_all(by_class("context-backdrop")).empty());
}

// Each axis is compared with the threshold separately, and must exceed it. From (100, 100) to
// (104, 96) is 4 on both axes and starts nothing, although the straight distance is about 5.7. At
// (100, 104.5) the 4.5 on one axis is enough.
TEST_F(PanelTest, PressBecomesADragOnlyPastFourPixelsAndAnyReleaseEndsIt) {
  sign_in("admin");
  s()->chat.channels.set({channel("a"), channel("b")});
  mount();
  const auto list = dom_.get(by_class("channel-list"));
  dom_.fire(row("a"), EventKind::mousedown, {.client_x = 100, .client_y = 100, .button = 0});
  dom_.fire(list, EventKind::mousemove, {.client_x = 104, .client_y = 96});
  EXPECT_FALSE(dom_.has_class(row("a"), "dragging")) << "exactly 4 px on both axes starts nothing";
  dom_.fire(list, EventKind::mousemove, {.client_x = 100, .client_y = 104.5});
  EXPECT_TRUE(dom_.has_class(row("a"), "dragging"));

  // Leaving the column ends the drag, so a later click reorders nothing.
  dom_.fire(dom_.get(by_class("channel-panel")), EventKind::mouseleave);
  EXPECT_FALSE(dom_.has_class(row("a"), "dragging"));
  // This is 100 px from the old press on both axes. Had that press been kept, the move would start
  // the drag again.
  dom_.fire(list, EventKind::mousemove, {.client_x = 200, .client_y = 200});
  EXPECT_FALSE(dom_.has_class(row("a"), "dragging")) << "the press was dropped too";

  // A secondary-button press arms nothing; neither does a press without the right.
  dom_.fire(row("b"), EventKind::mousedown, {.client_x = 0, .client_y = 0, .button = 2});
  // The move is far past the threshold and the user is an admin, so only the button number keeps b
  // from being dragged.
  dom_.fire(list, EventKind::mousemove, {.client_x = 50, .client_y = 50});
  EXPECT_FALSE(dom_.has_class(row("b"), "dragging"));
}

TEST_F(PanelTest, CategoryHeaderMarksDropsAndItsAddButtonPresetsTheCategory) {
  sign_in("admin");
  s()->chat.channels.set({channel("a", "text", "k1")});
  s()->chat.categories.set({category("k1"), category("k2")});
  mount();
  const auto list = dom_.get(by_class("channel-list"));
  // Looks the header up anew on each call, so the checks always see the page as it is now and not
  // a node kept from before a redraw.
  auto header = [&](int i) { return dom_.find_all(by_class("category-header"))[i]; };

  dom_.fire(header(0), EventKind::mousedown, {.client_x = 0, .client_y = 0, .button = 0});
  // The drag has to be under way before the moves over headers can mark anything; 10 px is past
  // the 4 px threshold.
  dom_.fire(list, EventKind::mousemove, {.client_x = 0, .client_y = 10});
  EXPECT_TRUE(dom_.has_class(header(0), "dragging"));
  // The mark changes sides at 15: 14.9 still means a drop above the header, and 15 itself already
  // means below.
  dom_.fire(header(1), EventKind::mousemove, {.element_y = 14.9});
  EXPECT_TRUE(dom_.has_class(header(1), "drag-over-top"));
  dom_.fire(header(1), EventKind::mousemove, {.element_y = 15});
  EXPECT_TRUE(dom_.has_class(header(1), "drag-over-bottom"));
  // Header 0 is the one being dragged. Moving over it changes nothing, so the mark on header 1
  // stays until the release.
  dom_.fire(header(0), EventKind::mousemove, {.element_y = 1});
  EXPECT_TRUE(dom_.has_class(header(1), "drag-over-bottom")) << "its own header keeps the last mark";
  dom_.fire(list, EventKind::mouseup);
  EXPECT_FALSE(shows("drag-over-bottom"));

  // A dragged channel marks any header, its own category's too.
  dom_.fire(row("a"), EventKind::mousedown, {.client_x = 0, .client_y = 0, .button = 0});
  dom_.fire(list, EventKind::mousemove, {.client_x = 9, .client_y = 0});
  // A channel gets the plain drag-over mark with no top or bottom side, unlike a dragged category.
  dom_.fire(header(0), EventKind::mousemove, {.element_y = 3});
  EXPECT_TRUE(dom_.has_class(header(0), "drag-over"));
  dom_.fire(list, EventKind::mouseup);

  dom_.click(dom_.find_all(by_class("category-add-btn"))[1]);
  EXPECT_EQ(row_names().size(), 1u) << "the add button does not fold its group";
  EXPECT_TRUE(shows("context-backdrop"));
}

// Folding needs no permission, so the click still hides the group's only row. The right-click is
// left to its default action and opens nothing.
TEST_F(PanelTest, MemberWithoutManageChannelsFoldsButGetsNoMenuOrDrag) {
  sign_in();
  s()->chat.channels.set({channel("a", "text", "k")});
  s()->chat.categories.set({category("k")});
  mount();
  EXPECT_FALSE(shows("category-add-btn"));
  const auto header = dom_.get(by_class("category-header"));
  EXPECT_FALSE(dom_.fire(header, EventKind::contextmenu).default_prevented);
  EXPECT_FALSE(shows("context-backdrop"));
  dom_.click(header);
  EXPECT_TRUE(row_names().empty());
}

}  // namespace
}  // namespace kestrune::testing
