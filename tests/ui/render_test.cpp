// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// Components, hooks and the diff, on the headless DOM.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/asan.hpp"
#if defined(KESTRUNE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page_listeners.hpp"

namespace ui = kestrune::ui;
using namespace ui::html;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

namespace {

// --- a keyed list whose rows keep local state ---------------------------------

struct RowProps {
  std::string id;
  std::string label;
  bool operator==(const RowProps&) const = default;
};

// Counts every call of Row, including those from tests that do not use the fixture, so a test that
// checks it must start from a known value. SetUp sets it to zero before the mount.
int g_row_renders = 0;

// The click count lives in a signal that belongs to this mounted row, not in the props, so it
// shows whether the diff kept or rebuilt the row. Rendering reads it with get(), which subscribes
// the row; the click handler uses peek(), since it only needs the current number. A fresh row with
// label "A" has the text "A0".
ui::Element Row(const RowProps& p) {
  ++g_row_renders;
  auto clicks = ui::use_signal([] { return 0; });
  return li(
      {cls("row"), attr("data-id", p.id), on_click([clicks](ui::Event&) { clicks.set(clicks.peek() + 1); })},
      span({cls("label")}, p.label), span({cls("clicks")}, std::to_string(clicks.get())));
}

// List takes no props, so it reaches its data through this pointer. It must point at a live signal
// whenever List renders.
ui::Signal<std::vector<RowProps>>* g_rows = nullptr;

// Reading the signal with get() makes List render again on each change of the rows. The rows carry
// keys while the head and foot spans do not, so a diff has to put moved and new rows between two
// fixed siblings rather than at the end of the parent.
ui::Element List() {
  std::vector<ui::Element> rows;
  for (const RowProps& r : g_rows->get()) rows.push_back(ui::component(Row, r).with_key(r.id));
  return ul({cls("list")}, span({cls("head")}, "rows"), std::move(rows), span({cls("foot")}, "end"));
}

class KeyedList : public ::testing::Test {
 protected:
  // The order matters: mount() renders List at once, so g_rows must already point at the filled
  // signal. The counter is cleared first, so after SetUp it holds exactly the three renders of
  // rows a, b and c.
  void SetUp() override {
    g_row_renders = 0;
    rows_ = ui::create_signal(std::vector<RowProps>{{"a", "A"}, {"b", "B"}, {"c", "C"}});
    g_rows = &rows_;
    dom_.mount(ui::component(List));
  }
  void TearDown() override { g_rows = nullptr; }

  // "id:clicks" per row in page order, with the fixed siblings around them.
  std::string layout() {
    // The clicks are looked up inside the row n, not in the whole page, so each id is paired with
    // its own count. Three rows with a clicked once and c twice give "rows a:1 b:0 c:2 end".
    std::string out;
    for (ui::NodeId n : dom_.child_elements(dom_.get(by_class("list")))) {
      if (!out.empty()) out += " ";
      if (dom_.has_class(n, "row"))
        out += *dom_.attr(n, "data-id") + ":" + dom_.text(dom_.get(by_class("clicks"), n));
      else
        out += dom_.text(n);
    }
    return out;
  }
  void click_row(const std::string& id) { dom_.click(dom_.get(ui::by_attr("data-id", id))); }

