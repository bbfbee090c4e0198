// The shared small widgets: the overlay backdrop and the hiding of docked
// video windows under it, the toggle switch, the loading skeletons and the line icons.
#include <variant>

#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/skeletons.hpp"
#include "components/common/switch.hpp"
#include "support/screen_fixture.hpp"
#include "support/seeded_sessions.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {
namespace {

using components::common::OverlayBackdrop;
using components::common::OverlayBackdropProps;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;
using video::native_window::user_event::SetVisible;

// Tests small shared widgets in hosts built for the purpose, with signals standing for the state a
// real parent would own. The backdrop tests nest overlays to a depth held in a signal and watch
// two results: the suppression count in the streams state and the visibility events that viewer
// windows receive through a recording proxy. The switch tests pass the value through a host that
// writes each change back. The skeleton and icon tests mount a widget once and read its
// attributes.
struct Shown {
  std::uint64_t id;
  bool visible;
  bool operator==(const Shown&) const = default;
};

// Stands in for the window event loop: it keeps SetVisible events in the order they arrive and
// ignores other kinds. It returns true for all of them, so the sender sees each event as
// delivered.
struct RecordingProxy : video::native_window::EventProxy {
  bool send(video::native_window::UserEvent event) override {
    if (const auto* v = std::get_if<SetVisible>(&event)) sent.push_back({v->id, v->visible});
    return true;
  }
  std::vector<Shown> sent;
};

// `depth` nested overlays, each over a backdrop that closes the innermost.
struct NestProps {
  state::AppState state;
  ui::Signal<int> depth;
  // Counts the key presses that bubble up to the host, which shows whether an overlay stopped one
  // on its way.
  ui::Signal<int> outer_keys;
  bool operator==(const NestProps&) const = default;
};

ui::Element Layer(const NestProps& p);

struct LayerProps {
  NestProps nest;
  // Starts at 1 for the outermost overlay, so it compares directly with `depth`, where 0 means
  // none is open.
  int level;
  bool operator==(const LayerProps&) const = default;
};

// Renders itself again for the next level while `depth` is greater than its own. At depth 2, level
// 1 adds level 2, and level 2 adds nothing because 2 > 2 is false. Closing sets the depth to level
// - 1, so it also takes away whatever is nested deeper.
ui::Element OneLayer(const LayerProps& p) {
  auto close = ui::use_callback([depth = p.nest.depth, level = p.level] { depth.set(level - 1); });
  using namespace ui::html;
  return div({cls("layer")}, ui::component(OverlayBackdrop, OverlayBackdropProps{p.nest.state, close, true}),
             ui::when(p.nest.depth.get() > p.level, [&] {
               return ui::component(OneLayer, LayerProps{p.nest, p.level + 1});
             }));
}

ui::Element Layer(const NestProps& p) {
  using namespace ui::html;
  // Reads the counter with peek, so counting a key does not tie the host's rendering to it.
  return div({cls("host"), on_keydown([keys = p.outer_keys](ui::Event&) { keys.set(keys.peek() + 1); })},
             ui::when(p.depth.get() > 0, [&] {
               return ui::component(OneLayer, LayerProps{p, 1});
             }));
}

class BackdropTest : public ScreenTest {
 protected:
  void SetUp() override { mount(ui::component(Layer, NestProps{s, depth, keys})); }
  // A `window` of 0 seeds a viewer without a window handle; other values become the id that sent()
  // reports.
  void open_viewer(const std::string& producer, std::uint64_t window) {
    testing::SeededViewer v;
    if (window) v.window = video::native_window::WindowHandle{proxy, window, nullptr};
    (void)testing::seed_viewer(s, producer, std::move(v));
    settle();
  }
  // Empties the record as it reads it, so each call returns only the events since the last one. A
  // test has to call it even where it ignores the result, or old events would turn up in the next
  // comparison.
  std::vector<Shown> sent() { return std::exchange(proxy->sent, {}); }
  void set_depth(int d) {
    depth.set(d);
    settle();
  }

