// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// Component tasks, resources and page calls on the headless DOM.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"
#include "ui/painted.hpp"
#include "ui/tasks.hpp"

namespace ui = kestrune::ui;
namespace rt = kestrune::rt;
using namespace ui::html;
using namespace std::chrono_literals;
using ui::by_class;
using ui::by_tag;

namespace {

// Gives every test a runtime, a headless page and a clock moved by hand. The order of the members
// matters: the clock is built from dom_ and the override from the clock, and they are torn down in
// reverse, so the override ends while the clock, the DOM and the runtime still stand.
class UiTasks : public ::testing::Test {
 protected:
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  // The clock holds the DOM's settler, which lets tests read the page straight after advance()
  // with no settle() of their own. A signal set by the test itself still needs settle().
  std::shared_ptr<rt::FakeClock> clock_ = std::make_shared<rt::FakeClock>(dom_.settler());
  rt::ClockOverride use_clock_{clock_};
};

struct TickerProps {
  ui::Signal<int> ticks;
  bool operator==(const TickerProps&) const = default;
};

// Has no exit of its own: it ends when it is dropped while suspended in the sleep. The signal is
// taken by value, so the coroutine frame keeps its own handle across the awaits.
rt::Task<void> tick_every_second(ui::Signal<int> ticks) {
  for (;;) {
    co_await rt::sleep(1s);
    ticks.set(ticks.peek() + 1);
  }
}

ui::Element Ticker(const TickerProps& p) {
  // Copies the signal out of p, which is a reference that the running task must not lean on once
  // the render is over.
  ui::use_future([ticks = p.ticks] { return tick_every_second(ticks); });
  return span("ticking");
}

// Three seconds wake the ticker at 1, 2 and 3 s, hence 3. Were it still alive after the unmount,
// five more seconds would bring the count to 8.
TEST_F(UiTasks, AComponentsTasksEndWithItAtTheirCurrentAwait) {
  auto ticks = ui::create_signal(0);
  auto shown = ui::create_signal(true);
  struct Host {
    ui::Signal<int> ticks;
    ui::Signal<bool> shown;
    bool operator==(const Host&) const = default;
  };
  // The + turns the captureless lambda into a plain function pointer, so whatever the component
  // uses has to come in through its props.
  dom_.mount(ui::component(
      +[](const Host& h) {
        // Reading shown here, in the host's render, is what makes the later set(false) render the
        // host again and drop the Ticker.
        return div(when(h.shown.get(), [&] { return ui::component(Ticker, TickerProps{h.ticks}); }));
      },
      Host{ticks, shown}));
  clock_->advance(3s);
  EXPECT_EQ(ticks.peek(), 3);
  shown.set(false);
  // The unmount takes effect here, before the clock moves, so none of the five seconds that follow
  // can count.
  dom_.settle();
  clock_->advance(5s);
  EXPECT_EQ(ticks.peek(), 3);
  EXPECT_EQ(clock_->pending(), 0u);  // the sleep was withdrawn
}

// Each click starts a task of its own: the first two sleep side by side and end together at 10 s,
// giving 2. The third is still asleep when its component goes, so the count never gets to 3.
TEST_F(UiTasks, AHandlerSpawnsIntoItsComponent) {
  auto shown = ui::create_signal(true);
  auto done = ui::create_signal(0);
  struct Host {
    ui::Signal<bool> shown;
    ui::Signal<int> done;
    bool operator==(const Host&) const = default;
  };
  dom_.mount(ui::component(
      +[](const Host& h) {
        return div(when(h.shown.get(), [&] {
          return ui::component(
              +[](const Host& p) {
                return button({on_click([done = p.done](ui::Event&) {
                                // The coroutine lambda captures nothing and takes the signal as a
                                // parameter. Parameters are copied into the coroutine frame, while
                                // captures would stay in the closure, a temporary that is gone
                                // long before the sleep ends.
                                ui::spawn([](ui::Signal<int> d) -> rt::Task<void> {
                                  co_await rt::sleep(10s);
                                  d.set(d.peek() + 1);
                                }(done));
                              })},
                              "go");
              },
              h);
        }));
      },
      Host{shown, done}));
  dom_.click(dom_.get(by_tag("button")));
  dom_.click(dom_.get(by_tag("button")));
  clock_->advance(10s);
  EXPECT_EQ(done.peek(), 2);
  // Starts a sleep that would end at 20 s on the clock; the unmount below comes first.
  dom_.click(dom_.get(by_tag("button")));
  shown.set(false);
  dom_.settle();
  clock_->advance(10s);
  EXPECT_EQ(done.peek(), 2);
}

// A panel whose context menu picks an item; the panel saves the pick.
// The menu closes as it calls onpick, from its listener or from a task.
struct MenuProps {
  ui::Callback<int> onpick;
  ui::Signal<bool> open;
  // Chooses where onpick is called: false from the click listener itself, true from a task the
  // menu spawns.
  bool from_task = false;
  bool operator==(const MenuProps&) const = default;
};

ui::Element Menu(const MenuProps& p) {
  return button({on_click([p](ui::Event&) {
                  if (!p.from_task) {
                    // The pick goes out before the menu closes, so the callback runs while its
                    // caller is still mounted.
                    p.onpick(7);
                    p.open.set(false);
                    return;
                  }
                  // The props go in as a parameter for the frame to hold; the listener that owns
                  // the captured p need not outlast the sleep.
                  ui::spawn([](MenuProps p) -> rt::Task<void> {
                    co_await rt::sleep(1s);  // e.g. a confirmation
                    p.onpick(7);
                    // Closing unmounts the component this very task belongs to, so this has to
                    // stay the last step, after onpick.
                    p.open.set(false);
                  }(p));
                })},
                "pick");
}

struct PanelProps {
  ui::Signal<bool> open;
  ui::Signal<int> saved;
  bool from_task = false;
  bool operator==(const PanelProps&) const = default;
};

// Sleeps well past the closing of the menu, so a save tied to the menu instead of the panel would
// be lost and saved would stay 0.
rt::Task<void> save(ui::Signal<int> saved, int item) {
  co_await rt::sleep(5s);
  saved.set(item);
}

ui::Element Panel(const PanelProps& p) {
  // The callback is made in the panel's render but called from the menu. The task it spawns
  // belongs to the panel, which stays mounted when the menu goes.
  auto onpick = ui::use_callback([saved = p.saved](int item) { ui::spawn(save(saved, item)); });
  return div(when(p.open.get(), [&] { return ui::component(Menu, MenuProps{onpick, p.open, p.from_task}); }));
}

// From the listener the save starts at 0 s and ends at 5 s; from the task it starts at 1 s, after
// the menu's own sleep, and ends at 6 s. The two advances, 1 s and 5 s, cover both.
TEST_F(UiTasks, WorkACallbackSpawnsBelongsToTheComponentThatMadeIt) {
  for (const bool from_task : {false, true}) {
    auto open = ui::create_signal(true);
    auto saved = ui::create_signal(0);
    // The second pass mounts over the first one's tree, with fresh signals, so nothing saved
    // earlier can satisfy it.
    dom_.mount(ui::component(Panel, PanelProps{open, saved, from_task}));
    dom_.click(dom_.get(by_tag("button")));
    clock_->advance(1s);
    EXPECT_FALSE(open.peek());
    EXPECT_FALSE(dom_.find(by_tag("button"))) << "the menu closed";
    clock_->advance(5s);
    EXPECT_EQ(saved.peek(), 7) << (from_task ? "called from the menu's task"
                                             : "called from the menu's listener");
  }
}

TEST_F(UiTasks, ACallbackOfAnUnmountedComponentDoesNothing) {
  auto shown = ui::create_signal(true);
  // Held by the test and not by the child, so the callback can still be reached after the child is
  // unmounted.
  auto kept = ui::create_signal(ui::Callback<>{});
  struct Host {
    ui::Signal<bool> shown;
    ui::Signal<ui::Callback<>> kept;
    bool operator==(const Host&) const = default;
  };
  dom_.mount(ui::component(
      +[](const Host& h) {
        return div(when(h.shown.get(), [&] {
          return ui::component(
              +[](const Host& p) {
                auto local = ui::use_signal([] { return 0; });
                auto bump = ui::use_callback([local] { local.set(local.peek() + 1); });
                // Hands the callback out from an effect, not in the middle of the render.
                ui::use_effect([kept = p.kept, bump] { kept.set(bump); });
                return span("child");
              },
              h);
        }));
      },
      Host{shown, kept}));
  kept.peek()();  // while mounted it runs
  shown.set(false);
  dom_.settle();
  EXPECT_NO_THROW(kept.peek()());  // its signal is gone; the call is skipped
}

rt::Task<std::string> load_name(int id) {
  co_await rt::sleep(1s);
  co_return "user " + std::to_string(id);
}

struct ProfileProps {
  ui::Signal<int> id;
  bool operator==(const ProfileProps&) const = default;
};

ui::Element Profile(const ProfileProps& p) {
  // The id is read inside the loader, so a change of id starts a new load. Reading it outside and
  // passing in a number would tie the load to nothing.
  auto name = ui::use_resource([id = p.id] { return load_name(id.get()); });
  const auto& v = name.read();
  // The class follows the state of the load and the text follows the last value, so a reload shows
  // the old name under "pending". The ellipsis appears only before any value has come.
  return div({cls(name.pending() ? "pending" : "ready")}, v ? *v : std::string("…"));
}

TEST_F(UiTasks, AResourceKeepsTheOldValueUntilTheNewOneArrives) {
  auto id = ui::create_signal(1);
  dom_.mount(ui::component(Profile, ProfileProps{id}));
  const ui::NodeId box = dom_.get(by_tag("div"));
  EXPECT_EQ(dom_.html(box), "<div class=\"pending\">…</div>");
  clock_->advance(1s);
  EXPECT_EQ(dom_.html(box), "<div class=\"ready\">user 1</div>");

  id.set(2);
  dom_.settle();
  EXPECT_EQ(dom_.html(box), "<div class=\"pending\">user 1</div>");
  clock_->advance(500ms);
  id.set(3);  // the load of 2 is dropped
  dom_.settle();
  // The load of 2 would have ended 500 ms after id became 3. At 600 ms its result is still not
  // shown, and the load of 3 has 400 ms to go.
  clock_->advance(600ms);
  EXPECT_EQ(dom_.html(box), "<div class=\"pending\">user 1</div>");
  clock_->advance(400ms);
  EXPECT_EQ(dom_.html(box), "<div class=\"ready\">user 3</div>");
}

// Takes the title by value: the text is used after the sleep, when the caller's string may have
// changed or gone.
rt::Task<std::string> load_titled(std::string title, int id) {
  co_await rt::sleep(1s);
  co_return title + " " + std::to_string(id);
}

struct TitledProps {
  ui::Signal<int> id;
  std::string title;  // a plain prop: used by the next load, does not start one
  bool operator==(const TitledProps&) const = default;
};

ui::Element Titled(const TitledProps& p) {
  // Each render makes a loader with the current title, and a restart runs the newest one. The
  // title is a plain string, so reading it ties the load to nothing; id.get() does.
  auto name = ui::use_resource([id = p.id, title = p.title] { return load_titled(title, id.get()); });
  return div(name.read().value_or("…"));
}

TEST_F(UiTasks, AResourceRestartUsesTheNewestProps) {
  auto id = ui::create_signal(1);
  auto title = ui::create_signal(std::string("user"));
  struct Host {
    ui::Signal<int> id;
    ui::Signal<std::string> title;
    bool operator==(const Host&) const = default;
  };
  dom_.mount(ui::component(
      +[](const Host& h) {
        // The title is read here in the host, so a new title renders the host again and passes
        // Titled new props.
        return ui::component(Titled, TitledProps{h.id, h.title.get()});
      },
      Host{id, title}));
  clock_->advance(1s);
  const ui::NodeId box = dom_.get(by_tag("div"));
  EXPECT_EQ(dom_.text(box), "user 1");
  title.set("member");
  dom_.settle();
  clock_->advance(1s);
  EXPECT_EQ(dom_.text(box), "user 1");  // a prop alone starts no load
  id.set(2);
  dom_.settle();
  clock_->advance(1s);
  EXPECT_EQ(dom_.text(box), "member 2");
}

// Fails in two ways that must look alike to the component: a negative id throws, and 0 returns an
// error. Both come after the sleep, so a failing load is pending first like any other.
rt::Task<kestrune::Result<std::string>> find_user(int id) {
  co_await rt::sleep(1s);
  if (id < 0) throw std::runtime_error("the connection broke");
  if (id == 0) co_return kestrune::fail("no such user");
  co_return "user " + std::to_string(id);
}

ui::Element Finder(const ProfileProps& p) {
  auto user = ui::use_resource([id = p.id] { return find_user(id.get()); });
  // Indexed by the numeric value of state(), so the names must keep the order of that enum: 0
  // pending, 1 ready, 2 failed. A further state would need a name here.
  static constexpr const char* kStates[] = {"pending", "ready", "failed"};
  const auto& error = user.error();
  // The message is read inside the lambda, which when() runs only if there is an error; taken
  // outside it, an empty error would be dereferenced.
  return div({cls(kStates[static_cast<int>(user.state())])}, user.read().value_or("…"),
             when(error.has_value(), [&] { return span({cls("error")}, error->message()); }));
}

TEST_F(UiTasks, AFailedLoadShowsItsErrorBesideTheLastValue) {
  auto id = ui::create_signal(1);
  dom_.mount(ui::component(Finder, ProfileProps{id}));
  const ui::NodeId box = dom_.get(by_tag("div"));
  clock_->advance(1s);
  struct Step {
    int id;
    const char* html;
  };
  // The steps build on each other in one mounted component: both failures leave "user 1" standing,
  // the second replaces the first one's message, and the success clears the error and the old
  // value together.
  const Step steps[] = {
      {0, "<div class=\"failed\">user 1<span class=\"error\">no such user</span></div>"},
      {-1, "<div class=\"failed\">user 1<span class=\"error\">the connection broke</span></div>"},
      {2, "<div class=\"ready\">user 2</div>"},
  };
  EXPECT_EQ(dom_.html(box), "<div class=\"ready\">user 1</div>");
  for (const Step& step : steps) {
    id.set(step.id);
    dom_.settle();
    EXPECT_TRUE(dom_.has_class(box, "pending")) << step.id;
    clock_->advance(1s);
    EXPECT_EQ(dom_.html(box), step.html) << step.id;
  }
}

// --- page calls ---------------------------------------------------------------------

TEST_F(UiTasks, AnEvaluationAnswersWithJsonOrItsError) {
  dom_.mount(div("page"));
  // The handler is picked by a piece of the script's text: "document.title" occurs in "return
  // document.title;".
  dom_.on_script("document.title", [](ui::PageScript& s) { s.finish(ui::Json("Kestrune")); });
  dom_.on_script("throw",
                 [](ui::PageScript& s) { s.finish(std::unexpected(kestrune::Error("ReferenceError: x"))); });
  auto title = rt::block_on_ui([]() -> rt::Task<kestrune::Result<ui::Json>> {
    co_return co_await ui::eval("return document.title;").result();
  }());
  // Stops the test here on an error, since the next line dereferences the result.
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Kestrune");
  auto failed = rt::block_on_ui(
      []() -> rt::Task<kestrune::Result<ui::Json>> { co_return co_await ui::eval("throw x;").result(); }());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ReferenceError: x");
}

TEST_F(UiTasks, ALongEvaluationStreamsMessagesUntilItEnds) {
  dom_.mount(div("page"));
  auto got = ui::create_signal(std::vector<std::string>{});
  auto handle = rt::spawn([](ui::Signal<std::vector<std::string>> out) -> rt::Task<void> {
    ui::Eval ev = ui::eval("channel.send(await channel.recv());");
    ev.send(ui::Json("hello"));
    while (auto msg = co_await ev.recv()) out.write()->push_back(msg->get<std::string>());
    out.write()->push_back("end");
  }(got));
  // Lets the task run up to its first recv(), by which time the script is open and "hello" has
  // reached it.
  dom_.settle();
  auto scripts = dom_.scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0]->received(), std::vector<ui::Json>{ui::Json("hello")});
  scripts[0]->send(ui::Json("a"));
  scripts[0]->send(ui::Json("b"));
  // Ends the stream: recv() then gives an empty result, the loop stops and "end" is added.
  // Messages sent before it are still delivered first.
  scripts[0]->finish(ui::Json(nullptr));
  EXPECT_EQ(got.peek(), (std::vector<std::string>{"a", "b", "end"}));
}