  ui::HeadlessDom dom_;
  ui::Signal<std::vector<RowProps>> rows_;
};

// Someone else's words in an element of their own lose their control
// characters: the element's own text and title, not its other attributes
// nor what its child elements show.
TEST(OutsideText, TheElementsOwnTextAndTitleDropControlCharacters) {
  ui::HeadlessDom dom;
  // A hex escape takes in as many hex digits as follow it, so each one here is followed by a
  // character that is not a hex digit, or by the end of the string. Writing a letter from a to f
  // after one would change the tested character.
  dom.mount(div(
      div({cls("plain")}, "a\x1b[1mb"),
      span({cls("name"), outside_text(attr("dir", "auto")), title("t\x07i\ntle"), attr("data-raw", "r\x1b")},
           "x\x1by", fragment("\x7f!", text("\n?")), em({cls("inner")}, "e\x1b"))));
  const ui::NodeId name = dom.get(by_class("name"));
  EXPECT_EQ(dom.text(dom.get(by_class("plain"))), "a\x1b[1mb") << "unmarked text is the screen's own";
  // Traced piece by piece: the escape between x and y is dropped, the delete character before "!"
  // is dropped, and the newline before "?" becomes a space. Text given through a fragment or
  // text() counts as the element's own, while the inner em keeps its escape character.
  EXPECT_EQ(dom.text(name), "xy! ?e\x1b");
  // The bell character vanishes and the newline turns into a space, so "t", bell, "i", newline,
  // "tle" comes out as "ti tle".
  EXPECT_EQ(dom.attr(name, "title"), "ti tle");
  EXPECT_EQ(dom.attr(name, "dir"), "auto");
  EXPECT_EQ(dom.attr(name, "data-raw"), "r\x1b");
}

TEST_F(KeyedList, StateFollowsKeysThroughReorderInsertAndRemove) {
  click_row("a");
  click_row("c");
  click_row("c");
  // No settle() stands between the clicks and this check, so the test relies on click() to bring
  // the page up to date. It is an ASSERT because every later expectation builds on these counts.
  ASSERT_EQ(layout(), "rows a:1 b:0 c:2 end");

  struct Step {
    const char* name;
    std::vector<RowProps> rows;
    const char* expected;
  };
  // Each step starts from the page the step before it left, so their order is part of the test.
  // Row a carries its 1 through five lists, until "empty" unmounts it; the same key then comes
  // back with 0, because state ends with the mounted row and is not remembered by key.
  const Step steps[] = {
      {"reverse", {{"c", "C"}, {"b", "B"}, {"a", "A"}}, "rows c:2 b:0 a:1 end"},
      {"insert in the middle", {{"c", "C"}, {"x", "X"}, {"b", "B"}, {"a", "A"}}, "rows c:2 x:0 b:0 a:1 end"},
      {"remove the first", {{"x", "X"}, {"b", "B"}, {"a", "A"}}, "rows x:0 b:0 a:1 end"},
      {"move last to front", {{"a", "A"}, {"x", "X"}, {"b", "B"}}, "rows a:1 x:0 b:0 end"},
      {"empty", {}, "rows end"},
      {"a returns fresh", {{"a", "A"}}, "rows a:0 end"},
  };
  for (const Step& s : steps) {
    rows_.set(s.rows);
    dom_.settle();
    EXPECT_EQ(layout(), s.expected) << s.name;
  }
}

TEST_F(KeyedList, ReorderMovesOnlyWhatLeftItsPlace) {
  rows_.set({{"b", "B"}, {"c", "C"}, {"a", "A"}});
  // The counter is cleared after set() and just before settle(), so it covers the edits of this
  // one diff and nothing from the mount or an earlier step.
  dom_.reset_edit_count();
  dom_.settle();
  // One move (a to the end), nothing recreated.
  EXPECT_EQ(layout(), "rows b:0 c:0 a:0 end");
  rows_.set({{"a", "A"}, {"b", "B"}, {"c", "C"}});
  dom_.reset_edit_count();
  dom_.settle();
  // Going from b c a back to a b c can be done by putting a in front of b, which is one edit.
  // Keeping a in place would take two moves, b and c, so a count of 1 shows that the diff leaves
  // the longest run already in order alone.
  EXPECT_EQ(dom_.edit_count(), 1u);
  EXPECT_EQ(dom_.last_batch()[0].op, ui::EditOp::insert_before);
}

TEST_F(KeyedList, EqualPropsSkipTheRowRender) {
  // One render for each of the three rows, all from the mount in SetUp.
  EXPECT_EQ(g_row_renders, 3);
  // The new vector holds fresh copies of all three rows, so the skip has to come from comparing
  // RowProps by value. Rows a and c compare equal to their old props; b differs in its label.
  rows_.set({{"a", "A"}, {"b", "B!"}, {"c", "C"}});
  dom_.reset_edit_count();
  dom_.settle();
  EXPECT_EQ(g_row_renders, 4);  // only b
  EXPECT_EQ(dom_.edit_count(), 1u);
  // Only the text of the label changed, so the existing text node is rewritten and no element is
  // made or moved. The row's full text is then the label "B!" followed by the count "0".
  EXPECT_EQ(dom_.last_batch()[0].op, ui::EditOp::set_text);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_attr("data-id", "b"))), "B!0");
}

TEST_F(KeyedList, DuplicateKeysStillRenderEveryRow) {
  rows_.set({{"a", "A"}, {"a", "A2"}, {"b", "B"}});
  dom_.settle();
  EXPECT_EQ(dom_.find_all(by_class("row")).size(), 3u);
  // Going from two rows with key a to none checks that both are taken off the page, not just the
  // one a lookup by key would find.
  rows_.set({{"b", "B"}});
  dom_.settle();
  EXPECT_EQ(layout(), "rows b:0 end");
}

TEST_F(KeyedList, DuplicateKeysFollowedByReordersShowEveryRowOnce) {
  struct Step {
    std::vector<RowProps> rows;
    const char* expected;
  };
  // The steps run on one page, so each list is diffed against the one before it. Duplicates appear
  // side by side, shrink to one, come back with another row between them, and change to a
  // different key. Nothing is clicked, so every count stays 0 and only order and number of rows
  // are tested.
  const Step steps[] = {
      {{{"a", "A"}, {"a", "A"}, {"b", "B"}}, "rows a:0 a:0 b:0 end"},
      {{{"b", "B"}, {"a", "A"}}, "rows b:0 a:0 end"},
      {{{"a", "A"}, {"b", "B"}, {"a", "A"}}, "rows a:0 b:0 a:0 end"},
      {{{"b", "B"}, {"b", "B"}}, "rows b:0 b:0 end"},
      {{{"a", "A"}}, "rows a:0 end"},
  };
  for (const Step& s : steps) {
    rows_.set(s.rows);
    dom_.settle();
    EXPECT_EQ(layout(), s.expected);
  }
}

// Ids drawn from a small pool with replacement, so lists hold duplicate keys.
std::vector<std::string> random_ids(std::mt19937& random, std::size_t pool, std::size_t max_length) {
  // The + 1 makes the full length possible: with max_length 12 the result holds 0 to 12 ids. A
  // list longer than the pool is certain to repeat a key.
  std::vector<std::string> ids(random() % (max_length + 1));
  // Ids are single letters counted up from 'a', so a pool of 5 gives a to e. The pool must not be
  // zero, as it is the divisor, and must be at most 26 to stay within the letters.
  for (auto& id : ids) id = std::string(1, static_cast<char>('a' + random() % pool));
  return ids;
}

TEST_F(KeyedList, RandomEditsKeepThePageInTheListsOrder) {
  // The fixed seed makes a failing step come up again on the next run with the same standard
  // library.
  std::mt19937 random(7);
  std::vector<std::string> pool;
  for (char c = 'a'; c <= 'p'; ++c) pool.emplace_back(1, c);
  for (int step = 0; step < 600; ++step) {
    std::vector<std::string> ids = pool;
    std::shuffle(ids.begin(), ids.end(), random);
    // Cutting the shuffled pool gives between 0 and 16 distinct ids in random order, so the empty
    // list and the full list both occur.
    ids.resize(random() % (pool.size() + 1));
    // Odd steps replace the distinct ids with a list that may repeat some. As the two kinds
    // alternate, and a to e belong to both pools, the diff goes from unique keys to duplicates and
    // back while some rows stay.
    if (step % 2 == 1) ids = random_ids(random, 5, 12);
    std::vector<RowProps> rows;
    std::string expected;
    for (const auto& id : ids) {
      rows.push_back({id, id});
      expected += id;
    }
    rows_.set(rows);
    dom_.settle();
    // The head and foot spans have no "row" class and are written as bars, so the rows b and a
    // must read "|ba|". A row placed before the head or after the foot would show up outside the
    // bars.
    std::string order;
    for (ui::NodeId n : dom_.child_elements(dom_.get(by_class("list"))))
      order += dom_.has_class(n, "row") ? *dom_.attr(n, "data-id") : "|";
    // An ASSERT stops at the first wrong step, since the following steps would start from a page
    // that is already wrong.
    ASSERT_EQ(order, "|" + expected + "|") << "step " << step;
  }
}

