// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// Event data and propagation, as the page reports events and as the
// headless DOM replays them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"

namespace ui = kestrune::ui;
using namespace ui::html;
using ui::by_class;

namespace {

// Each group of page fields gets its own distinct values, so a converter that swapped two of them,
// such as clientX 10.5 and elementX 1.5, would be caught.
TEST(EventData, ThePagesJsonFillsEachKindsFields) {
  const ui::Json page = ui::Json::parse(R"({
    "value": "true", "key": "Enter", "code": "NumpadEnter", "repeat": true,
    "shift": true, "ctrl": false, "alt": true, "meta": false,
    "clientX": 10.5, "clientY": 20, "elementX": 1.5, "elementY": 2, "button": 2, "buttons": 3,
    "deltaX": 0, "deltaY": -40, "deltaZ": 0, "deltaMode": 1,
    "scrollTop": 120, "scrollLeft": 0, "scrollWidth": 300, "scrollHeight": 900, "clientWidth": 300, "clientHeight": 400,
    "files": [{"name": "a.png", "type": "image/png", "size": 12, "token": 4}, "junk"]
  })");
  const ui::EventData d = ui::event_data_from_json(page);
  EXPECT_EQ(d.value, "true");
  EXPECT_EQ(d.key, "Enter");
  EXPECT_EQ(d.code, "NumpadEnter");
  EXPECT_TRUE(d.repeat);
  // The initializer's order is shift, ctrl, alt, meta; the alternating true and false values match
  // the JSON above and expose neighbouring flags that were swapped.
  EXPECT_EQ(d.modifiers, (ui::Modifiers{true, false, true, false}));
  EXPECT_EQ(d.client_x, 10.5);
  EXPECT_EQ(d.element_y, 2);
  EXPECT_EQ(d.button, 2);
  EXPECT_EQ(d.buttons, 3);
  EXPECT_EQ(d.delta_y, -40);
  EXPECT_EQ(d.delta_mode, 1);
  EXPECT_EQ(d.scroll_top, 120);
  EXPECT_EQ(d.scroll_height, 900);
  EXPECT_EQ(d.client_height, 400);
  // The JSON array holds two entries, but the string "junk" is no file object and is dropped,
  // leaving one. The size must hold before files[0] is read.
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0], (ui::DroppedFile{"a.png", "image/png", 12, 4}));
}

TEST(EventData, DesignatedInitializersNeedNoOtherField) {
  // The ui tests build with -Werror=missing-field-initializers: this compiles only without the warning.
  const ui::EventData key{.key = "Escape", .modifiers = {.ctrl = true}};
  const ui::EventData drop{.files = {{.name = "a.png", .size = 3}}};
  EXPECT_EQ(key.code, "");
  EXPECT_TRUE(key.modifiers.ctrl);
  EXPECT_EQ(drop.files[0].content_type, "");
  const ui::ElementMetrics m{.width = 3};
  const ui::ScrollIntoViewOptions o{.block = ui::ScrollAlign::end};
  EXPECT_EQ(m.height, 0);
  EXPECT_EQ(o.behavior, ui::ScrollBehavior::automatic);
}

// Wrong types must neither throw nor be converted: the number 5 does not become the key "5", the
// text "x" leaves the coordinate at 0, and an object in place of the file array gives no files.
TEST(EventData, MissingOrMistypedFieldsStayEmpty) {
  const ui::EventData d =
      ui::event_data_from_json(ui::Json::parse(R"({"key": 5, "clientX": "x", "files": {}})"));
  EXPECT_EQ(d.key, "");
  EXPECT_EQ(d.client_x, 0);
  EXPECT_TRUE(d.files.empty());
  // A root that is not an object at all gives an event with empty fields as well.
  EXPECT_EQ(ui::event_data_from_json(ui::Json("not an object")).value, "");
}

TEST(EventNames, EveryKindRoundTripsItsDomName) {
  // The walk runs over the enum's numeric values from 0 through mounted, so a kind numbered after
  // mounted would not be tested until this bound moves.
  for (int k = 0; k <= static_cast<int>(ui::EventKind::mounted); ++k) {
    const auto kind = static_cast<ui::EventKind>(k);
    if (kind == ui::EventKind::other) continue;  // it has the name of each event it stands for
    EXPECT_EQ(ui::event_kind(ui::event_name(kind)), kind);
  }
  // Unknown and empty names give no kind at all, rather than falling back to EventKind::other.
  EXPECT_FALSE(ui::event_kind("paste"));
  EXPECT_FALSE(ui::event_kind(""));
}