// The inner braces destroy the evaluation at once. The script stays listed on the page, marked
// abandoned, and the renderer keeps no call open for it.
TEST_F(UiTasks, DroppingAnEvaluationStopsListening) {
  dom_.mount(div("page"));
  { ui::Eval ev = ui::eval("await new Promise(() => {});"); }
  ASSERT_EQ(dom_.scripts().size(), 1u);
  EXPECT_TRUE(dom_.scripts()[0]->abandoned());
  EXPECT_EQ(dom_.renderer().page_calls()->open_calls(), 0u);
}

// The page is asked whether it has painted only once the renders waiting
// have reached it, and the wait ends with its answer; a page that never
// answers holds it no longer than its limit.
TEST_F(UiTasks, PaintedWaitsForThePageToPaintWhatWasRenderedUntilItsLimit) {
  auto text = ui::create_signal(std::string("first"));
  struct Shown {
    ui::Signal<std::string> text;
    bool operator==(const Shown&) const = default;
  };
  dom_.mount(ui::component(
      +[](const Shown& p) { return span({cls("shown")}, p.text.get()); }, Shown{text}));
  std::vector<std::string> shown_when_asked;
  // Notes what the page shows at the moment it is asked and deliberately gives no answer, so the
  // wait stays open until the test finishes the script or the limit passes.
  dom_.on_script(std::string(ui::kPaintedScript), [&](ui::PageScript&) {
    shown_when_asked.push_back(dom_.text(dom_.get(by_class("shown"))));
  });
  struct Case {
    std::string text;
    bool answered;
  };
  const Case cases[] = {{"answered", true}, {"never answered", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    text.set(c.text);
    // Spawned right after text.set() with no settle between, so the new text is still waiting to
    // be rendered when the wait begins.
    auto wait = rt::spawn(runtime_.ui(), ui::painted(500ms));
    rt::run_until_idle();
    ASSERT_FALSE(shown_when_asked.empty());
    EXPECT_EQ(shown_when_asked.back(), c.text) << "asked before the page had the render";
    EXPECT_FALSE(wait.ended());
    if (c.answered) {
      // Answers without moving the clock, so the wait can only have ended by the answer and not by
      // its limit.
      dom_.scripts().back()->finish(ui::Json(nullptr));
      rt::run_until_idle();
    } else {
      // Checks both sides of the 500 ms limit: still waiting at 499 ms, ended at 500 ms.
      clock_->advance(499ms);
      EXPECT_FALSE(wait.ended());
      clock_->advance(1ms);
    }
    EXPECT_TRUE(wait.ended());
  }
}

TEST_F(UiTasks, MountedElementsCanBeMeasuredFocusedAndScrolled) {
  auto element = ui::create_signal(ui::ElementRef{});
  struct P {
    ui::Signal<ui::ElementRef> element;
    bool operator==(const P&) const = default;
  };
  dom_.mount(ui::component(
      +[](const P& p) {
        // The reference can be had only once the element is on the page, so the mount event passes
        // it out through the signal.
        return div({cls("list"), on_mounted([e = p.element](ui::Event& ev) { e.set(ev.element()); })},
                   "rows");
      },
      P{element}));
  ASSERT_TRUE(element.peek());
  const ui::NodeId list = dom_.get(by_class("list"));
  EXPECT_EQ(element.peek().id(), list);
  // Sets by hand the figures that measure() is expected to give back below.
  dom_.set_metrics(list,
                   {.x = 1, .y = 2, .width = 300, .height = 200, .scroll_top = 40, .scroll_height = 900});
  auto m = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::ElementMetrics>> {
    (void)co_await e.focus();
    // Braced options inside co_await: with g++ 12 this freed strings twice while options held them.
    (void)co_await e.scroll_into_view({.behavior = ui::ScrollBehavior::instant,
                                       .block = ui::ScrollAlign::end,
                                       .inline_ = ui::ScrollAlign::start});
    (void)co_await e.scroll_into_view(ui::ScrollAlign::center);
    co_return co_await e.measure();
  }(element.peek()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->width, 300);
  EXPECT_EQ(m->scroll_top, 40);
  EXPECT_EQ(m->scroll_height, 900);
  EXPECT_EQ(dom_.focused(), list);
  // The second entry comes from the call that names only an alignment: it sets the block axis,
  // while behavior and the inline axis take their defaults, automatic and nearest.
  const std::vector<std::pair<ui::NodeId, ui::ScrollIntoViewOptions>> scrolled{
      {list, {ui::ScrollBehavior::instant, ui::ScrollAlign::end, ui::ScrollAlign::start}},
      {list, {ui::ScrollBehavior::automatic, ui::ScrollAlign::center, ui::ScrollAlign::nearest}}};
  EXPECT_EQ(dom_.scrolled_into_view(), scrolled);

  dom_.mount(div("other"));  // the list is gone
  auto gone = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::ElementMetrics>> {
    co_return co_await e.measure();
  }(element.peek()));
  EXPECT_FALSE(gone);
}

