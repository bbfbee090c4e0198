// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// The event record from the real page, one case a field of the table: the
// page's interpreter fills each field and the native side reads it as the
// page meant it; where the headless page makes the same field itself (keys,
// typing, the path, a key's text), it makes the same value. A measure in the
// page gives each field of its table.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <cstdlib>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rt/runtime.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "webview/window.hpp"

namespace ui = kestrune::ui;
namespace webview = kestrune::webview;
namespace rt = kestrune::rt;
using namespace ui::html;
using namespace std::chrono_literals;

namespace {

// The last event of each kind that the probe's listeners received.
using SeenEvents = std::map<std::string, ui::EventData>;

struct ContractProps {
  std::shared_ptr<SeenEvents> seen;
  ui::Signal<ui::ElementRef> box;
  bool operator==(const ContractProps&) const = default;
};

// One element a family of events, at fixed places, so that what the page
// computes (coordinates, sizes, the rows in view) is known.
ui::Element ContractProbe(const ContractProps& p) {
  auto record = [seen = p.seen](ui::Event& e) { (*seen)[std::string(e.name())] = e.data(); };
  std::vector<ui::Element> rows;
  for (const char* k : {"a", "b", "c", "d", "e"})
    rows.push_back(div({attr("data-kkey", k), style("width: 300px; height: 40px;")}, k));
  return div(
      {},
      div({id("probe"), tabindex("0"), key_text(),
           style("position: fixed; left: 10px; top: 20px; width: 200px; height: 40px;"), on_keydown(record),
           on_click(record), on_wheel(record),
           on_mounted([box = p.box](ui::Event& e) { box.set(e.element()); })},
          span({id("inner")}, "inner")),
      input({id("field"), style("position: fixed; left: 10px; top: 80px;"), on_input(record),
             on_event("beforeinput", record), on_event("paste", record)}),
      div({id("list"), attr("data-kvlist", "top"),
           style("position: fixed; left: 10px; top: 120px; width: 150px; height: 100px; overflow: auto;"),
           on_scroll(record)},
          std::move(rows)),
      div({id("seen"), style("position: fixed; left: 10px; top: 5000px; width: 20px; height: 20px;"),
           on_visibility(record)}),
      div({id("drop"), style("position: fixed; left: 300px; top: 20px; width: 50px; height: 50px;"),
           on_dragover([](ui::Event& e) { e.prevent_default(); }), on_drop(record)}));
}

// Page scripts that fire one event (their value is the field's value as the
// page has it, where it is the page's to say).
constexpr const char* kFireKey =
    "document.getElementById('inner').dispatchEvent(new KeyboardEvent('keydown', {key: 'k', code: 'KeyK',"
    " repeat: true, isComposing: true, shiftKey: true, ctrlKey: true, altKey: true, metaKey: true,"
    " bubbles: true, cancelable: true}));";
constexpr const char* kFireClick =
    "document.getElementById('probe').dispatchEvent(new MouseEvent('click', {clientX: 31, clientY: 47,"
    " button: 1, buttons: 4, shiftKey: true, bubbles: true, cancelable: true}));";
constexpr const char* kFireWheel =
    "document.getElementById('probe').dispatchEvent(new WheelEvent('wheel', {deltaX: 1.5, deltaY: -2,"
    " deltaZ: 3, deltaMode: 1, bubbles: true}));";
constexpr const char* kFireInput =
    "const f = document.getElementById('field'); f.value = 'typed';"
    " f.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: 'd', bubbles: true}));";
constexpr const char* kFirePaste =
    "const dt = new DataTransfer(); dt.setData('text/plain', 'clip');"
    " document.getElementById('field').dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt,"
    " bubbles: true, cancelable: true}));";
constexpr const char* kFireScroll =
    "const l = document.getElementById('list'); l.scrollTop = 1000; l.scrollLeft = 20;"
    " l.dispatchEvent(new Event('scroll'));";
// Out of view for a frame, then into it.
constexpr const char* kFireSeen =
    "const s = document.getElementById('seen'); s.style.top = '5000px';"
    " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    " s.style.top = '300px';";
constexpr const char* kFireDrop =
    "const dt = new DataTransfer(); dt.items.add(new File(['hello'], 'notes.txt', {type: 'text/plain'}));"
    " document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true,"
    " cancelable: true}));";

// The list's scroll position and sizes as the page has them.
std::string list_property(const char* property) {
  return std::string("document.getElementById('list').") + property;
}

struct FieldCase {
  const char* kind;                                    // the listener that receives it
  const char* fire;                                    // the page script firing it
  std::string value;                                   // the field's value in the page, a JS expression
  std::function<ui::Json(const ui::EventData&)> read;  // the field as the native side has it
  // The same event on the headless page, where that page makes the field
  // itself; none where the test gives it (coordinates, sizes).
  std::function<void(ui::HeadlessDom&)> headless = nullptr;
};

void key_on_inner(ui::HeadlessDom& dom) {
  dom.key_down(dom.get(ui::by_id("inner")), "k", {.shift = true, .ctrl = true, .alt = true, .meta = true});
}
void type_in_field(ui::HeadlessDom& dom) { dom.input(dom.get(ui::by_id("field")), "typed"); }

std::map<ui::EventField, FieldCase> field_cases() {
  using F = ui::EventField;
  using D = const ui::EventData&;
  return {
      {F::value, {"input", kFireInput, "'typed'", [](D d) { return ui::Json(d.value); }, type_in_field}},
      {F::target,
       {"input", kFireInput, "null", [](D d) { return ui::Json(d.target); },
        type_in_field}},  // node ids: below
      {F::edit,
       {"input", kFireInput, "document.getElementById('field').__kedits",
        [](D d) { return ui::Json(d.edit); }, type_in_field}},
      {F::key, {"keydown", kFireKey, "'k'", [](D d) { return ui::Json(d.key); }, key_on_inner}},
      {F::code, {"keydown", kFireKey, "'KeyK'", [](D d) { return ui::Json(d.code); }}},
      {F::repeat, {"keydown", kFireKey, "true", [](D d) { return ui::Json(d.repeat); }}},
      {F::composing, {"keydown", kFireKey, "true", [](D d) { return ui::Json(d.composing); }}},
      {F::field_text,
       {"keydown", kFireKey, "'inner'",
        [](D d) { return d.field_text ? ui::Json(*d.field_text) : ui::Json(); }, key_on_inner}},
      {F::shift,
       {"keydown", kFireKey, "true", [](D d) { return ui::Json(d.modifiers.shift); }, key_on_inner}},
      {F::ctrl, {"keydown", kFireKey, "true", [](D d) { return ui::Json(d.modifiers.ctrl); }, key_on_inner}},
      {F::alt, {"keydown", kFireKey, "true", [](D d) { return ui::Json(d.modifiers.alt); }, key_on_inner}},
      {F::meta, {"keydown", kFireKey, "true", [](D d) { return ui::Json(d.modifiers.meta); }, key_on_inner}},
      {F::client_x, {"click", kFireClick, "31", [](D d) { return ui::Json(d.client_x); }}},
      {F::client_y, {"click", kFireClick, "47", [](D d) { return ui::Json(d.client_y); }}},
      {F::element_x, {"click", kFireClick, "21", [](D d) { return ui::Json(d.element_x); }}},
      {F::element_y, {"click", kFireClick, "27", [](D d) { return ui::Json(d.element_y); }}},
      {F::button, {"click", kFireClick, "1", [](D d) { return ui::Json(d.button); }}},
      {F::buttons, {"click", kFireClick, "4", [](D d) { return ui::Json(d.buttons); }}},
      {F::delta_x, {"wheel", kFireWheel, "1.5", [](D d) { return ui::Json(d.delta_x); }}},
      {F::delta_y, {"wheel", kFireWheel, "-2", [](D d) { return ui::Json(d.delta_y); }}},
      {F::delta_z, {"wheel", kFireWheel, "3", [](D d) { return ui::Json(d.delta_z); }}},
      {F::delta_mode, {"wheel", kFireWheel, "1", [](D d) { return ui::Json(d.delta_mode); }}},
      {F::scroll_top,
       {"scroll", kFireScroll, list_property("scrollTop"), [](D d) { return ui::Json(d.scroll_top); }}},
      {F::scroll_left,
       {"scroll", kFireScroll, list_property("scrollLeft"), [](D d) { return ui::Json(d.scroll_left); }}},
      {F::scroll_width,
       {"scroll", kFireScroll, list_property("scrollWidth"), [](D d) { return ui::Json(d.scroll_width); }}},
      {F::scroll_height,
       {"scroll", kFireScroll, list_property("scrollHeight"), [](D d) { return ui::Json(d.scroll_height); }}},
      {F::client_width,
       {"scroll", kFireScroll, list_property("clientWidth"), [](D d) { return ui::Json(d.client_width); }}},
      {F::client_height,
       {"scroll", kFireScroll, list_property("clientHeight"), [](D d) { return ui::Json(d.client_height); }}},
      {F::first_row, {"scroll", kFireScroll, "'c'", [](D d) { return ui::Json(d.first_row); }}},
      {F::last_row, {"scroll", kFireScroll, "'e'", [](D d) { return ui::Json(d.last_row); }}},
      {F::at_bottom, {"scroll", kFireScroll, "true", [](D d) { return ui::Json(d.at_bottom); }}},
      {F::visible, {"visibility", kFireSeen, "true", [](D d) { return ui::Json(d.visible); }}},
      {F::visible_ratio, {"visibility", kFireSeen, "1", [](D d) { return ui::Json(d.visible_ratio); }}},
      {F::text, {"paste", kFirePaste, "'clip'", [](D d) { return ui::Json(d.text); }}},
      {F::input_type, {"input", kFireInput, "'insertText'", [](D d) { return ui::Json(d.input_type); }}},
      {F::path, {"keydown", kFireKey, "null", [](D d) { return ui::Json(d.path); }, key_on_inner}},  // below
      {F::files,
       {"drop", kFireDrop, "[['notes.txt', 'text/plain', 5, true]]",
        [](D d) {
          ui::Json out = ui::Json::array();
          for (const auto& f : d.files) out.push_back({f.name, f.content_type, f.size, f.token > 0});
          return out;
        }}},
  };
}

class PageContractWebview : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  rt::Runtime runtime_;
};

