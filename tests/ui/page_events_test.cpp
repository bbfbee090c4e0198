// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// Events by name, listeners on the window and the document, and the text
// selection of fields, on the headless DOM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "ui/edits.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page_listeners.hpp"

namespace ui = kestrune::ui;
namespace rt = kestrune::rt;
using namespace ui::html;

namespace {

// Components and plain trees are mounted on a headless DOM, events are fired at nodes, and the
// listeners record what they heard in a log that the tests compare in order. Signals drive the
// renders: a write followed by settle() brings the page up to date before listeners or edits are
// checked. The popup tests share an open flag, a log and a generation number between a shell and
// its menu, while the selection tests run coroutines to completion to query a text field.
bool edit_sent(const ui::EditBatch& batch, ui::EditOp op, ui::NodeId node, const std::string& name,
               bool waits) {
  // The flag is compared for listen edits alone. For another operation, such as the unlisten
  // looked up below, the value of waits changes nothing.
  for (const ui::Edit& e : batch)
    if (e.op == op && e.node == node && e.name == name && (op != ui::EditOp::listen || e.flag == waits))
      return true;
  return false;
}

TEST(EventsByName, AnyDomEventReachesItsListenerWithItsData) {
  ui::HeadlessDom dom;
  std::vector<std::string> seen;
  auto log = &seen;
  dom.mount(div(
      {cls("box"),
       on_event("paste",
                [log](ui::Event& e) {
                  log->push_back(std::string(e.name()) + ":" + e.text());
                  e.prevent_default();
                }),
       passive(on_event("pointermove", [log](ui::Event& e) { log->push_back(std::string(e.name())); })),
       on_event("click",
                [log](ui::Event& e) { log->push_back("kind " + std::string(ui::event_name(e.kind()))); })},
      "x"));
  const ui::NodeId box = dom.get(ui::by_class("box"));
  // The click listener was added by name but is found by its kind, so both ways of naming an event
  // must lead to the same listener.
  EXPECT_TRUE(dom.waits_for(box, ui::EventKind::click));
  EXPECT_TRUE(dom.listens(box, "paste"));
  EXPECT_TRUE(dom.listens(box, "pointermove"));

  // Two directions are checked at once: the text given here reaches the handler, and the handler's
  // prevent_default() comes back in the result.
  EXPECT_TRUE(dom.fire(box, "paste", {.text = "hello"}).default_prevented);
  dom.fire(box, "pointermove");
  dom.fire(box, "click");
  EXPECT_FALSE(dom.fire(box, "copy").handled);  // a name nobody listens to
  EXPECT_EQ(seen, (std::vector<std::string>{"paste:hello", "pointermove", "kind click"}));

  // The page's own record of such an event.
  const ui::EventData d = ui::event_data_from_json(
      nlohmann::json::parse(R"({"text": "é", "inputType": "insertText", "path": [7, 5, -1, "x"]})"));
  EXPECT_EQ(d.text, "é");
  EXPECT_EQ(d.input_type, "insertText");
  // Entries that can't be node ids are dropped and the rest keep their order: of 7, 5, -1 and "x",
  // just 7 and 5 remain.
  EXPECT_EQ(d.path, (std::vector<ui::NodeId>{7, 5}));
  // The observers' reports: a list's rows in view, and an element's visibility.
  const ui::EventData r = ui::event_data_from_json(nlohmann::json::parse(
      R"({"clientHeight": 300, "firstRow": "a", "lastRow": "q", "atBottom": true, "visible": true, "ratio": 0.5})"));
  EXPECT_EQ(r.client_height, 300);
  EXPECT_EQ(r.first_row, "a");
  EXPECT_EQ(r.last_row, "q");
  EXPECT_TRUE(r.at_bottom);
  EXPECT_TRUE(r.visible);
  // The record's key is "ratio", while the field that takes it is visible_ratio.
  EXPECT_EQ(r.visible_ratio, 0.5);
  EXPECT_EQ(ui::event_kind("resize"), ui::EventKind::resize);
  EXPECT_EQ(ui::event_kind("visibility"), ui::EventKind::visibility);
}

TEST(EventsByName, ListenEditsNameTheEventAndFollowTheListeners) {
  ui::HeadlessDom dom;
  auto on = ui::create_signal(true);
  struct P {
    ui::Signal<bool> on;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        // Both branches give a div with class f, so the node id taken before the write still names
        // the element in the later edits.
        if (p.on.get()) return div({cls("f"), on_event("beforeinput", [](ui::Event&) {})});
        return div({cls("f")});
      },
      P{on}));
  const ui::NodeId f = dom.get(ui::by_class("f"));
  EXPECT_TRUE(dom.listens(f, "beforeinput"));
  on.set(false);
  // The write alone renders nothing here; settle() makes the render whose batch is checked next.
  dom.settle();
  EXPECT_TRUE(edit_sent(dom.last_batch(), ui::EditOp::unlisten, f, "beforeinput", false));
  EXPECT_FALSE(dom.listens(f, "beforeinput"));
}