// Listeners on three nested elements record what they saw.
class Propagation : public ::testing::Test {
 protected:
  // Mounts outer, middle and inner with listeners that write to one shared log, so the order of
  // its entries is the order in which the listeners ran.
  void SetUp() override {
    auto log = &log_;
    auto record = [log](std::string who, bool stop, bool prevent) {
      return [log, who, stop, prevent](ui::Event& e) {
        // An entry is "who:event", followed by the key if there is one and by the x coordinate if
        // it is not zero: a click at 42 on the button logs "inner:click:42".
        std::string entry = who + ":" + std::string(ui::event_name(e.kind()));
        if (!e.key().empty()) entry += ":" + e.key();
        if (e.client_x() != 0) entry += ":" + std::to_string(static_cast<int>(e.client_x()));
        log->push_back(entry);
        // Stopping depends on the key, so the same middle listener lets "a" through to outer and
        // holds "Escape".
        if (stop && e.key() == "Escape") e.stop_propagation();
        if (prevent) e.prevent_default();
      };
    };
    // The gaps matter: middle has no click listener, inner has none for contextmenu, and none of
    // the three listens for wheel. The tests below rely on events passing through or finding
    // nobody.
    dom_.mount(div(
        {cls("outer"), on_click(record("outer", false, false)), on_keydown(record("outer", false, false)),
         on_mouseenter(record("outer", false, false))},
        div({cls("middle"), on_keydown(record("middle", true, false)),
             on_contextmenu(record("middle", false, true))},
            button({cls("inner"), on_click(record("inner", false, false)),
                    on_keydown(record("inner", false, false)), on_mouseenter(record("inner", false, false))},
                   "x"))));
  }
  ui::HeadlessDom dom_;
  std::vector<std::string> log_;
};

// The click skips middle, which does not listen for it, and still reaches outer with its
// coordinate. "a" visits all three elements, while "Escape" ends at middle, so no
// "outer:keydown:Escape" follows.
TEST_F(Propagation, EventsBubbleOutwardsUntilAListenerStopsThem) {
  ui::EventData at;
  at.client_x = 42;
  dom_.fire(dom_.get(by_class("inner")), ui::EventKind::click, at);
  dom_.key_down(dom_.get(by_class("inner")), "a");
  dom_.key_down(dom_.get(by_class("inner")), "Escape");
  EXPECT_EQ(log_, (std::vector<std::string>{"inner:click:42", "outer:click:42", "inner:keydown:a",
                                            "middle:keydown:a", "outer:keydown:a", "inner:keydown:Escape",
                                            "middle:keydown:Escape"}));
}

// Outer listens for mouseenter too, so its absence from the log shows that the event did not
// bubble, not that nobody was there to hear it.
TEST_F(Propagation, NonBubblingEventsReachOnlyTheirTarget) {
  dom_.fire(dom_.get(by_class("inner")), ui::EventKind::mouseenter);
  EXPECT_EQ(log_, (std::vector<std::string>{"inner:mouseenter"}));
}

// The contextmenu is fired at inner, which has no listener for it; middle prevents it on the way
// out, and the result still tells the caller. The wheel event meets no listener and so reports
// itself as unhandled.
TEST_F(Propagation, PreventDefaultIsReportedEvenFromAnAncestor) {
  EXPECT_TRUE(dom_.fire(dom_.get(by_class("inner")), ui::EventKind::contextmenu).default_prevented);
  EXPECT_FALSE(dom_.click(dom_.get(by_class("inner"))).default_prevented);
  EXPECT_FALSE(dom_.fire(dom_.get(by_class("inner")), ui::EventKind::wheel).handled);
}

