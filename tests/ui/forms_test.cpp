// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// Text fields and checkboxes as the page keeps them: what the user typed
// survives renders made from older input, and the headless DOM changes a
// control's value and checked state the way the page does.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "ui/headless.hpp"
#include "ui/html.hpp"

namespace ui = kestrune::ui;
using namespace ui::html;
using ui::by_tag;

namespace {

struct FieldProps {
  ui::Signal<std::string> text;
  std::string (*transform)(const std::string&) = nullptr;  // what the program makes of the input
  bool operator==(const FieldProps&) const = default;
};

// A controlled field: the page shows the signal; typing writes it; Enter clears it.
ui::Element Field(const FieldProps& p) {
  return input({type("text"), value(p.text.get()),
                on_input([p](ui::Event& e) { p.text.set(p.transform ? p.transform(e.value()) : e.value()); }),
                on_keydown([text = p.text](ui::Event& e) {
                  if (e.key() == "Enter") text.set("");
                })});
}

class Typing : public ::testing::Test {
 protected:
  void mount(std::string (*transform)(const std::string&) = nullptr) {
    dom_.mount(ui::component(Field, FieldProps{text_, transform}));
    field_ = dom_.get(by_tag("input"));
  }
  ui::HeadlessDom dom_;
  ui::Signal<std::string> text_ = ui::create_signal(std::string());
  ui::NodeId field_ = 0;
};

TEST_F(Typing, AKeyLandingBetweenTwoRendersIsKept) {
  mount();
  dom_.hold_edits();
  dom_.input(field_, "g");   // rendered, on its way to the page
  dom_.input(field_, "ga");  // the user types on
  dom_.release_edits(1);     // the render of "g" arrives
  EXPECT_EQ(dom_.value(field_), "ga");
  dom_.input(field_, dom_.value(field_) + "m");
  dom_.release_edits();
  EXPECT_EQ(dom_.value(field_), "gam");
  EXPECT_EQ(text_.peek(), "gam");
  EXPECT_EQ(dom_.attr(field_, "value"), "gam");
}

TEST_F(Typing, ARenderThatSawEveryEditSetsTheValue) {
  struct Case {
    const char* name;
    std::string (*transform)(const std::string&);
    std::function<void(ui::HeadlessDom&, ui::NodeId)> act;
    const char* shown;
  };
  const Case cases[] = {
      {"the program rewrites the input",
       [](const std::string& s) {
         std::string out = s;
         for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return out;
       },
       [](ui::HeadlessDom& d, ui::NodeId f) { d.input(f, "ab"); }, "AB"},
      {"Enter clears the field", nullptr,
       [](ui::HeadlessDom& d, ui::NodeId f) {
         d.input(f, "hello");
         d.key_down(f, "Enter");
       },
       ""},
      {"the program refuses the input", [](const std::string& s) { return s.substr(0, 3); },
       [](ui::HeadlessDom& d, ui::NodeId f) {
         d.input(f, "abc");
         d.input(f, "abcd");  // the state stays "abc": nothing renders differently
       },
       "abc"},
      {"the program sets a value after the user typed", nullptr,
       [this](ui::HeadlessDom& d, ui::NodeId f) {
         d.input(f, "draft");
         text_.set("restored");
         d.settle();
       },
       "restored"},
  };
  for (const Case& c : cases) {
    text_.set("");
    mount(c.transform);
    c.act(dom_, field_);
    EXPECT_EQ(dom_.value(field_), c.shown) << c.name;
  }
}

// The headless DOM keeps form state as the page does, rendered or not.
TEST(FormParity, TypingAndClickingChangeTheControlLikeThePage) {
  ui::HeadlessDom dom;
  auto on = ui::create_signal(false);
  struct P {
    ui::Signal<bool> on;
    bool operator==(const P&) const = default;
  };
  dom.mount(ui::component(
      +[](const P& p) {
        return div(input({cls("free"), type("text")}),         // nobody renders its value
                   input({cls("ignored"), type("checkbox")}),  // nobody listens
                   input({cls("bound"), type("checkbox"), checked(p.on.get()),
                          on_change([on = p.on](ui::Event& e) { on.set(e.value() == "true"); })}),
                   input({cls("kept"), type("checkbox"), checked(false), on_change([](ui::Event&) {})}),
                   input({cls("radio"), type("radio")}), input({cls("off"), type("text"), disabled(true)}));
      },
      P{on}));
  auto get = [&](const char* c) { return dom.get(ui::by_class(c)); };

  dom.input(get("free"), "typed");
  EXPECT_EQ(dom.value(get("free")), "typed");
  EXPECT_FALSE(dom.attr(get("free"), "value"));  // the attribute is the program's, the property the user's

  dom.toggle(get("ignored"));
  EXPECT_TRUE(dom.checked(get("ignored")));
  dom.toggle(get("ignored"));
  EXPECT_FALSE(dom.checked(get("ignored")));

  dom.toggle(get("bound"));
  EXPECT_TRUE(on.peek());
  EXPECT_TRUE(dom.checked(get("bound")));
  on.set(false);  // the program unchecks it
  dom.settle();
  EXPECT_FALSE(dom.checked(get("bound")));

  dom.toggle(get("kept"));  // controlled and kept off by the program
  EXPECT_FALSE(dom.checked(get("kept")));

  dom.toggle(get("radio"));
  dom.toggle(get("kept"));  // controlled and kept off by the program
  EXPECT_FALSE(dom.checked(get("kept")));

  dom.toggle(get("radio"));
  EXPECT_TRUE(dom.checked(get("radio")));  // clicking a radio button only ever checks it

  EXPECT_FALSE(dom.input(get("off"), "x").handled);
  EXPECT_EQ(dom.value(get("off")), "");
}

TEST(FormEdits, ValueAndCheckedCarryTheUserEditsTheRenderHadSeen) {
  const ui::EditBatch batch{{ui::EditOp::set_attribute, 5, 3, "value", "gam"},
                            {ui::EditOp::remove_attribute, 5, 4, "checked", {}},
                            {ui::EditOp::set_attribute, 5, 0, "title", "t"}};
  EXPECT_EQ(ui::edits_to_json(batch), R"([[2,5,"value","gam",3],[3,5,"checked",4],[2,5,"title","t"]])");
}

}  // namespace