rt::Task<kestrune::Result<ui::Json>> contract_eval(std::string script) {
  co_return co_await ui::eval(std::move(script)).result();
}

TEST_F(PageContractWebview, ThePageAndTheHeadlessPageFillEveryFieldOfTheTableAlike) {
  const auto all = field_cases();
  for (const ui::EventField f : ui::kEventFields)
    ASSERT_TRUE(all.contains(f)) << ui::wire_name(f) << " has no case here";

  // The real page: each field as the native side read it, beside the page's own value.
  std::map<ui::EventField, ui::Json> page;
  std::map<std::string, ui::Json> ids;  // the node ids the page gave the probe's elements
  {
    ui::Runtime reactive;
    auto seen = std::make_shared<SeenEvents>();
    auto box = ui::create_signal(ui::ElementRef{});
    webview::Window window({.title = "Kestrune page contract"});
    gtk_window_set_default_size(window.gtk_window(), 640, 480);
    bool ready = false;
    window.on_ready([&] { ready = true; });
    window.start(ui::component(ContractProbe, ContractProps{seen, box}));
    window.show();
    ASSERT_TRUE(rt::run_ui_until([&] { return ready; }, 30s)) << "the page never reported ready";
    window.on_ready(nullptr);
    ASSERT_TRUE(rt::run_ui_until([&] { return box.peek() && seen->contains("visibility"); }, 10s));

    for (const ui::EventField f : ui::kEventFields) {
      const FieldCase& c = all.at(f);
      SCOPED_TRACE(ui::wire_name(f));
      seen->clear();
      auto value = rt::block_on_ui(contract_eval(std::string(c.fire) + " return " + c.value + ";"));
      ASSERT_TRUE(value) << value.error().message();
      // The first report that gives the page's value (a field the page makes up, as a node id, is checked
      // below).
      const bool arrived = rt::run_ui_until(
          [&]() -> bool {
            if (!seen->contains(c.kind)) return false;
            const ui::Json got = c.read(seen->at(c.kind));
            return value->is_null() || got == *value;
          },
          10s);
      ASSERT_TRUE(seen->contains(c.kind)) << "no " << c.kind;
      page[f] = c.read(seen->at(c.kind));
      EXPECT_TRUE(arrived) << page[f].dump() << " where the page has " << value->dump();
      EXPECT_NE(page[f], c.read(ui::EventData{})) << "the field kept its default";
    }
    auto node_ids = rt::block_on_ui(contract_eval(
        "const id = (n) => n.__kid; const inner = document.getElementById('inner'); const path = [];"
        " for (let n = inner; n && n.__kid > 3; n = n.parentNode) path.push(n.__kid);"
        " return {field: id(document.getElementById('field')), path};"));
    ASSERT_TRUE(node_ids) << node_ids.error().message();
    EXPECT_EQ(page[ui::EventField::target], (*node_ids)["field"]);
    EXPECT_EQ(page[ui::EventField::path], (*node_ids)["path"]);

    // A measure gives every field of its table, as the page has it.
    auto measured = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::ElementMetrics>> {
      co_return co_await e.measure();
    }(box.peek()));
    ASSERT_TRUE(measured) << measured.error().message();
    EXPECT_EQ(*measured, (ui::ElementMetrics{.x = 10,
                                             .y = 20,
                                             .width = 200,
                                             .height = 40,
                                             .scroll_top = 0,
                                             .scroll_left = 0,
                                             .scroll_width = 200,
                                             .scroll_height = 40,
                                             .client_width = 200,
                                             .client_height = 40}));
  }

  // The headless page, for the fields it makes itself.
  ui::HeadlessDom dom;
  ui::Scope::Enter root(dom.runtime().root_scope());
  auto seen = std::make_shared<SeenEvents>();
  dom.mount(ui::component(ContractProbe, ContractProps{seen, ui::create_signal(ui::ElementRef{})}));
  for (const ui::EventField f : ui::kEventFields) {
    const FieldCase& c = all.at(f);
    if (!c.headless) continue;
    SCOPED_TRACE(ui::wire_name(f));
    seen->clear();
    c.headless(dom);
    ASSERT_TRUE(seen->contains(c.kind));
    EXPECT_EQ(c.read(seen->at(c.kind)), page[f]);
  }
}

}  // namespace