// The click handler captures the label's text while rendering, so a handler left over from the
// first render would push "a". Seeing "b" proves that the new closure is in use.
TEST_F(Propagation, TheNewestHandlerOfAnElementRunsWithoutNewListenEdits) {
  auto label = ui::create_signal(std::string("a"));
  std::vector<std::string> seen;
  struct P {
    ui::Signal<std::string> label;
    std::vector<std::string>* seen;
    bool operator==(const P&) const = default;
  };
  dom_.mount(ui::component(
      +[](const P& p) {
        return button({cls("b"), on_click([p, l = p.label.get()](ui::Event&) { p.seen->push_back(l); })},
                      "b");
      },
      P{label, &seen}));
  label.set("b");
  // The count is cleared after the change but before settle applies it, so it covers exactly the
  // new render. Zero edits means the swapped handler cost the page nothing.
  dom_.reset_edit_count();
  dom_.settle();
  EXPECT_EQ(dom_.edit_count(), 0u);
  dom_.click(dom_.get(by_class("b")));
  EXPECT_EQ(seen, (std::vector<std::string>{"b"}));
}

// Which listeners the page waits for: frequent and uncancellable kinds are
// only reported unless the listener asks to decide.
TEST(ListenerWaits, FrequentAndUncancellableKindsAreReportedOnly) {
  ui::HeadlessDom dom;
  auto noop = [](ui::Event&) {};
  // All the listeners are plain ones, without the deciding or passive wrapper, so the table below
  // pins the default for each kind.
  dom.mount(div({cls("t"), on_click(noop), on_keydown(noop), on_contextmenu(noop), on_dragover(noop),
                 on_drop(noop), on_mousemove(noop), on_wheel(noop), on_scroll(noop), on_input(noop),
                 on_mouseenter(noop), on_focus(noop)}));
  const ui::NodeId t = dom.get(by_class("t"));
  const std::pair<ui::EventKind, bool> cases[] = {
      {ui::EventKind::click, true},       {ui::EventKind::keydown, true}, {ui::EventKind::contextmenu, true},
      {ui::EventKind::dragover, true},    {ui::EventKind::drop, true},    {ui::EventKind::mousemove, false},
      {ui::EventKind::wheel, false},      {ui::EventKind::scroll, false}, {ui::EventKind::input, false},
      {ui::EventKind::mouseenter, false}, {ui::EventKind::focus, false},
  };
  for (auto [kind, waits] : cases) {
    // Listening is checked apart from waiting: without it, a kind whose listener was never
    // registered would pass as one that is merely not waited for.
    EXPECT_TRUE(dom.listens(t, kind)) << ui::event_name(kind);
    EXPECT_EQ(dom.waits_for(t, kind), waits) << ui::event_name(kind);
  }
}