// A menu that closes on Escape anywhere and on a press outside it, and
// counts window key presses with the closure of its latest render.
struct PopupProps {
  ui::Signal<bool> open;
  ui::Signal<std::vector<std::string>> log;
  // A plain number, not a signal: the menu gets a new one through its props, when the shell
  // renders again.
  int generation = 0;
  bool operator==(const PopupProps&) const = default;
};

ui::Element Popup(const PopupProps& p) {
  // Empty until the mounted event below fills it with the menu's own element, which the press
  // listener needs to tell inside from outside.
  auto self = ui::use_signal(ui::ElementRef{});
  ui::use_document_listener(on_keydown([open = p.open, log = p.log](ui::Event& e) {
    log.write()->push_back("document " + e.key());
    if (e.key() == "Escape") open.set(false);
  }));
  ui::use_document_listener(on_mousedown([open = p.open, self](ui::Event& e) {
    // A press on an item also comes from the menu that holds it, so it leaves the menu open.
    // peek() reads the element at the time of the press.
    if (!e.came_from(self.peek())) open.set(false);
  }));
  // g is copied into the closure, so the logged number tells which render's closure answered the
  // key.
  ui::use_window_listener(on_keydown([log = p.log, g = p.generation](ui::Event& e) {
    log.write()->push_back("window " + e.key() + " " + std::to_string(g));
  }));
  return ul({cls("menu"), on_mounted([self](ui::Event& e) { self.set(e.element()); }),
             on_keydown([log = p.log](ui::Event& e) { log.write()->push_back("menu " + e.key()); })},
            li({cls("item"), tabindex("0")}, "Copy"));
}

struct ShellProps {
  ui::Signal<bool> open;
  ui::Signal<std::vector<std::string>> log;
  ui::Signal<int> generation;
  bool operator==(const ShellProps&) const = default;
};

ui::Element Shell(const ShellProps& p) {
  // The menu is in the tree only while open is true. Taking it out also ends its document and
  // window listeners, though these sit on no element of its own.
  return div(button({cls("elsewhere")}, "x"), ui::when(p.open.get(), [&] {
               // Reading generation here with get() subscribes the shell, so a write to it passes
               // a new number down to the menu.
               return ui::component(Popup, PopupProps{p.open, p.log, p.generation.get()});
             }));
}

class PageListeners : public ::testing::Test {
 protected:
  void SetUp() override {
    // The signals come before the mount because the props copy their handles; a handle replaced
    // afterwards would not reach the mounted shell.
    open_ = ui::create_signal(true);
    log_ = ui::create_signal(std::vector<std::string>{});
    generation_ = ui::create_signal(1);
    dom_.mount(ui::component(Shell, ShellProps{open_, log_, generation_}));
  }
  ui::HeadlessDom dom_;
  ui::Signal<bool> open_;
  ui::Signal<std::vector<std::string>> log_;
  ui::Signal<int> generation_;
};

