// The user settings window opened from the user card's gear: navigation,
// identity block, header and the ways of closing it.
#include "components/settings/user_settings.hpp"
#include "components/rail/user_card.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::settings::kSettingsTabs;
using components::settings::settings_tab_row;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;

class UserSettingsTest : public ScreenTest {
 protected:
  // The card is mounted, not the window, so each test opens the window through the gear as a user
  // does.
  void SetUp() override { mount(ui::component(components::rail::UserCard, s)); }
  void open_window() {
    dom_.click(dom_.get(by_tag("button") && by_attr("title", "User Settings")));
    settle();
  }
  // The entry goes in before its address becomes the active one, so the active address has a match
  // in the list. The single entry replaces any earlier one, which lets a test sign in several
  // times under different names.
  void sign_in(std::string name, std::string server_name = "Den") {
    models::ServerEntry e;
    e.address = "https://den.example";
    e.auth = models::AuthResponse{"tok", "me", std::move(name), "member"};
    s->server.servers.set({e});
    s->server.active_server.set(e.address);
    s->server.server_name.set(std::move(server_name));
    settle();
  }
  bool is_open() { return shows("us-modal"); }
  std::string text_of(const std::string& cls) { return dom_.text(dom_.get(by_class(cls))); }
  // Found by title and not by text, since an item may hold more text than its label: the About
  // item also shows the version.
  ui::NodeId nav_item(std::string_view label) {
    return dom_.get(by_class("us-nav-item") && by_attr("title", std::string(label)));
  }
  void choose(std::string_view label) {
    dom_.click(nav_item(label));
    settle();
  }
  // Returns all active items, so comparing with a list of one also proves that no second item is
  // active.
  std::vector<std::string> active_labels() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("us-nav-item") && by_class("active")))
      out.push_back(dom_.attr(n, "title").value_or(""));
    return out;
  }
};

TEST_F(UserSettingsTest, GearOpensOnProfileAndEveryWayOfClosingWorks) {
  EXPECT_FALSE(is_open());
  open_window();
  ASSERT_TRUE(is_open());
  EXPECT_EQ(active_labels(), std::vector<std::string>{"Profile"});
  EXPECT_EQ(text_of("us-title"), "Profile");
  EXPECT_EQ(text_of("us-subtitle"), "How you appear to people on this server.");
  const auto backdrop = dom_.get(by_class("modal-backdrop"));
  // A tabindex of -1 lets the program focus the backdrop without making it a stop for the Tab key.
  // Key presses go to the focused element, so without this focus Escape would not arrive until
  // something had been clicked.
  EXPECT_EQ(dom_.attr(backdrop, "tabindex"), "-1");
  ASSERT_TRUE(dom_.focused());
  EXPECT_EQ(*dom_.focused(), backdrop) << "Escape must work without a click first";

  const auto close_btn = dom_.get(by_class("us-close"));
  EXPECT_EQ(dom_.attr(close_btn, "title"), "Close (Esc)");
  EXPECT_EQ(dom_.text(close_btn), "ESC");

  // Clicks inside (on empty space, on the header, on a nav button) keep it open.
  for (const auto& inside : {"us-modal", "us-header", "us-content", "us-sidebar"}) {
    dom_.click(dom_.get(by_class(inside)));
    settle();
    EXPECT_TRUE(is_open()) << inside;
  }
  // Every key typed in the window passes the backdrop's listener: the page
  // must not wait for the program on any of them.
  EXPECT_FALSE(dom_.key_down(dom_.get(by_class("us-main")), "a").waited);
  settle();
  EXPECT_TRUE(is_open()) << "a character key";

  struct Close {
    const char* how;
    std::function<void()> act;
  };
  // The actions look their elements up when they run, not when the list is built: the window is
  // closed and reopened between the cases, and nodes found earlier would be gone.
  const std::vector<Close> closes{
      {"backdrop click", [&] { dom_.click(dom_.get(by_class("modal-backdrop"))); }},
      {"close button", [&] { dom_.click(dom_.get(by_class("us-close"))); }},
      {"Escape inside", [&] { dom_.key_down(dom_.get(by_class("us-title")), "Escape"); }},
  };
  for (const auto& c : closes) {
    // The window is already open on each turn, from the start or from the reopening below; this
    // matters only if a reopening failed.
    if (!is_open()) open_window();
    // Leaves Profile first. Otherwise finding Profile active after reopening would not show that
    // the choice of tab starts over.
    choose("Sound");
    c.act();
    settle();
    EXPECT_FALSE(is_open()) << c.how;
    open_window();
    EXPECT_EQ(active_labels(), std::vector<std::string>{"Profile"}) << "reopened after " << c.how;
  }
}