// A key waits when any listener on its way decides on it: an element that
// names its keys decides on those and on shortcuts, a passive one on none.
TEST(ListenerWaits, AKeyWaitsOnlyForTheListenersOnItsWayThatDecideOnIt) {
  ui::HeadlessDom dom;
  auto noop = [](ui::Event&) {};
  dom.mount(div({cls("page"), passive(on_keydown(noop))},
                div({cls("named"), on_keydown(noop), decided_keys("Enter Escape")},
                    input({cls("field"), passive(on_keydown(noop))})),
                div({cls("every"), on_keydown(noop)})));
  struct Case {
    const char* target;
    const char* key;
    ui::Modifiers modifiers;
    bool waits;
  };
  // "a" on field finds two passive listeners and a middle one that names other keys, so nothing
  // waits; "Enter" is named there, and ctrl makes "a" a shortcut. "Enter" on page itself never
  // meets the named element. The element "every" names no keys, so even a plain "a" waits.
  const Case cases[] = {
      {"field", "a", {}, false},     {"field", "Enter", {}, true}, {"field", "a", {.ctrl = true}, true},
      {"named", "Escape", {}, true}, {"page", "Enter", {}, false}, {"every", "a", {}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dom.key_down(dom.get(by_class(c.target)), c.key, c.modifiers).waited, c.waits)
        << c.target << " " << c.key;
}

// A key listener whose element names the keys it reports hears, of the keys
// the page does not wait on, those alone: a passive one the named keys, one
// that decides on some keys those and the shortcuts it waits on. Another
// listener on the key's way hears them all, and what is typed still reports
// its input.
TEST(ListenerWaits, AListenerHearsOfTheKeysItDoesNotWaitOnOnlyThoseItsElementReports) {
  ui::HeadlessDom dom;
  std::vector<std::string> passive_heard, deciding_heard, page_heard, typed;
  // Builds a listener that appends to the given list by reference and marks a held ctrl, so that
  // the shortcut "v+ctrl" can be told from a typed "v".
  auto heard = [](std::vector<std::string>& into) {
    return
        [&into](ui::Event& e) { into.push_back(std::string(e.key()) + (e.modifiers().ctrl ? "+ctrl" : "")); };
  };
  dom.mount(
      div({cls("page"), on_keydown(heard(page_heard))},
          input({cls("search"), reported_keys("Enter Escape"), passive(on_keydown(heard(passive_heard))),
                 on_input([&](ui::Event& e) { typed.push_back(std::string(e.value())); })}),
          div({cls("composer"), decided_keys("Enter"), reported_keys("Enter"),
               on_keydown(heard(deciding_heard))})));
  const ui::NodeId search = dom.get(by_class("search")), composer = dom.get(by_class("composer"));
  // Search waits on none of these keys, as its listener is passive, so its named keys alone decide
  // what it hears: "Enter" and "Escape", but not "a", "b" or "ArrowUp".
  for (const char* key : {"a", "Enter", "b", "Escape", "ArrowUp"}) dom.key_down(search, key);
  dom.input(search, "ab");
  for (const char* key : {"a", "Enter", "Escape"}) dom.key_down(composer, key);
  // "v" is not among the composer's reported keys, yet it is heard: with ctrl it is a shortcut,
  // which the deciding listener waits on.
  dom.key_down(composer, "v", {.ctrl = true});
  EXPECT_EQ(passive_heard, (std::vector<std::string>{"Enter", "Escape"}));
  EXPECT_EQ(deciding_heard, (std::vector<std::string>{"Enter", "v+ctrl"}));
  // Nine is the five keys on search, the three on composer and the shortcut; the input event is no
  // keydown and adds nothing.
  EXPECT_EQ(page_heard.size(), 9u) << "a listener with no keys named hears every key";
  EXPECT_EQ(typed, std::vector<std::string>{"ab"});
}

TEST(ListenerWaits, OnlyAListenerThePageWaitsForCanPreventOrStop) {
  ui::HeadlessDom dom;
  int outer = 0;
  // The same listener serves both kinds below. It is wrapped in deciding for wheel and left plain
  // for mousemove, so the different outcomes come from the wait and not from the handler.
  auto decide = [](ui::Event& e) {
    e.prevent_default();
    e.stop_propagation();
  };
  dom.mount(
      div({cls("outer"), on_wheel([&](ui::Event&) { ++outer; }), on_mousemove([&](ui::Event&) { ++outer; })},
          div({cls("deciding"), deciding(on_wheel(decide)), on_mousemove(decide)})));
  const ui::NodeId inner = dom.get(by_class("deciding"));
  EXPECT_TRUE(dom.waits_for(inner, ui::EventKind::wheel));
  EXPECT_TRUE(dom.fire(inner, ui::EventKind::wheel).default_prevented);
  // The wheel listener stopped the event before it reached outer, whose counter is therefore still
  // 0. The mousemove afterwards does reach outer, in spite of the same call, and raises it to 1.
  EXPECT_EQ(outer, 0);
  // The page went on without this listener: its decision cannot hold the event.
  EXPECT_FALSE(dom.fire(inner, ui::EventKind::mousemove).default_prevented);
  EXPECT_EQ(outer, 1);
}

// A drag sends a mousemove every frame, and the row under the pointer is
// rendered anew as the drop mark moves: a listener that decides on an event
// the page does not wait for is named once, not once per frame; a decision
// brought along from a deciding child is no fault of the ancestor's.
TEST(ListenerWaits, AListenerDecidingTooLateIsNamedOncePerListenerNotPerFrame) {
  // The capture must exist before the first event is fired, since the test counts the warnings
  // logged from then on.
  kestrune::testing::LogCapture log("warn");
  ui::HeadlessDom dom;
  auto mark = ui::create_signal(0);
  struct P {
    ui::Signal<int> mark;
    bool operator==(const P&) const = default;
  };
  dom.mount(div({cls("list"), on_mousemove([](ui::Event&) {})},
                ui::component(
                    +[](const P& p) {
                      return div({cls("row"), attr("data-mark", std::to_string(p.mark.get())),
                                  on_mousemove([mark = p.mark](ui::Event& e) {
                                    // Stopping comes too late, because mousemove is not waited for
                                    // by default. Raising the mark then changes data-mark, so the
                                    // row gets a new listener closure for the next frame; the
                                    // warning must be tied to something that outlives the closure.
                                    e.stop_propagation();
                                    mark.set(mark.peek() + 1);
                                  })});
                    },
                    P{mark}),
                div({cls("grip"), on_mousemove([](ui::Event& e) { e.prevent_default(); })}),
                div({cls("deciding"), deciding(on_mousemove([](ui::Event& e) { e.prevent_default(); }))})));
  const std::string warning = "listener prevented the default or stopped propagation";
  for (int frame = 0; frame < 30; ++frame) (void)dom.fire(dom.get(by_class("row")), ui::EventKind::mousemove);
  EXPECT_EQ(mark.peek(), 30) << "the row was rendered anew every frame";
  EXPECT_EQ(log.count(warning), 1u);
  // Grip differs from row in both element and call, preventing the default where row stops
  // propagation. Its five frames add one warning, from 1 to 2.
  for (int frame = 0; frame < 5; ++frame) (void)dom.fire(dom.get(by_class("grip")), ui::EventKind::mousemove);
  EXPECT_EQ(log.count(warning), 2u) << "another listener is another cause";
  // The deciding child prevents the default in time, and the event then bubbles to the list's
  // plain listener already prevented. That listener must not be blamed, so the count stays at 2.
  for (int frame = 0; frame < 5; ++frame)
    (void)dom.fire(dom.get(by_class("deciding")), ui::EventKind::mousemove);
  EXPECT_EQ(log.count(warning), 2u) << "the list's own listener decided nothing";
}

// The component switches its mousemove listener between plain and deciding as the signal changes.
// The passive click listener shows the opposite override: a kind that is waited for by default is
// not.
TEST(ListenerWaits, AChangedWaitIsAnnouncedAgainAndAnEqualOneIsNot) {
  ui::HeadlessDom dom;
  auto wait = ui::create_signal(false);
  struct P {
    ui::Signal<bool> wait;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        auto h = [](ui::Event&) {};
        return div(
            {cls("t"), p.wait.get() ? deciding(on_mousemove(h)) : on_mousemove(h), passive(on_click(h))});
      },
      P{wait}));
  const ui::NodeId t = dom.get(by_class("t"));
  EXPECT_FALSE(dom.waits_for(t, ui::EventKind::mousemove));
  EXPECT_FALSE(dom.waits_for(t, ui::EventKind::click));
  wait.set(true);
  dom.reset_edit_count();
  dom.settle();
  // The one edit announces the mousemove listener with its new wait; the click listener, whose
  // wait is the same as before, sends nothing.
  EXPECT_EQ(dom.edit_count(), 1u);
  EXPECT_TRUE(dom.waits_for(t, ui::EventKind::mousemove));
  // Setting the value it already has must leave the page alone, so the count stays at 0 after
  // settling.
  wait.set(true);
  dom.reset_edit_count();
  dom.settle();
  EXPECT_EQ(dom.edit_count(), 0u);
}