// A keyed item made of several nodes, like a message row with its day divider.
struct EntryProps {
  std::string id;
  bool divider = false;
  bool operator==(const EntryProps&) const = default;
};

// An item is one element without the divider and two with it, with no wrapper around them. The
// diff therefore cannot treat a keyed item as a single node when it places or removes it.
ui::Element Entry(const EntryProps& p) {
  return fragment(when(p.divider, [&] { return div({cls("divider")}, "day " + p.id); }),
                  div({cls("entry")}, p.id));
}

TEST(Structure, KeyedItemsOfSeveralNodesMoveWhole) {
  ui::HeadlessDom dom;
  auto entries = ui::create_signal(std::vector<EntryProps>{});
  // The component is a lambda turned into a plain function pointer by the leading +, so it cannot
  // capture the test's locals. The signal travels in the props instead, which need an equality
  // operator like other props; the same pattern returns in the tests below.
  struct P {
    ui::Signal<std::vector<EntryProps>> entries;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        std::vector<ui::Element> items;
        for (const auto& e : p.entries.get()) items.push_back(ui::component(Entry, e).with_key(e.id));
        return div({cls("list")}, span("top"), std::move(items), span("bottom"));
      },
      P{entries}));
  // The id is looked up once and used for all steps, as only the children of this div change
  // between renders.
  const ui::NodeId list = dom.get(by_class("list"));
  auto shown = [&] {
    std::string out;
    for (ui::NodeId n : dom.child_elements(list)) out += (out.empty() ? "" : "|") + dom.text(n);
    return out;
  };
  std::mt19937 random(11);
  const std::vector<std::string> pool{"1", "2", "3", "4", "5", "6", "7", "8"};
  for (int step = 0; step < 400; ++step) {
    std::vector<std::string> ids = pool;
    std::shuffle(ids.begin(), ids.end(), random);
    ids.resize(random() % (pool.size() + 1));
    if (step % 2 == 1) ids = random_ids(random, 4, 8);
    std::vector<EntryProps> next;
    std::string expected = "top";
    for (const auto& id : ids) {
      const bool divider = random() % 2 == 0;
      next.push_back({id, divider});
      // For the ids 3 and 1, with a divider on 3 alone, the expected text grows to "top|day
      // 3|3|1", and the check adds "|bottom". A divider that ended up apart from its entry would
      // break this sequence.
      expected += (divider ? "|day " + id : std::string()) + "|" + id;
    }
    entries.set(next);
    dom.settle();
    ASSERT_EQ(shown(), expected + "|bottom") << "step " << step;
  }
}

// --- structure: fragments, conditionals, keys, raw markup -----------------------

ui::Signal<int>* g_mode = nullptr;

// The modes cover one element, two sibling nodes, no node at all, raw markup, and an element with
// mixed children. g_mode must be set before the first render, because the switch reads it at once.
ui::Element Shapes() {
  switch (g_mode->get()) {
    case 0:
      return div({cls("box")}, "zero");
    case 1:
      return fragment(span("one"), span("two"));
    case 2:
      return none();
    case 3:
      return div({cls("box"), inner_html("<b>bold</b>")});
    default:
      return div({cls("box")}, p("para"), "tail");
  }
}

TEST(Structure, ChangesOfShapeRenderTheNewShapeInPlace) {
  ui::HeadlessDom dom;
  auto mode = ui::create_signal(0);
  g_mode = &mode;
  dom.mount(div({cls("outer")}, span("before"), ui::component(Shapes), span("after")));
  const ui::NodeId outer = dom.get(by_class("outer"));
  // The page starts in mode 0 and each case changes the shape the previous one left. From 3 to 4
  // the div keeps its tag and class while raw markup gives way to real children, so the old markup
  // must be gone; going from 2 to 3 has to find the right place between the siblings when no old
  // node marks it.
  const std::pair<int, const char*> cases[] = {
      {1, "<span>before</span><span>one</span><span>two</span><span>after</span>"},
      {2, "<span>before</span><span>after</span>"},
      {3, "<span>before</span><div class=\"box\"><b>bold</b></div><span>after</span>"},
      {4, "<span>before</span><div class=\"box\"><p>para</p>tail</div><span>after</span>"},
      {0, "<span>before</span><div class=\"box\">zero</div><span>after</span>"},
      {1, "<span>before</span><span>one</span><span>two</span><span>after</span>"},
  };
  for (auto [m, expected] : cases) {
    mode.set(m);
    dom.settle();
    std::string inner = dom.html(outer);
    // html() includes the outer element itself, so its opening tag is cut from the front and its
    // closing tag from the back. What remains is the children alone, in the form the cases are
    // written in.
    inner = inner.substr(std::string("<div class=\"outer\">").size());
    inner.resize(inner.size() - std::string("</div>").size());
    EXPECT_EQ(inner, expected) << "mode " << m;
  }
  // The pointer refers to a local signal of this test, so it is cleared before that signal goes
  // out of scope.
  g_mode = nullptr;
}