TEST_F(UserSettingsTest, NavigationShowsEachTabsTitleSubtitleAndPage) {
  open_window();
  const auto headings = dom_.find_all(by_class("us-nav-heading"));
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_EQ(dom_.text(headings[0]), "Account");
  EXPECT_EQ(dom_.text(headings[1]), "App");
  const auto items = dom_.find_all(by_class("us-nav-item"));
  // Fatal, because the size bounds the loop below, which indexes the icons and kSettingsTabs with
  // it.
  ASSERT_EQ(items.size(), 8u);
  const std::vector<std::string> icons{"user",     "key-round", "sliders", "headphones",
                                       "keyboard", "palette",   "bell",    "info"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(dom_.attr(items[i], "title"), std::string(kSettingsTabs[i].label));
    EXPECT_EQ(dom_.attr(dom_.get(by_tag("svg"), items[i]), "data-icon"), icons[i]);
    // The version stands beside the last item, About at position 7, and beside no other.
    EXPECT_EQ(dom_.find(by_class("us-nav-meta"), items[i]).has_value(), i == 7) << i;
  }
  EXPECT_EQ(dom_.text(dom_.get(by_class("us-nav-meta"))), "v1.0.18");
  // The spacer sits between the App group and About, which closes the column.
  const auto column = dom_.child_elements(dom_.get(by_class("us-sidebar")));
  // Guards size() - 2, which would wrap round to a huge index in a shorter column.
  ASSERT_GE(column.size(), 2u);
  EXPECT_TRUE(dom_.has_class(column[column.size() - 2], "us-nav-spacer"));
  EXPECT_EQ(column.back(), items[7]);

  for (const auto& row : kSettingsTabs) {
    choose(row.label);
    EXPECT_EQ(active_labels(), std::vector<std::string>{std::string(row.label)});
    EXPECT_EQ(text_of("us-title"), row.label);
    EXPECT_EQ(text_of("us-subtitle"), row.subtitle);
    choose(row.label);  // the open tab again: nothing changes
    EXPECT_EQ(text_of("us-title"), row.label);
  }
  choose("Kestrune ID");
  EXPECT_EQ(text_of("us-subtitle"), "One account for every server.");
  EXPECT_TRUE(dom_.find(by_class("settings-group"), dom_.get(by_class("us-content"))).has_value())
      << "the Kestrune ID tab is mounted";
  // The id and the label differ for this tab: "appearance" is shown as "Themes".
  EXPECT_EQ(settings_tab_row("appearance").label, "Themes");
  // An unknown id doesn't fail but gives the row of About.
  EXPECT_EQ(settings_tab_row("nonsense").id, "about");
}

TEST_F(UserSettingsTest, IdentityBlockFollowsTheOpenServer) {
  open_window();
  EXPECT_EQ(text_of("us-identity-name"), "");
  EXPECT_EQ(text_of("us-identity-avatar"), "?");
  EXPECT_EQ(text_of("us-identity-sub"), "Not connected");

  struct Case {
    std::string name, initial;
  };
  // The initial is the first character in upper case and can be longer than one letter: "ß"
  // becomes "SS". An empty name gives "?", the same as no sign-in at all.
  for (const auto& c : std::vector<Case>{{"ßigrid", "SS"}, {"éva", "É"}, {"", "?"}}) {
    sign_in(c.name);
    EXPECT_EQ(text_of("us-identity-name"), c.name);
    EXPECT_EQ(text_of("us-identity-avatar"), c.initial) << c.name;
    const auto sub = dom_.get(by_class("us-identity-sub"));
    // The server's name sits between U+2068 and U+2069, which isolate its writing direction, so
    // that a right-to-left name can't reorder the words around it.
    EXPECT_EQ(dom_.text(sub), "on \u2068Den\u2069");
    EXPECT_EQ(dom_.attr(sub, "title"), "on \u2068Den\u2069");
  }
  // An open server without a saved sign-in still names the server.
  s->server.servers.set({});
  // The list of servers is empty now, but the active address and the server's name are still set,
  // and the line under the name lives on those.
  settle();
  EXPECT_EQ(text_of("us-identity-avatar"), "?");
  EXPECT_EQ(text_of("us-identity-sub"), "on \u2068Den\u2069");
}

TEST_F(UserSettingsTest, DockedVideoStaysHiddenWhileTheWindowIsOpen) {
  // Compared with the value before opening, so the test doesn't depend on where the counter
  // starts.
  const auto before = s->streams.video_suppressions.peek();
  open_window();
  EXPECT_EQ(s->streams.video_suppressions.peek(), before + 1);
  choose("Themes");
  // The window counts once for as long as it is open, not once for each tab. An extra count here
  // would be left over after closing, and the video would stay hidden.
  EXPECT_EQ(s->streams.video_suppressions.peek(), before + 1);
  dom_.click(dom_.get(by_class("us-close")));
  settle();
  EXPECT_EQ(s->streams.video_suppressions.peek(), before);
}

}  // namespace
}  // namespace kestrune::testing