// The list is absent at first and appears when the signal turns true. Its element, attributes,
// listener, texts and raw inner HTML must all travel inside a single create_tree edit.
TEST(Edits, ANewSubtreeGoesToThePageAsOneNestedEdit) {
  ui::HeadlessDom dom;
  auto shown = ui::create_signal(false);
  struct P {
    ui::Signal<bool> shown;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        return div(
            {cls("host")}, when(p.shown.get(), [] {
              return ul({cls("l"), on_click([](ui::Event&) {})}, li("a"), li({inner_html("<b>x</b>")}));
            }));
      },
      P{shown}));
  shown.set(true);
  dom.reset_edit_count();
  dom.settle();
  EXPECT_EQ(dom.edit_count(), 3u);  // the subtree, its placement, the placeholder's removal
  const ui::Edit& tree = dom.last_batch().at(0);
  ASSERT_EQ(tree.op, ui::EditOp::create_tree);
  // The node's number is taken from the edit itself, so the expectation does not depend on how
  // many nodes were created before. In the nested form ["click",1] carries the wait flag, and the
  // second li has no children but its raw HTML as an extra last entry.
  EXPECT_EQ(
      ui::edits_to_json({tree}),
      "[[12," + std::to_string(tree.node) +
          R"(,[["ul",0,["class","l"],["click",1],[["li",0,[],[],["a"]],["li",0,[],[],[],"<b>x</b>"]]]]]])");
  // The resulting DOM is checked as well, to show that the nested edit builds the same elements it
  // describes.
  EXPECT_EQ(dom.html(dom.get(by_class("host"))),
            R"(<div class="host"><ul class="l"><li>a</li><li><b>x</b></li></ul></div>)");
}