TEST(Structure, TextIsEscapedAndAttributesMergeAndDisappear) {
  ui::HeadlessDom dom;
  auto on = ui::create_signal(true);
  struct P {
    ui::Signal<bool> on;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        const bool v = p.on.get();
        // The class and style attributes are each given twice and must be joined with a space, not
        // overwritten by the later one. The other attributes depend on v or need escaping.
        return input(
            {cls("a"), cls_if("b", v), style("x: 1;"), style("y: 2;"), checked(v), attr("title", "<t>")});
      },
      P{on}));
  const ui::NodeId in = dom.get(by_tag("input"));
  EXPECT_EQ(dom.attr(in, "class"), "a b");
  EXPECT_EQ(dom.attr(in, "style"), "x: 1; y: 2;");
  // An attribute that is on has an empty value, which is different from being absent. After the
  // change to false, the check below tests that the attribute itself is gone.
  EXPECT_EQ(dom.attr(in, "checked"), "");
  on.set(false);
  dom.settle();
  EXPECT_EQ(dom.attr(in, "class"), "a");
  EXPECT_FALSE(dom.attr(in, "checked"));
  // Both angle brackets of the title come out as entities. This serializer also writes an end tag
  // for input, so the expected string has one.
  EXPECT_EQ(dom.html(in), "<input class=\"a\" style=\"x: 1; y: 2;\" title=\"&lt;t&gt;\"></input>");
}

TEST(Structure, ANewKeyRemountsWithFreshState) {
  ui::HeadlessDom dom;
  auto key = ui::create_signal(std::string("one"));
  struct P {
    ui::Signal<std::string> key;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        // The component, its props and its place stay the same while only the key changes from
        // "one" to "two". The click count falling back to 0 can therefore come from nothing but
        // the key.
        return div(ui::component(Row, RowProps{"r", "R"}).with_key(p.key.get()));
      },
      P{key}));
  dom.click(dom.get(by_class("row")));
  EXPECT_EQ(dom.text(dom.get(by_class("clicks"))), "1");
  key.set("two");
  dom.settle();
  EXPECT_EQ(dom.text(dom.get(by_class("clicks"))), "0");
}

// --- hooks ------------------------------------------------------------------------

std::vector<std::string>* g_log = nullptr;

// The two fields reach an effect in different ways: source is a signal the effect can subscribe
// to, while label is a copied value that changes only when the parent passes new props.
struct EffectProps {
  ui::Signal<int> source;
  int label = 0;  // a plain prop: effects see the newest one
  bool operator==(const EffectProps&) const = default;
};

ui::Element Effects(const EffectProps& p) {
  g_log->push_back("render");
  // The closure copies the props, so each render hands over one with that render's label. source
  // is read inside the effect and not in the component body, so a change of source runs this
  // effect again without a new "render" entry.
  ui::use_effect(
      [p] { g_log->push_back("first " + std::to_string(p.source.get()) + "/" + std::to_string(p.label)); });
  ui::use_effect([] { g_log->push_back("second"); });
  ui::use_drop([] { g_log->push_back("drop"); });
  return span("x");
}

TEST(Hooks, EffectsRunAfterRenderInHookOrderAndReRunOnTheirReads) {
  std::vector<std::string> log;
  // The page lives in the inner block below, so it is destroyed while g_log still points at a live
  // vector. Closures of the component write to g_log, including the drop hook that runs at
  // unmount.
  g_log = &log;
  {
    ui::HeadlessDom dom;
    auto source = ui::create_signal(1);
    auto label = ui::create_signal(0);
    auto visible = ui::create_signal(true);
    struct Host {
      ui::Signal<int> source, label;
      ui::Signal<bool> visible;
      bool operator==(const Host&) const = default;
    };
    dom.mount(ui::component(
        +[](const Host& h) {
          return when(h.visible.get(), [&] {
            return ui::component(Effects, EffectProps{h.source, h.label.get()});
          });
        },
        Host{source, label, visible}));
    EXPECT_EQ(log, (std::vector<std::string>{"render", "first 1/0", "second"}));

    log.clear();
    label.set(5);  // re-renders with a new prop; no effect reads it
    dom.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"render"}));

    log.clear();
    source.set(2);  // only the first effect read it; it uses the newest closure
    dom.settle();
    // The 2 is the new source and the 5 is the label of the last render. An effect that still held
    // its first closure would log "first 2/0".
    EXPECT_EQ(log, (std::vector<std::string>{"first 2/5"}));

    log.clear();
    visible.set(false);
    dom.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"drop"}));
    log.clear();
    source.set(3);  // the unmounted effect is gone
    dom.settle();
    EXPECT_TRUE(log.empty());
  }
  g_log = nullptr;
}

// A row that scrolls itself into view when it becomes the selected one.
struct PickRowProps {
  int id = 0;
  bool selected = false;
  std::string label;
  bool operator==(const PickRowProps&) const = default;
};

// The effect depends on p.selected alone, so a change of label renders the row without running it.
// The return type is spelled out because one path returns nullptr, for nothing to undo, and the
// other a lambda, which a deduced type could not join. The cleanup copies the id, as it runs long
// after this render.
ui::Element PickRow(const PickRowProps& p) {
  ui::use_effect(
      [p]() -> ui::Effect::Cleanup {
        if (!p.selected) return nullptr;
        g_log->push_back("scroll to " + std::to_string(p.id));
        return [id = p.id] { g_log->push_back("leave " + std::to_string(id)); };
      },
      p.selected);
  return li(p.label);
}