  // The signals and the proxy exist before SetUp runs, which hands the signals to the mounted
  // host.
  ui::Signal<int> depth = ui::create_signal(0);
  ui::Signal<int> keys = ui::create_signal(0);
  std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
};

TEST_F(BackdropTest, NestedOverlaysHideDockedWindowsUntilTheOutermostCloses) {
  open_viewer("A", 1);
  open_viewer("B", 2);
  open_viewer("C", 3);
  open_viewer("D", 0);  // no window yet
  s->streams.viewer_placements.set({{"C", state::ViewerPlacement::PoppedOut}});
  s->streams.focused_viewer.set("B");
  settle();

  set_depth(1);
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
  // The record was not emptied after the setup, so an exact match also shows that seeding, popping
  // out and focusing sent no visibility event.
  EXPECT_EQ(sent(), (std::vector<Shown>{{1, false}, {2, false}}))
      << "popped out and windowless ones untouched";
  set_depth(2);
  EXPECT_EQ(s->streams.video_suppressions.peek(), 2u);
  // Drops whatever opening the second overlay sent, so that the check after closing it sees only
  // the events of the closing.
  sent();
  s->desktop.notice.set("re-render");  // unrelated change: no second count
  settle();
  EXPECT_EQ(s->streams.video_suppressions.peek(), 2u);

  set_depth(1);
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
  EXPECT_TRUE(sent().empty()) << "the outer overlay still covers them";
  open_viewer("E", 5);
  // A viewer that opens under an overlay makes the hiding run again for all docked windows, so 1
  // and 2 appear once more beside the new 5.
  EXPECT_EQ(sent(), (std::vector<Shown>{{1, false}, {2, false}, {5, false}})) << "a new viewer is hidden too";

  set_depth(0);
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
  // The end of the suppression does not simply show everything: "A" and "E" are docked but not
  // focused and are sent false again, while "B" gets true.
  EXPECT_EQ(sent(), (std::vector<Shown>{{1, false}, {2, true}, {5, false}}))
      << "only the focused viewer returns";
}

TEST_F(BackdropTest, ClickRightClickAndEscapeCloseAndEscapeStopsThere) {
  set_depth(1);
  const auto backdrop = dom_.get(by_class("context-backdrop"));
  EXPECT_EQ(dom_.attr(backdrop, "tabindex"), "-1");
  ASSERT_TRUE(dom_.focused());
  EXPECT_EQ(*dom_.focused(), backdrop) << "focused so that Escape reaches it";

  dom_.key_down(backdrop, "a");
  EXPECT_EQ(depth.peek(), 1);
  // The count of 1 from this key is the baseline for Escape below: it must stay at 1 while the
  // depth drops to 0.
  EXPECT_EQ(keys.peek(), 1) << "other keys pass through";
  dom_.key_down(backdrop, "Escape");
  EXPECT_EQ(depth.peek(), 0);
  EXPECT_EQ(keys.peek(), 1) << "Escape goes no further";

  set_depth(1);
  // The backdrop is looked up again because the earlier one went away with its overlay. Preventing
  // the default keeps the browser's own context menu from opening on top of the close.
  EXPECT_TRUE(
      dom_.fire(dom_.get(by_class("context-backdrop")), ui::EventKind::contextmenu, {}).default_prevented);
  EXPECT_EQ(depth.peek(), 0);
  set_depth(1);
  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_EQ(depth.peek(), 0);
  // Three overlays were opened and closed in three different ways, and each way must have given
  // its suppression back.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
}

struct SwitchHost {
  ui::Signal<bool> on;
  ui::Signal<int> calls;
  bool disabled;
  bool operator==(const SwitchHost&) const = default;
};

// The switch shows the value its parent passes in. The callback has to write `on`, or the next
// render would bring the old value back, and it counts calls so that a flip reported twice does
// not go unnoticed.
ui::Element HostSwitch(const SwitchHost& p) {
  auto change = ui::use_callback([on = p.on, calls = p.calls](bool v) {
    on.set(v);
    calls.set(calls.peek() + 1);
  });
  return ui::component(components::common::Switch,
                       components::common::SwitchProps{p.on.get(), p.disabled, change});
}

TEST_F(ScreenTest, ASwitchReportsEachFlipOnceAndADisabledOneNone) {
  auto on = ui::create_signal(false);
  auto calls = ui::create_signal(0);
  mount(ui::component(HostSwitch, SwitchHost{on, calls, false}));
  const auto box = dom_.get(by_tag("input"));
  EXPECT_EQ(dom_.attr(box, "role"), "switch");
  EXPECT_TRUE(dom_.find(by_class("switch-track")));
  dom_.toggle(box);
  EXPECT_TRUE(on.peek());
  // Checks the rendered box as well as the signal, since the new value has to make the round trip
  // through the host.
  EXPECT_TRUE(dom_.checked(box));
  dom_.toggle(box);
  EXPECT_FALSE(on.peek());
  EXPECT_EQ(calls.peek(), 2);
}

TEST_F(ScreenTest, ADisabledSwitchSendsNothing) {
  auto on = ui::create_signal(false);
  auto calls = ui::create_signal(0);
  mount(ui::component(HostSwitch, SwitchHost{on, calls, true}));
  // The event is sent to the input in spite of its disabled state, so both the counter and the
  // value must stay as they were.
  dom_.toggle(dom_.get(by_tag("input")));
  EXPECT_EQ(calls.peek(), 0);
  EXPECT_FALSE(on.peek());
}

TEST_F(ScreenTest, SkeletonBarsFollowTheWidthTable) {
  auto widths = [&](ui::NodeId within, const std::string& bar_class = "skeleton-bar") {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class(bar_class), within))
      out.push_back(dom_.attr(n, "style").value_or(""));
    return out;
  };
  mount(ui::component(components::common::ListSkeleton, components::common::ListSkeletonProps{10, true}));
  const auto list = dom_.get(by_class("skeleton-list"));
  EXPECT_TRUE(dom_.has_class(list, "skeleton"));
  EXPECT_EQ(dom_.find_all(by_class("skeleton-avatar"), list).size(), 10u);
  // There are eight widths for ten rows, so the ninth and tenth start over with 61% and 78%.
  EXPECT_EQ(widths(list), (std::vector<std::string>{
                              "width: 61%;", "width: 78%;", "width: 45%;", "width: 70%;", "width: 56%;",
                              "width: 82%;", "width: 39%;", "width: 66%;", "width: 61%;", "width: 78%;"}));
}

