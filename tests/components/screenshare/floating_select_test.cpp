// The floating dropdown: where its list opens (below or above the measured
// button, as tall as the room allows), its option marks, and how it closes.
#include <gtest/gtest.h>

#include "components/screenshare/floating_select.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {
namespace {

namespace picker = components::screenshare;

// Checks the placement function with plain numbers first, then the mounted dropdown, whose list
// must carry the same style string. Opening combines the measured button with the page's
// window.innerHeight, so a view test sets up both answers it depends on before open_list. The list
// closes by a choice, by the button, or by a click or wheel on the catcher, and only a choice
// reaches the callback, which appends to `chosen_`.
TEST(FloatingSelectPlacement, BelowWhenThereIsRoomAboveOtherwise) {
  struct Case {
    const char* what;
    double x, y, width, height, viewport;
    std::size_t options;
    const char* style;
  };
  const Case cases[] = {
      {"eight options low in the window open upwards", 20, 700, 200, 30, 800, 8,
       "left:20px; width:200px; bottom:104px; max-height:266px;"},
      {"two options with room below", 20, 100, 200, 30, 800, 2,
       "left:20px; width:200px; top:134px; max-height:74px;"},
      {"twenty options are capped at 280", 20, 100, 200, 30, 800, 20,
       "left:20px; width:200px; top:134px; max-height:280px;"},
      {"fractions are written as they are", 0.5, 400, 120.5, 30, 838, 20,
       "left:0.5px; width:120.5px; top:434px; max-height:280px;"},
      {"more room below than above, yet not enough", 10, 100, 100, 30, 300, 20,
       "left:10px; width:100px; top:134px; max-height:162px;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picker::floating_list_style(c.x, c.y, c.width, c.height, c.viewport, c.options), c.style)
        << c.what;
}

class FloatingSelectView : public ScreenTest {
 protected:
  // The current value is "v1", so at least two options are needed for one of them to be marked
  // active.
  void show(std::size_t options = 3) {
    std::vector<picker::SelectOption> list;
    for (std::size_t i = 0; i < options; ++i)
      list.push_back({"v" + std::to_string(i), "Option " + std::to_string(i)});
    mount(ui::component(
        picker::FloatingSelect,
        picker::FloatingSelectProps{"Option 1", std::move(list), "v1",
                                    ui::Callback<std::string>([chosen = chosen_](std::string v) {
                                      chosen->push_back(std::move(v));
                                    })}));
  }
  [[nodiscard]] ui::NodeId trigger() const { return dom_.get(ui::by_class("screenshare-select-trigger")); }
  void open_list() {
    dom_.click(trigger());
    // The list is waited for because its position depends on answers from the page. A failed
    // ASSERT here leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(until([&] { return shows("screenshare-select-list"); }));
  }
  std::shared_ptr<std::vector<std::string>> chosen_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(FloatingSelectView, OpensWhereTheButtonIsMeasured) {
  show(8);
  // The same numbers as the first placement case. Below the button only 800 - 730 = 70 px remain,
  // too few for eight options at 8 * 32 + 10 = 266, so the list opens upwards with its bottom at
  // 800 - 700 + 4 = 104.
  dom_.set_metrics(trigger(), ui::ElementMetrics{.x = 20, .y = 700, .width = 200, .height = 30});
  dom_.on_script("window.innerHeight", [](ui::PageScript& s) { s.finish(ui::Json(800)); });
  EXPECT_EQ(dom_.text(trigger()), "Option 1\u25be");
  open_list();
  EXPECT_EQ(cls_of(trigger()), "screenshare-select-trigger open");
  const auto list = dom_.get(ui::by_class("screenshare-select-list"));
  EXPECT_EQ(cls_of(list), "screenshare-select-list floating");
  EXPECT_EQ(dom_.attr(list, "style"), "left:20px; width:200px; bottom:104px; max-height:266px;");
  EXPECT_TRUE(shows("dropdown-click-catcher"));
}

TEST_F(FloatingSelectView, AnUnreadableViewportCountsAsEightHundred) {
  show(2);
  dom_.set_metrics(trigger(), ui::ElementMetrics{.x = 0, .y = 700, .width = 100, .height = 30});
  // The answer is a string where a number is expected. With 800 in its place the bottom is again
  // 104, and two options need 2 * 32 + 10 = 74.
  dom_.on_script("window.innerHeight", [](ui::PageScript& s) { s.finish(ui::Json("tall")); });
  open_list();
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("screenshare-select-list")), "style"),
            "left:0px; width:100px; bottom:104px; max-height:74px;");
}

TEST_F(FloatingSelectView, ChoosingClosesFirstAndHandsOverTheValue) {
  show();
  dom_.on_script("window.innerHeight", [](ui::PageScript& s) { s.finish(ui::Json(800)); });
  open_list();
  const auto list = dom_.get(ui::by_class("screenshare-select-list"));
  std::vector<std::string> marks;
  // The active mark follows the current value "v1", not the first position.
  for (auto option : dom_.child_elements(list)) marks.push_back(cls_of(option));
  EXPECT_EQ(marks, (std::vector<std::string>{"screenshare-source", "screenshare-source active",
                                             "screenshare-source"}));
  // Child index 2 is the third option, whose value is "v2".
  dom_.click(dom_.child_elements(list)[2]);
  EXPECT_EQ(*chosen_, (std::vector<std::string>{"v2"}));
  EXPECT_FALSE(shows("screenshare-select-list"));
  EXPECT_EQ(cls_of(trigger()), "screenshare-select-trigger");
}

TEST_F(FloatingSelectView, TheButtonTheCatcherAndTheWheelClose) {
  show();
  // Registered once, this handler serves all three openings below.
  dom_.on_script("window.innerHeight", [](ui::PageScript& s) { s.finish(ui::Json(800)); });
  open_list();
  dom_.click(trigger());
  EXPECT_FALSE(shows("screenshare-select-list"));
  open_list();
  dom_.click(dom_.get(ui::by_class("dropdown-click-catcher")));
  EXPECT_FALSE(shows("screenshare-select-list"));
  open_list();
  // The wheel event goes to the catcher, not to the list.
  dom_.fire(dom_.get(ui::by_class("dropdown-click-catcher")), ui::EventKind::wheel);
  EXPECT_FALSE(shows("screenshare-select-list"));
  // Checked once at the end, this covers all three ways of closing: none of them may hand over a
  // value.
  EXPECT_TRUE(chosen_->empty());
}

}  // namespace
}  // namespace kestrune::testing