TEST_F(PageListeners, KeysBubbleFromTheElementToTheDocumentAndTheWindow) {
  EXPECT_TRUE(dom_.listens(ui::kDocumentNode, ui::EventKind::keydown));
  EXPECT_TRUE(dom_.waits_for(ui::kWindowNode, ui::EventKind::keydown));
  dom_.key_down(dom_.get(ui::by_class("item")), "k");
  // The order matters: the menu hears the key first, then the document, then the window, whose
  // entry ends in generation 1.
  EXPECT_EQ(log_.peek(), (std::vector<std::string>{"menu k", "document k", "window k 1"}));

  // Escape pressed anywhere closes the menu; its listeners leave the page.
  dom_.key_down(dom_.get(ui::by_class("elsewhere")), "Escape");
  EXPECT_FALSE(open_.peek());
  EXPECT_FALSE(dom_.find(ui::by_class("menu")));
  EXPECT_FALSE(dom_.listens(ui::kDocumentNode, ui::EventKind::keydown));
  EXPECT_FALSE(dom_.listens(ui::kWindowNode, ui::EventKind::keydown));
  // Emptied because the keys pressed so far are still logged; after this, an entry could come only
  // from a listener that outlived the menu.
  log_.set({});
  dom_.key_down(dom_.get(ui::by_class("elsewhere")), "k");
  EXPECT_TRUE(log_.peek().empty());
}

TEST_F(PageListeners, APressOutsideCloses_InsideDoesNot) {
  dom_.fire(dom_.get(ui::by_class("item")), ui::EventKind::mousedown);
  EXPECT_TRUE(open_.peek());
  dom_.fire(dom_.get(ui::by_class("elsewhere")), ui::EventKind::mousedown);
  EXPECT_FALSE(open_.peek());
}

TEST_F(PageListeners, TheNewestClosureAnswersWithoutNewListenEdits) {
  // Counting starts after the mount, so that its edits don't hide the zero expected from the new
  // render.
  dom_.reset_edit_count();
  generation_.set(3);
  dom_.settle();
  EXPECT_EQ(dom_.edit_count(), 0u);
  dom_.key_down(dom_.get(ui::by_class("item")), "k");
  // The same key also logs menu and document entries, so the window's entry is the last one.
  EXPECT_EQ(log_.peek().back(), "window k 3");
}

// --- text selection and focus ------------------------------------------------------

class FieldSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    field_ = ui::create_signal(ui::ElementRef{});
    struct P {
      ui::Signal<ui::ElementRef> field;
      bool operator==(const P&) const = default;
    };
    dom_.mount(ui::component(
        +[](const P& p) {
          return div(input({cls("field"), on_mounted([f = p.field](ui::Event& e) { f.set(e.element()); })}),
                     div("after"));
        },
        P{field_}));
  }
  kestrune::Result<ui::TextSelection> selection(ui::ElementRef e) {
    // The element is a parameter, not a capture: a coroutine keeps its parameters in its own
    // frame, whereas captures stay in the lambda object.
    return rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::TextSelection>> {
      co_return co_await e.selection();
    }(e));
  }
  // Declared before the DOM, so it is built first and destroyed last.
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  ui::Signal<ui::ElementRef> field_;
};

TEST_F(FieldSelection, TheCaretFollowsTypingAndASelectionIsSetInBytes) {
  const ui::ElementRef field = field_.peek();
  dom_.input(field.id(), "héllo");
  auto caret = selection(field);
  ASSERT_TRUE(caret) << caret.error().message();
  // Offsets count UTF-8 bytes, and typing leaves the caret at the end: 1 for "h", 2 for "é" and 3
  // for "llo" make 6, with start and end equal.
  EXPECT_EQ(*caret, (ui::TextSelection{6, 6}));  // "é" is two bytes

  auto set = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<void>> {
    (void)co_await e.focus();
    auto r = co_await e.set_selection(3, 1);  // given in either order
    if (!r) co_return std::unexpected(r.error());
    co_return kestrune::Result<void>{};
  }(field));
  ASSERT_TRUE(set);
  // Bytes 1 up to 3 are exactly the "é"; the ends come back in ascending order although they were
  // given as 3, 1.
  EXPECT_EQ(*selection(field), (ui::TextSelection{1, 3}));
  EXPECT_EQ(dom_.focused(), field.id());

  (void)rt::block_on_ui([](ui::ElementRef e) -> rt::Task<int> {
    (void)co_await e.set_selection(2, 99);  // past the end: up to the end
    (void)co_await e.blur();
    co_return 0;
  }(field));
  // The end 99 is cut to the text's 6 bytes, and the selection is still there after the blur.
  EXPECT_EQ(*selection(field), (ui::TextSelection{2, 6}));
  EXPECT_FALSE(dom_.focused());

  // A new mount takes the field off the page, so the old reference yields an error result.
  dom_.mount(div("gone"));
  EXPECT_FALSE(selection(field));
}

}  // namespace