TEST_F(UiTasks, DroppedFilesAreReadOnRequest) {
  auto files = ui::create_signal(std::vector<ui::DroppedFile>{});
  auto target = ui::create_signal(ui::ElementRef{});
  struct P {
    ui::Signal<std::vector<ui::DroppedFile>> files;
    ui::Signal<ui::ElementRef> target;
    bool operator==(const P&) const = default;
  };
  dom_.mount(ui::component(
      +[](const P& p) {
        return div({cls("drop"), on_drop([p](ui::Event& e) {
                      // Returns before prevent_default(), so a drop without files is left to the
                      // page's own handling and the signals keep their values.
                      if (e.files().empty()) return;
                      e.prevent_default();
                      p.files.set(e.files());
                      p.target.set(e.element());
                    })});
      },
      P{files, target}));
  ui::EventData none_dropped;
  EXPECT_FALSE(dom_.fire(dom_.get(by_class("drop")), ui::EventKind::drop, none_dropped).default_prevented);
  ui::EventData d;
  // The last number, 7, is the token under which the content is registered on the next line; 5 is
  // its length in bytes.
  d.files = {{"a.txt", "text/plain", 5, 7}};
  // The length is given because the text holds a zero byte; built from the bare literal, the
  // string would stop at "hi".
  dom_.set_dropped_file(7, std::string("hi\0yo", 5));
  EXPECT_TRUE(dom_.fire(dom_.get(by_class("drop")), ui::EventKind::drop, d).default_prevented);
  ASSERT_EQ(files.peek().size(), 1u);
  // The event brought only a record of the file. Its bytes are fetched here, through the element
  // it was dropped on and the record's token.
  auto bytes =
      rt::block_on_ui([](ui::ElementRef e, std::uint64_t token) -> rt::Task<kestrune::Result<std::string>> {
        co_return co_await e.read_dropped_file(token);
      }(target.peek(), files.peek()[0].token));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("hi\0yo", 5));
}

}  // namespace