TEST(Hooks, AnEffectWithDependenciesRunsWhenTheyChangeAndUndoesItsLastRun) {
  std::vector<std::string> log;
  g_log = &log;
  {
    ui::HeadlessDom dom;
    auto selected = ui::create_signal(2);
    auto label = ui::create_signal(std::string("row"));
    auto shown = ui::create_signal(true);
    struct Host {
      ui::Signal<int> selected;
      ui::Signal<std::string> label;
      ui::Signal<bool> shown;
      bool operator==(const Host&) const = default;
    };
    dom.mount(ui::component(
        +[](const Host& h) {
          std::vector<ui::Element> rows;
          if (h.shown.get())
            for (int id = 1; id <= 3; ++id)
              rows.push_back(ui::component(PickRow, PickRowProps{id, id == h.selected.get(), h.label.get()})
                                 .with_key(std::to_string(id)));
          return ul(std::move(rows));
        },
        Host{selected, label, shown}));

    struct Step {
      const char* name;
      std::function<void()> act;
      std::vector<std::string> log;
    };
    // Row 2 is selected at the start. Selecting 3 changes the dependency of rows 2 and 3: row 2
    // undoes its run and now returns no cleanup, then row 3 scrolls. A new label leaves all
    // dependencies equal, so nothing is logged. At unmount only row 3 still has something to undo.
    const Step steps[] = {
        {"another row is selected", [&] { selected.set(3); }, {"leave 2", "scroll to 3"}},
        {"the rows render again with equal dependencies", [&] { label.set("item"); }, {}},
        {"the rows unmount", [&] { shown.set(false); }, {"leave 3"}},
    };
    EXPECT_EQ(log, (std::vector<std::string>{"scroll to 2"}));
    for (const Step& step : steps) {
      log.clear();
      step.act();
      dom.settle();
      EXPECT_EQ(log, step.log) << step.name;
    }
  }
  g_log = nullptr;
}

TEST(Hooks, ATrackedEffectUndoesEachRunBeforeTheNextAndAtUnmount) {
  std::vector<std::string> log;
  g_log = &log;
  {
    ui::HeadlessDom dom;
    auto n = ui::create_signal(1);
    auto shown = ui::create_signal(true);
    struct Host {
      ui::Signal<int> n;
      ui::Signal<bool> shown;
      bool operator==(const Host&) const = default;
    };
    dom.mount(ui::component(
        +[](const Host& h) {
          return div(when(h.shown.get(), [&] {
            return ui::component(
                +[](const Host& p) {
                  auto local = ui::use_signal([] { return std::string("live"); });
                  // The value is read once into v and copied into the cleanup, so each undo names
                  // the run it belongs to. When n goes from 1 to 2, the cleanup runs with n
                  // already at 2 and still logs "undo 1".
                  ui::use_effect([n = p.n, local] {
                    const int v = n.get();
                    g_log->push_back("do " + std::to_string(v));
                    // The last undo runs while the component's own signals still live.
                    return [v, local] { g_log->push_back("undo " + std::to_string(v) + " " + local.peek()); };
                  });
                  return span("x");
                },
                h);
          }));
        },
        Host{n, shown}));
    n.set(2);
    dom.settle();
    shown.set(false);
    dom.settle();
    EXPECT_EQ(log, (std::vector<std::string>{"do 1", "undo 1 live", "do 2", "undo 2 live"}));
  }
  g_log = nullptr;
}

TEST(Hooks, AHookOrderChangeIsReportedAndThePageKeepsItsLastRender) {
  ui::HeadlessDom dom;
  auto flip = ui::create_signal(false);
  struct P {
    ui::Signal<bool> flip;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        // Hooks are matched to their stored state by the order of their calls. Once flip is true,
        // the first slot, which held an int, is asked for a string, and a second hook appears.
        if (p.flip.get()) (void)ui::use_signal([] { return std::string(); });
        (void)ui::use_signal([] { return 0; });
        return span(p.flip.peek() ? "flipped" : "plain");
      },
      P{flip}));
  flip.set(true);
  dom.settle();
  // The changed render would have shown "flipped". The old text shows that its output was dropped,
  // and reaching this line shows that settle() came back normally.
  EXPECT_EQ(dom.text(dom.get(by_tag("span"))), "plain");
}

struct Theme {
  std::string name;
};

// The leaf has no props, so the context is the one thing its text depends on. The value is found
// by its type, Theme.
ui::Element ThemedLeaf() { return span({cls("leaf")}, ui::use_context<Theme>().name); }

TEST(Hooks, ContextComesFromTheNearestProvider) {
  ui::HeadlessDom dom;
  dom.renderer().provide_root_context(Theme{"root"});
  dom.mount(div(ui::component(ThemedLeaf), ui::component(+[] {
                  // A provided value holds for what is below the component that provides it. The
                  // first leaf is a sibling of this component, not a child, and so still gets
                  // "root".
                  ui::provide_context(Theme{"inner"});
                  return ui::component(ThemedLeaf);
                })));
  auto leaves = dom.find_all(by_class("leaf"));
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(dom.text(leaves[0]), "root");
  EXPECT_EQ(dom.text(leaves[1]), "inner");
}

TEST(Hooks, ANewContextValueReachesTheComponentsThatReadIt) {
  ui::HeadlessDom dom;
  auto name = ui::create_signal(std::string("dark"));
  struct P {
    ui::Signal<std::string> name;
    bool operator==(const P&) const = default;
  };
  // The root value differs from both names the provider gives, so a leaf that missed the provider
  // would show "root" and fail the check.
  dom.renderer().provide_root_context(Theme{"root"});
  // The leaf sits below a component whose props never change, so only the
  // context can bring it the new value.
  dom.mount(ui::component(
      +[](const P& p) {
        ui::provide_context(Theme{p.name.get()});
        return div(ui::component(+[] { return div(ui::component(ThemedLeaf)); }));
      },
      P{name}));
  EXPECT_EQ(dom.text(dom.get(by_class("leaf"))), "dark");
  name.set("light");
  dom.settle();
  EXPECT_EQ(dom.text(dom.get(by_class("leaf"))), "light");
}

