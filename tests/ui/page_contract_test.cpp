// The contract with the page's scripts, from the native side: the event
// record's reader takes every field the table names, the headless page
// answers a measure with every field of the table, and the page's scripts
// name only what the table holds (a name renamed in the table and not in a
// script fails here, not silently in the page).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/assets.hpp"
#include "rt/runtime.hpp"
#include "ui/event.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/page_protocol.hpp"

namespace ui = kestrune::ui;
namespace rt = kestrune::rt;
using namespace ui::html;

namespace {

// A value of the field's type that no field defaults to.
ui::Json sample(ui::FieldType type) {
  switch (type) {
    case ui::FieldType::string:
      return "s";
    case ui::FieldType::number:
      return 2.5;
    case ui::FieldType::integer:
      return 7;
    case ui::FieldType::boolean:
      return true;
    case ui::FieldType::nodes:
      return ui::Json::array({5u, 9u});  // as JSON text reads them
    case ui::FieldType::files:
      return ui::Json::array({ui::Json::object()});
  }
  return nullptr;
}

TEST(PageContract, TheEventReaderTakesEveryFieldOfTheTable) {
  for (const ui::EventField f : ui::kEventFields) {
    const std::string key(ui::wire_name(f));
    const ui::EventData d = ui::event_data_from_json(ui::Json{{key, sample(ui::field_type(f))}});
    EXPECT_NE(d, ui::EventData{}) << key << " is in the table but not read";
    // A value of another type is no value: the field keeps its default.
    const ui::Json wrong = ui::field_type(f) == ui::FieldType::string ? ui::Json(1) : ui::Json("x");
    EXPECT_EQ(ui::event_data_from_json(ui::Json{{key, wrong}}), ui::EventData{}) << key;
  }
  const ui::EventData d = ui::event_data_from_json(
      ui::Json::parse(R"({"files": [{"name": "a.txt", "type": "text/plain", "size": 5, "token": 3}, 7]})"));
  ASSERT_EQ(d.files.size(), 1u) << "a file that is no record is skipped";
  EXPECT_EQ(d.files[0], (ui::DroppedFile{"a.txt", "text/plain", 5, 3}));
  // The text a key carries is there or not: an empty text is a text.
  EXPECT_EQ(ui::event_data_from_json(ui::Json{{"fieldText", ""}}).field_text, std::optional<std::string>(""));
  EXPECT_EQ(ui::event_data_from_json(ui::Json::object()).field_text, std::nullopt);
}

struct MeasuredProps {
  ui::Signal<ui::ElementRef> box;
  bool operator==(const MeasuredProps&) const = default;
};

ui::Element Measured(const MeasuredProps& p) {
  return div({cls("box"), on_mounted([box = p.box](ui::Event& e) { box.set(e.element()); })});
}

TEST(PageContract, AMeasureCarriesEveryFieldOfTheTable) {
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom;
  ui::Scope::Enter root(dom.runtime().root_scope());
  auto box = ui::create_signal(ui::ElementRef{});
  dom.mount(ui::component(Measured, MeasuredProps{box}));
  // Each field its own value, so that two fields swapped on either side show.
  const ui::ElementMetrics metrics{.x = 1,
                                   .y = 2,
                                   .width = 3,
                                   .height = 4,
                                   .scroll_top = 5,
                                   .scroll_left = 6,
                                   .scroll_width = 7,
                                   .scroll_height = 8,
                                   .client_width = 9,
                                   .client_height = 10};
  dom.set_metrics(dom.get(ui::by_class("box")), metrics);
  auto measured = rt::block_on_ui([](ui::ElementRef e) -> rt::Task<kestrune::Result<ui::ElementMetrics>> {
    co_return co_await e.measure();
  }(box.peek()));
  ASSERT_TRUE(measured) << measured.error().message();
  EXPECT_EQ(*measured, metrics);
  EXPECT_EQ(ui::kMeasureFields.size(), 10u) << "a new field of the table needs its place in ElementMetrics";
}

// `Block.entry` in the page's scripts, for every block of the table.
TEST(PageContract, ThePageScriptsNameOnlyEntriesOfTheTable) {
  std::set<std::pair<std::string, std::string>> known;
  std::set<std::string> blocks;
  for (const auto& e : ui::kPageProtocolEntries) {
    known.emplace(e.block, e.entry);
    blocks.emplace(e.block);
  }
  std::string alternatives;
  for (const auto& b : blocks) alternatives += (alternatives.empty() ? "" : "|") + b;
  const std::regex use("(^|[^A-Za-z0-9_$.])(" + alternatives + ")\\.([A-Za-z_$][A-Za-z0-9_$]*)");
  std::size_t scripts = 0, uses = 0;
  for (const auto& asset : kestrune::base::assets::all()) {
    const std::string path(asset.path);
    if (!path.ends_with(".js") || path == "ui/page_protocol.js") continue;
    ++scripts;
    const std::string text(asset.text());
    for (std::sregex_iterator it(text.begin(), text.end(), use), end; it != end; ++it) {
      ++uses;
      EXPECT_TRUE(known.contains({(*it)[2].str(), (*it)[3].str()}))
          << path << " names " << (*it)[2] << "." << (*it)[3] << ", which the table does not hold";
    }
  }
  EXPECT_GT(scripts, 3u);
  EXPECT_GT(uses, 50u) << "the interpreter names the table's entries as Block.entry";
}

// The ids the native side renders for scripts to find: a script or a
// stylesheet that spells one out of the table keeps working until the id
// changes, then finds nothing without a word.
TEST(PageContract, ThePageFindsTheNativeSidesElementsOnlyThroughTheTable) {
  std::size_t read = 0;
  for (const auto& asset : kestrune::base::assets::all()) {
    const std::string path(asset.path);
    const bool script = path.ends_with(".js"), sheet = path.ends_with(".css");
    if ((!script && !sheet) || path == "ui/page_protocol.js") continue;
    ++read;
    // Class names may be the same words as an id ("chat-input" is both).
    static const std::regex classes(R"(className\s*=\s*["'`][^"'`]*["'`]|classList\.\w+\([^)]*\))");
    const std::string text = std::regex_replace(std::string(asset.text()), classes, "");
    for (const auto element : ui::kPageElements) {
      const std::string id(ui::wire_name(element));
      // A script's string ("chat-input", '#chat-input'); a stylesheet's id
      // selector, not the start of a longer name.
      const std::regex spelled(script ? "[\"'`]#?" + id + "[\"'`]" : "#" + id + "(?![A-Za-z0-9_-])");
      std::smatch m;
      EXPECT_FALSE(std::regex_search(text, m, spelled))
          << path << " spells " << m.str() << ", an id of the table's PageElement";
    }
  }
  EXPECT_GT(read, 10u);
}

}  // namespace