TEST_F(ScreenTest, AnEmptyListSkeletonAndTheMessageSkeleton) {
  using namespace ui::html;
  mount(div(ui::component(components::common::ListSkeleton, components::common::ListSkeletonProps{0, false}),
            ui::component(components::common::MessageSkeleton)));
  // With zero rows the list element itself is still there, just without children.
  EXPECT_TRUE(dom_.child_elements(dom_.get(by_class("skeleton-list"))).empty());
  const auto rows = dom_.find_all(by_class("skeleton-message"));
  ASSERT_EQ(rows.size(), 6u);
  // The inner lists also fix how many bars a row has: the first has three, the second two. The
  // order within a row is that of the document.
  const std::vector<std::vector<std::string>> want{{"18", "62", "57"}, {"25", "85"}, {"32", "40", "65"},
                                                   {"24", "74", "36"}, {"31", "55"}, {"23", "90", "51"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> got;
    for (auto n : dom_.find_all(by_class("skeleton-bar"), rows[i]))
      got.push_back(dom_.attr(n, "style").value_or(""));
    std::vector<std::string> expected;
    for (const auto& w : want[i]) expected.push_back("width: " + w + "%;");
    EXPECT_EQ(got, expected) << "row " << i;
  }
}

TEST_F(ScreenTest, EveryIconTheScreensDrawComesFromTheOneTable) {
  using namespace ui::html;
  // A sample from each area's own names: the frame's, the channel panel's and the chat pane's.
  const std::vector<std::string> names{"trash", "mic-off", "speaker",  "squares",
                                       "x",     "hash",    "bell",     "chevron-right",
                                       "eye",   "reply",   "scissors", "text-select"};
  std::vector<ui::Element> icons;
  for (const auto& name : names) icons.push_back(components::common::line_icon(name, 16));
  // Added after the loop and not to `names`, because the checks below demand a non-empty path for
  // each of those.
  icons.push_back(components::common::line_icon("no-such-icon", 16));
  mount(div({}, std::move(icons)));
  for (const auto& name : names) {
    const auto icon = dom_.get(by_attr("data-icon", name));
    EXPECT_EQ(dom_.attr(icon, "width"), "16") << name;
    // A missing `d` attribute counts as empty here and fails, just like an empty one.
    EXPECT_NE(dom_.attr(dom_.get(by_tag("path"), icon), "d").value_or(""), "") << name << " draws nothing";
  }
  EXPECT_EQ(
      dom_.attr(dom_.get(by_tag("path"), dom_.get(by_attr("data-icon", "no-such-icon"))), "d").value_or("?"),
      "")
      << "an unknown name draws an empty icon";
}

}  // namespace
}  // namespace kestrune::testing