TEST(Hooks, ANewRootContextValueReachesItsReaders) {
  ui::HeadlessDom dom;
  dom.renderer().provide_root_context(Theme{"first"});
  dom.mount(div(ui::component(ThemedLeaf)));
  // The value is replaced after the mount, with no provider component in between that could render
  // again. The leaf has to be subscribed to the root context itself.
  dom.renderer().provide_root_context(Theme{"second"});
  dom.settle();
  EXPECT_EQ(dom.text(dom.get(by_class("leaf"))), "second");
}

struct ScaledProps {
  ui::Signal<int> n;
  int factor = 1;  // a plain prop captured by the memo
  bool operator==(const ScaledProps&) const = default;
};

// The memo copies the props and reads n, so its result can change through a new factor as well as
// through the signal. The effect and the render both read the product and not n, which makes them
// depend on the result: n 2 and factor 3 give 6, and factor 5 then gives 10.
ui::Element Scaled(const ScaledProps& p) {
  auto product = ui::use_memo([p] { return p.n.get() * p.factor; });
  ui::use_effect([product] { g_log->push_back("effect " + std::to_string(product.get())); });
  return span({cls("product")}, std::to_string(product.get()));
}

TEST(Hooks, AMemoSeesTheNewestPropsAndTellsItsReadersOnlyOfChanges) {
  std::vector<std::string> log;
  g_log = &log;
  {
    ui::HeadlessDom dom;
    auto n = ui::create_signal(2);
    auto factor = ui::create_signal(3);
    struct Host {
      ui::Signal<int> n, factor;
      bool operator==(const Host&) const = default;
    };
    dom.mount(ui::component(
        +[](const Host& h) {
          return div(ui::component(Scaled, ScaledProps{h.n, h.factor.get()}));
        },
        Host{n, factor}));
    EXPECT_EQ(dom.text(dom.get(by_class("product"))), "6");
    // Drops the entry the effect wrote at the mount, so the next check sees only what the new
    // factor caused.
    log.clear();

    factor.set(5);  // only the prop changed: the memo must not keep the first closure
    dom.settle();
    EXPECT_EQ(dom.text(dom.get(by_class("product"))), "10");
    EXPECT_EQ(log, (std::vector<std::string>{"effect 10"}));

    n.set(4);  // a read value changed
    dom.settle();
    EXPECT_EQ(dom.text(dom.get(by_class("product"))), "20");

    log.clear();
    n.set(4);  // the same value: readers are not told
    dom.settle();
    EXPECT_TRUE(log.empty());
  }
  g_log = nullptr;
}

// --- closures that outlive the render -------------------------------------------

#ifndef NDEBUG
// A closure kept after the render that captured the render's locals or props
// by reference reads a dead frame later; debug builds stop at its creation.
TEST(CaptureCheckDeathTest, ClosuresCapturingTheRenderByReferenceStopTheProgram) {
  struct Props {
    int start = 0;
    bool operator==(const Props&) const = default;
  };
  using Render = ui::Element (*)(const Props&);
  // The listener captures a local, the callback the props, and the effect both, each wholly by
  // reference. All three render functions share one type, so they can be mounted in the same way
  // by the loop.
  const std::pair<const char*, Render> cases[] = {
      {"a listener",
       +[](const Props&) {
         int clicks = 0;
         return button({on_click([&](ui::Event&) { ++clicks; })}, "x");
       }},
      {"a callback",
       +[](const Props& p) {
         auto cb = ui::use_callback([&] { (void)p.start; });
         return button({on_click([cb](ui::Event&) { cb(); })}, "x");
       }},
      {"an effect",
       +[](const Props& p) {
         std::string label = "row";
         ui::use_effect([&] { (void)label.size(); }, p.start);
         return span("x");
       }},
  };
  for (const auto& [what, render] : cases) {
    // The death test runs its statement in a child process, so the page is built inside it. The
    // name of the case is part of the expected message, not just a label for failures, so renaming
    // a case breaks the match.
    EXPECT_DEATH(
        {
          ui::HeadlessDom dom;
          dom.mount(ui::component(render, Props{}));
        },
        std::string(what) +
            " made while a component renders captures the render's (locals|props) by reference")
        << what;
  }
}
#endif

#if defined(KESTRUNE_ASAN)
// What the debug check cannot judge (a reference beside a value), ASan's
// use-after-return detection reports when the listener runs.
TEST(CaptureCheckDeathTest, AMixedCaptureByReferenceIsReportedWhenItRuns) {
  // The call returns null when the detection is switched off at run time. The listener's read
  // would then go unreported and the death test would fail, so the test is skipped instead.
  if (!__asan_get_current_fake_stack())
    GTEST_SKIP() << "run with ASAN_OPTIONS=detect_stack_use_after_return=1";
  EXPECT_DEATH(
      {
        ui::HeadlessDom dom;
        dom.mount(ui::component(+[] {
          int clicks = 0;
          return button({on_click([&, step = 1](ui::Event&) { clicks += step; })}, "x");
        }));
        dom.click(dom.get(by_tag("button")));
      },
      "stack-use-after-return");
}
#endif

TEST(CaptureCheck, ClosuresCapturingByValueOrOutsideTheRenderPass) {
  ui::HeadlessDom dom;
  int outside = 0;  // lives longer than the page: a test may point at it
  struct Props {
    int* outside;
    std::string name;
    bool operator==(const Props&) const = default;
  };
  dom.mount(ui::component(
      +[](const Props& p) {
        // This text is long enough to live on the heap, while short_text below keeps its
        // characters inside the closure. Captured by value, neither kind of string may be mistaken
        // for a reference into the render, and p.outside points at a variable of the test.
        std::string local = p.name + " and a text too long to sit inside the string itself";
        auto cb = ui::use_callback([out = p.outside, local] { *out += static_cast<int>(local.size() > 0); });
        ui::use_effect([p, local] { (void)local; }, p.name);
        return button({on_click([cb, short_text = std::string("kept inline"), p](ui::Event&) {
                        (void)short_text;
                        cb();
                      })},
                      local);
      },
      Props{&outside, "name"}));
  dom.click(dom.get(by_tag("button")));
  // The click adds 1 because the copied text is not empty. The effect writes nothing, so exactly
  // one call of the callback is counted.
  EXPECT_EQ(outside, 1);
}

