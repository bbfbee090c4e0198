// The settings group with a disclosure heading and the info tip.
#include "components/settings/settings_widgets.hpp"
#include "support/screen_fixture.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {
namespace {

using components::settings::Collapsible;
using components::settings::CollapsibleProps;
using components::settings::InfoTip;
using components::settings::InfoTipProps;
using ui::by_class;
using ui::by_tag;

// A field that keeps what is typed into it in its own state.
ui::Element Draft() {
  // The signal belongs to this mounted instance, so the typed text lasts only as long as the
  // component does. That lets a test tell a group that removes its content from one that merely
  // hides it.
  auto text = ui::use_signal(std::string{});
  using namespace ui::html;
  return input({cls("draft"), value(text.get()), on_input([text](ui::Event& e) { text.set(e.value()); })});
}

struct GroupProps {
  std::string title;
  bool start_open;
  bool operator==(const GroupProps&) const = default;
};

// Puts a Draft inside the group's content: the "kids" class shows whether the content is mounted,
// and the draft's value shows whether it is still the same instance.
ui::Element Group(const GroupProps& p) {
  using namespace ui::html;
  return div({cls("host")},
             ui::component(Collapsible, CollapsibleProps{p.title, p.start_open,
                                                         div({cls("kids")}, ui::component(Draft))}));
}

class SettingsWidgetsTest : public ScreenTest {
 protected:
  void show(std::string title, bool start_open) {
    mount(ui::component(Group, GroupProps{std::move(title), start_open}));
  }
  // Looked up anew on each call, so no node id is held across a click that renders the group
  // again.
  ui::NodeId heading() { return dom_.get(by_class("settings-disclosure")); }
  // Searches under the heading only, so an icon in the content could not be taken for the chevron.
  // A missing attribute reads as "".
  std::string chevron() { return dom_.attr(dom_.get(by_tag("svg"), heading()), "data-icon").value_or(""); }
  void click_heading() {
    dom_.click(heading());
    settle();
  }
};

TEST_F(SettingsWidgetsTest, ClosedGroupShowsOnlyItsHeadingUntilClicked) {
  show("Input", false);
  const auto group = dom_.get(by_class("settings-group"));
  EXPECT_TRUE(dom_.has_class(heading(), "settings-group-title"));
  EXPECT_EQ(dom_.tag(heading()), "button");
  // The heading and, once open, the content are both direct children of the group, which makes
  // them siblings.
  EXPECT_EQ(dom_.parent(heading()), group);
  EXPECT_EQ(dom_.text(heading()), "Input");
  EXPECT_EQ(chevron(), "chevron-right");
  EXPECT_FALSE(shows("kids"));

  click_heading();
  EXPECT_EQ(chevron(), "chevron-down");
  ASSERT_TRUE(shows("kids"));
  EXPECT_EQ(dom_.parent(dom_.get(by_class("kids"))), group);

  click_heading();
  EXPECT_EQ(chevron(), "chevron-right");
  EXPECT_FALSE(shows("kids"));
  // The nested field must be gone too, not just its wrapper.
  EXPECT_FALSE(shows("draft"));
}

TEST_F(SettingsWidgetsTest, OpenGroupStartsOpenAndDropsChildStateWhenClosed) {
  show("Output", true);
  EXPECT_EQ(chevron(), "chevron-down");
  dom_.input(dom_.get(by_class("draft")), "half typed");
  settle();
  EXPECT_EQ(dom_.value(dom_.get(by_class("draft"))), "half typed");

  // The first click closes the group and unmounts the draft; the second mounts a new one whose
  // signal starts at "", so "half typed" is lost.
  click_heading();
  click_heading();
  EXPECT_EQ(dom_.value(dom_.get(by_class("draft"))), "");
}

TEST_F(SettingsWidgetsTest, EmptyTitleKeepsTheChevronAlone) {
  show("", false);
  // An empty title still leaves a heading that can be clicked, with the chevron as its only
  // content.
  EXPECT_EQ(dom_.text(heading()), "");
  EXPECT_EQ(chevron(), "chevron-right");
  click_heading();
  EXPECT_TRUE(shows("kids"));
}

TEST_F(SettingsWidgetsTest, InfoTipShowsItsTextOnlyAsTooltip) {
  using namespace ui::html;
  mount(div({cls("host")}, ui::component(InfoTip, InfoTipProps{"Lowers background noise."}),
            ui::component(InfoTip, InfoTipProps{"Other"})));
  const auto tips = dom_.find_all(by_class("settings-info"));
  ASSERT_EQ(tips.size(), 2u);
  EXPECT_EQ(dom_.tag(tips[0]), "span");
  EXPECT_EQ(dom_.attr(tips[0], "title"), "Lowers background noise.");
  // The whole page has no text, so the tip's words can be in the title attribute alone.
  EXPECT_EQ(dom_.text(dom_.root()), "");
  const auto icon = [&](ui::NodeId tip) { return dom_.html(dom_.get(by_tag("svg"), tip)); };
  // The markup of both icons is compared whole: the tip's text must not leak into the icon.
  EXPECT_EQ(icon(tips[0]), icon(tips[1]));
  EXPECT_EQ(dom_.attr(dom_.get(by_tag("svg"), tips[0]), "data-icon"), "info");
  EXPECT_EQ(dom_.attr(dom_.get(by_tag("svg"), tips[0]), "width"), "13");
  EXPECT_FALSE(dom_.listens(tips[0], ui::EventKind::click));
}

}  // namespace
}  // namespace kestrune::testing
