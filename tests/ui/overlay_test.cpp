// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// The overlay layer's markup and dismissal on the headless DOM, and the
// stylesheets the page takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/overlay.hpp"
#include "ui/stylesheets.hpp"

namespace ui = kestrune::ui;
using namespace ui::html;

namespace {

// A small component shows an overlay while a boolean signal is true, and the overlay's dismiss
// callback writes false to that signal. The fixture mounts it with the signal already true, so
// each layer test starts from an open overlay. The tests then find the layer by class, check its
// markup or listeners, or fire keys and presses and look at both the signal and the page. The
// stylesheet test shares none of this state.
struct LayerProps {
  ui::Signal<bool> open;
  ui::OverlayKind kind = ui::OverlayKind::menu;
  bool operator==(const LayerProps&) const = default;
};

ui::Element Layered(const LayerProps& p) {
  // Captures the signal handle by value, not p, since the callback runs on a later event, after
  // this render has returned.
  auto close = ui::use_callback([open = p.open] { open.set(false); });
  // The tracked get() subscribes the render to the signal, so a write of false takes the overlay
  // off the page.
  return div(button({cls("opener")}, "open"), ui::when(p.open.get(), [&] {
               return ui::overlay({.kind = p.kind, .on_dismiss = close, .x = 12, .y = 30, .label = "Actions"},
                                  div({cls("content")}, button({cls("first")}, "Copy")));
             }));
}

class Overlay : public ::testing::Test {
 protected:
  void mount(ui::OverlayKind kind) {
    // The signal must exist before the props copy its handle. A test that mounts in a loop gets a
    // fresh, open signal each time.
    open_ = ui::create_signal(true);
    dom_.mount(ui::component(Layered, LayerProps{open_, kind}));
  }
  ui::HeadlessDom dom_;
  ui::Signal<bool> open_;
};

TEST_F(Overlay, EachKindHasItsLayerPanelAndFocusTrap) {
  struct Case {
    ui::OverlayKind kind;
    const char* layer;
    const char* role;
    std::optional<std::string> trap;
    std::optional<std::string> style;
  };
  const Case cases[] = {
      {ui::OverlayKind::menu, "k-layer-menu", "menu", "menu", "left: 12px; top: 30px;"},
      {ui::OverlayKind::modal, "k-layer-modal", "dialog", "modal", std::nullopt},
      {ui::OverlayKind::tooltip, "k-layer-tooltip", "tooltip", std::nullopt, "left: 12px; top: 30px;"},
  };
  for (const Case& c : cases) {
    mount(c.kind);
    const ui::NodeId layer = dom_.get(ui::by_class("k-layer"));
    EXPECT_TRUE(dom_.has_class(layer, c.layer)) << c.layer;
    // attr() yields an optional, so a std::nullopt in the table demands that the attribute is
    // absent, not merely empty.
    EXPECT_EQ(dom_.attr(layer, "data-kfocustrap"), c.trap) << c.layer;
    const ui::NodeId panel = dom_.get(ui::by_class("k-layer-panel"), layer);
    EXPECT_EQ(dom_.attr(panel, "role"), c.role);
    EXPECT_EQ(dom_.attr(panel, "aria-label"), "Actions");
    EXPECT_EQ(dom_.attr(panel, "style"), c.style) << c.layer;
    EXPECT_EQ(dom_.attr(panel, "aria-modal").has_value(), c.kind == ui::OverlayKind::modal);
    EXPECT_TRUE(dom_.find(ui::by_class("first"), panel));
  }
}

TEST_F(Overlay, EscapeOrAPressOutsideThePanelDismisses) {
  mount(ui::OverlayKind::modal);
  // Presses inside the panel and keys other than Escape leave it open.
  EXPECT_FALSE(dom_.fire(dom_.get(ui::by_class("first")), ui::EventKind::mousedown).default_prevented);
  dom_.key_down(dom_.get(ui::by_class("first")), "Enter");
  EXPECT_TRUE(open_.peek());
  // The key goes to a button inside the panel, so Escape has to dismiss from there too, not just
  // from the layer.
  dom_.key_down(dom_.get(ui::by_class("first")), "Escape");
  EXPECT_FALSE(open_.peek());
  EXPECT_FALSE(dom_.find(ui::by_class("k-layer")));

  open_.set(true);
  dom_.settle();
  // The press lands on the layer itself, which is outside the panel.
  EXPECT_TRUE(dom_.fire(dom_.get(ui::by_class("k-layer")), ui::EventKind::mousedown).default_prevented);
  EXPECT_FALSE(open_.peek());
}

TEST_F(Overlay, ATooltipTakesNoKeysNorPresses) {
  mount(ui::OverlayKind::tooltip);
  const ui::NodeId layer = dom_.get(ui::by_class("k-layer"));
  EXPECT_FALSE(dom_.listens(layer, ui::EventKind::keydown));
  EXPECT_FALSE(dom_.listens(layer, ui::EventKind::mousedown));
}

TEST(Stylesheets, EveryStylesFileIsTakenInNameOrder) {
  const auto sheets = ui::stylesheets();
  ASSERT_FALSE(sheets.empty());
  std::vector<std::string> names;
  for (const auto& s : sheets) {
    EXPECT_TRUE(s.name.starts_with("styles/") && s.name.ends_with(".css")) << s.name;
    EXPECT_FALSE(s.css.empty()) << s.name;
    names.emplace_back(s.name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The runtime's own rules: the overlay layer above the page.
  auto ui_css = std::find(names.begin(), names.end(), "styles/ui.css");
  // Must be an ASSERT: the next line turns the iterator into an index, and end() would index past
  // the last sheet. The index fits both lists because names was filled from sheets in order.
  ASSERT_NE(ui_css, names.end());
  EXPECT_NE(sheets[ui_css - names.begin()].css.find(".k-layer {"), std::string::npos);
}

}  // namespace