// --- callbacks ----------------------------------------------------------------------

struct SwitchProps {
  bool checked = false;
  bool disabled = false;
  // Takes part in the comparison of the props, so a parent that passed a new callback on every
  // render would make the switch render every time.
  ui::Callback<bool> onchange;
  bool operator==(const SwitchProps&) const = default;
};

int g_switch_renders = 0;

ui::Element Switch(const SwitchProps& p) {
  ++g_switch_renders;
  return span({cls("switch")},
              input({type("checkbox"), attr("role", "switch"), checked(p.checked), disabled(p.disabled),
                     on_input([cb = p.onchange](const ui::Event& e) { cb(e.value() == "true"); })}),
              span({cls("switch-track")}));
}

TEST(Callbacks, AStableCallbackSkipsTheChildAndCallsTheNewestHandler) {
  ui::HeadlessDom dom;
  auto value = ui::create_signal(false);
  auto target = ui::create_signal(std::string("first"));
  auto unrelated = ui::create_signal(0);
  std::vector<std::string> calls;
  struct Parent {
    ui::Signal<bool> value;
    ui::Signal<std::string> target;
    ui::Signal<int> unrelated;
    std::vector<std::string>* calls;
    bool operator==(const Parent&) const = default;
  };
  g_switch_renders = 0;
  dom.mount(ui::component(
      +[](const Parent& p) {
        const std::string who = p.target.get();
        (void)p.unrelated.get();
        // use_callback returns the same identity on every render but calls the closure given last.
        // The closure copies who, so the name it reports is that of the parent's latest render.
        auto onchange = ui::use_callback([p, who](bool on) {
          p.calls->push_back(who + (on ? " on" : " off"));
          p.value.set(on);
        });
        return div(ui::component(Switch, SwitchProps{p.value.get(), false, onchange}));
      },
      Parent{value, target, unrelated, &calls}));
  EXPECT_EQ(g_switch_renders, 1);

  unrelated.set(1);  // parent re-renders, switch props equal
  dom.settle();
  EXPECT_EQ(g_switch_renders, 1);

  target.set("second");
  dom.settle();
  dom.toggle(dom.get(by_tag("input")));
  EXPECT_EQ(calls, (std::vector<std::string>{"second on"}));
  EXPECT_TRUE(value.peek());
  // One render from the mount and one because checked went from false to true. The changes of
  // unrelated and target rendered the parent but left the switch's props equal; had the new target
  // reached it as a new callback, the count would be 3.
  EXPECT_EQ(g_switch_renders, 2);  // checked changed
  EXPECT_EQ(dom.attr(dom.get(by_tag("input")), "checked"), "");
}

struct PickProps {
  int id = 0;
  ui::Callback<int> onpick;
  bool operator==(const PickProps&) const = default;
};

int g_pick_renders = 0;

ui::Element Pick(const PickProps& p) {
  ++g_pick_renders;
  return li({on_click([p](ui::Event&) { p.onpick(p.id); })}, std::to_string(p.id));
}

TEST(Callbacks, OnlyAStableCallbackGoesIntoPropsSoAnAppendRendersOneRow) {
  auto lambda = [](int) {};
  // A callback can be built from a lambda only explicitly. Passing a bare lambda in props would
  // otherwise compile and compare unequal on each render, so every row would render again.
  static_assert(!std::is_convertible_v<decltype(lambda), ui::Callback<int>>,
                "a lambda must not become a new callback identity unnoticed");
  static_assert(std::is_constructible_v<ui::Callback<int>, decltype(lambda)>);

  ui::HeadlessDom dom;
  auto count = ui::create_signal(1000);
  auto picked = ui::create_signal(0);
  struct P {
    ui::Signal<int> count, picked;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        auto onpick = ui::use_callback([picked = p.picked](int id) { picked.set(id); });
        std::vector<ui::Element> rows;
        for (int id = 0; id < p.count.get(); ++id)
          rows.push_back(ui::component(Pick, PickProps{id, onpick}).with_key(std::to_string(id)));
        return ul(std::move(rows));
      },
      P{count, picked}));
  // Clears the 1000 row renders of the mount. The renderer's own counter is not reset but read as
  // a starting value, so the test compares a difference.
  g_pick_renders = 0;
  const std::size_t before = dom.renderer().stats().renders;
  count.set(1001);
  dom.settle();
  // The list renders because it reads count, and the row with id 1000 is new. The 1000 existing
  // rows keep equal props, since their id and the callback's identity are unchanged.
  EXPECT_EQ(dom.renderer().stats().renders - before, 2u);  // the list and the new row
  EXPECT_EQ(g_pick_renders, 1);
  dom.click(dom.get(by_text("1000")));
  EXPECT_EQ(picked.peek(), 1000);
}

TEST(Callbacks, ADisabledSwitchSendsNothing) {
  ui::HeadlessDom dom;
  int calls = 0;
  // The callback is built here directly, outside any render, and the second value makes the switch
  // disabled. The toggle must be reported as not handled, and the callback must not run.
  dom.mount(ui::component(Switch, SwitchProps{false, true, ui::Callback<bool>([&](bool) { ++calls; })}));
  EXPECT_FALSE(dom.toggle(dom.get(by_tag("input"))).handled);
  EXPECT_EQ(calls, 0);
}

// ui::keyed and use_signal(value): rows keyed by string or number keep their
// local state as they move; the signal's first value is the one kept.
struct Tally {
  int id = 0;
  std::string name;
};