// The page reads the batch as JSON: texts from outside (control characters,
// quotes, broken UTF-8) arrive as valid JSON with the same values, and a
// subtree the page could not number as the renderer did goes edit by edit.
TEST(Edits, TheBatchTextReadsBackAsTheEdits) {
  using ui::EditOp;
  // The tree's edit names node 20, but its first step creates 21 and later puts 20 inside it.
  // Numbering in document order would swap the two, so the steps are expected as three separate
  // edits.
  const ui::Edit out_of_order{EditOp::create_tree,
                              20,
                              0,
                              {},
                              {},
                              false,
                              {{EditOp::create_element, 21, 0, "b", {}},
                               {EditOp::create_element, 20, 0, "a", {}},
                               {EditOp::append_child, 21, 20}}};
  // The tree creates node 30 and then removes node 9, which is no part of it. A nested element has
  // no place for such a step, so both are expected as plain edits.
  const ui::Edit foreign_edit{EditOp::create_tree,
                              30,
                              0,
                              {},
                              {},
                              false,
                              {{EditOp::create_element, 30, 0, "p", {}}, {EditOp::remove, 9}}};
  // In the text case the bytes ff and c3 are each broken on their own and become one replacement
  // character apiece, while the valid two-byte and four-byte sequences survive. The large id is 1
  // shifted by 40, 1099511627776, and must appear in full.
  const struct {
    const char* what;
    ui::EditBatch batch;
    const char* expected;
  } cases[] = {
      {"texts escaped and repaired",
       {{EditOp::set_text, 7, 0, {}, "q\"b\\c\n\x01\x7f \xff\xc3 \xc3\xa9 \xf0\x9f\x98\x80"},
        {EditOp::set_attribute, 8, 3, "data-x", "\t"}},
       R"([[4,7,"q\"b\\c\n\u0001\u007f \ufffd\ufffd \u00e9 \ud83d\ude00"],[2,8,"data-x","\t",3]])"},
      {"node ids beyond 32 bits", {{EditOp::insert_after, 1ull << 40, 5}}, R"([[8,1099511627776,5]])"},
      {"a subtree out of document order", {out_of_order}, R"([[0,21,"b",0],[0,20,"a",0],[6,21,20]])"},
      {"a subtree with an edit that builds nothing", {foreign_edit}, R"([[0,30,"p",0],[9,9]])"},
      {"an empty batch", {}, "[]"},
  };
  for (const auto& c : cases) {
    const std::string text = ui::edits_to_json(c.batch);
    // The last argument turns exceptions off: invalid text yields a discarded value, which the
    // next assertion reports together with the case's name and the text.
    const auto read = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << c.what << ": " << text;
    // Parsed values are compared rather than strings, so the writer is free to choose between an
    // escape and the raw character as long as both read back the same.
    EXPECT_EQ(read, nlohmann::json::parse(c.expected)) << c.what << ": " << text;
  }
}

// The edit's last field becomes 1 or 0 at the end of a listen entry; an unlisten entry has no such
// flag and ends with the event's name.
TEST(Edits, TheListenEditTellsThePageWhetherToWait) {
  const ui::EditBatch batch{{ui::EditOp::listen, 5, 0, "click", {}, true},
                            {ui::EditOp::listen, 5, 0, "scroll", {}, false},
                            {ui::EditOp::unlisten, 5, 0, "scroll", {}}};
  EXPECT_EQ(ui::edits_to_json(batch), R"([[10,5,"click",1],[10,5,"scroll",0],[11,5,"scroll"]])");
}

}  // namespace