TEST(KeyedHelper, RowsKeyedByNumberOrTextKeepTheirStateAsTheyMove) {
  ui::HeadlessDom dom;
  auto items = ui::create_signal(std::vector<Tally>{{1, "one"}, {2, "two"}});
  struct P {
    ui::Signal<std::vector<Tally>> items;
    bool operator==(const P&) const = default;
  };
  struct RowP {
    std::string name;
    bool operator==(const RowP&) const = default;
  };
  ui::Element (*row)(const RowP&) = +[](const RowP& r) {
    auto clicks = ui::use_signal(0);
    return li({cls("tally"), on_click([clicks](ui::Event&) { clicks.set(clicks.peek() + 1); })},
              textf("{}={}", r.name, clicks.get()));
  };
  // The lambdas that build the rows are inside a function that cannot capture, so they could not
  // use the local variable row. A static local can be named without a capture.
  static ui::Element (*s_row)(const RowP&) = row;
  dom.mount(ui::component(
      +[](const P& p) {
        const auto& list = p.items.read();
        // The same items are shown twice, keyed by number in one list and by text in the other.
        // Both use the same row component, yet each row has its own click count, so a click in one
        // list must not show in the other.
        return div(
            ul({cls("by-id")}, ui::keyed(
                                   list, [](const Tally& t) { return t.id; },
                                   [](const Tally& t) { return ui::component(s_row, RowP{t.name}); })),
            ul({cls("by-name")}, ui::keyed(
                                     list, [](const Tally& t) { return t.name; },
                                     [](const Tally& t) { return ui::component(s_row, RowP{t.name}); })));
      },
      P{items}));
  // The second argument limits the search to one list, as "two=0" stands in both.
  dom.click(dom.get(by_text("two=0"), dom.get(by_class("by-id"))));
  dom.click(dom.get(by_text("one=0"), dom.get(by_class("by-name"))));
  items.set({{2, "two"}, {3, "three"}, {1, "one"}});
  dom.settle();
  // The new order is 2, 3, 1. The clicked row of each list takes its 1 along, "two" here and "one"
  // in the other, while the added "three" starts at 0.
  EXPECT_EQ(dom.text(dom.get(by_class("by-id"))), "two=1three=0one=0");
  EXPECT_EQ(dom.text(dom.get(by_class("by-name"))), "two=0three=0one=1");
}

// --- a page loaded anew, as after its web process ended ------------------------

struct ReloadedProps {
  ui::Signal<int> mounted;                    // runs of the field's mounted listener
  ui::Signal<std::vector<std::string>> keys;  // what the window listener heard
  bool operator==(const ReloadedProps&) const = default;
};

// The tree holds the different things a new page has to be given again: local state shown as text
// and as a field value, listeners on elements and on the window, a mounted listener, a page
// script, raw markup and svg elements.
ui::Element Reloaded(const ReloadedProps& p) {
  auto clicks = ui::use_signal(0);
  auto name = ui::use_signal(std::string("draft"));
  ui::use_page_script("window.kestruneTestSetUp = true;");
  ui::use_window_listener(on_keydown([keys = p.keys](ui::Event& e) { keys.write()->push_back(e.key()); }));
  return div({cls("app")},
             button({cls("count"), on_click([clicks](ui::Event&) { clicks.set(clicks.peek() + 1); })},
                    std::to_string(clicks.get())),
             input({cls("name"), value(name.get()), on_input([name](ui::Event& e) { name.set(e.value()); }),
                    on_mounted([mounted = p.mounted](ui::Event&) { mounted.set(mounted.peek() + 1); })}),
             div({cls("markup"), inner_html("<b>made by the program</b>")}),
             svg({attr("viewBox", "0 0 2 2")}, circle({attr("r", "1")})));
}

TEST(PageReload, TheNewPageShowsTheMountedTreeWithItsStateListenersAndPageScripts) {
  ui::HeadlessDom dom;
  auto mounted = ui::create_signal(0);
  auto keys = ui::create_signal(std::vector<std::string>{});
  dom.mount(ui::component(Reloaded, ReloadedProps{mounted, keys}));
  const ui::NodeId count = dom.get(by_class("count"));
  dom.click(count);
  dom.input(dom.get(by_class("name")), "typed");
  const std::string before = dom.html();
  // Counts the scripts that contain the marker set by Reloaded, so other scripts on the page do
  // not disturb the number. The list keeps scripts from before a reload, which is why the count
  // goes from 1 to 2.
  auto setups = [&] {
    const auto all = dom.scripts();
    return std::count_if(all.begin(), all.end(), [](const ui::PageScript* s) {
      return s->script().find("kestruneTestSetUp") != std::string::npos;
    });
  };
  ASSERT_EQ(setups(), 1);

  dom.reload();
  EXPECT_EQ(dom.html(), before) << "the same nodes, texts, attributes and markup";
  EXPECT_EQ(dom.get(by_class("count")), count) << "nodes keep their ids, so element handles stay good";
  EXPECT_EQ(dom.value(dom.get(by_class("name"))), "typed");
  // One run from the first mount and one from the reload. The component itself was not mounted
  // anew, or its local state would have been lost.
  EXPECT_EQ(mounted.peek(), 2) << "mounted listeners set the new page up again";
  EXPECT_EQ(setups(), 2) << "page scripts run on the new page";

  // The local state goes on from where it was, and every listener is heard.
  dom.click(count);
  // The first click was made before the reload and this is the second. A count of 1 would mean
  // that the state had started over.
  EXPECT_EQ(dom.text(count), "2");
  // The key goes to the button but is heard by the window listener. Exactly one "k" shows that the
  // listener is on the new page and is not registered twice.
  dom.key_down(count, "k");
  EXPECT_EQ(keys.peek(), std::vector<std::string>{"k"});
  dom.input(dom.get(by_class("name")), "typed more");
  EXPECT_EQ(dom.attr(dom.get(by_class("name")), "value"), "typed more");
}

}  // namespace
