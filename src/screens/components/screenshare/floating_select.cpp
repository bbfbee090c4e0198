#include "components/screenshare/floating_select.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "rt/task.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

namespace {

constexpr double kOptionHeight = 32;
constexpr double kListPadding = 10;
constexpr double kMaxListHeight = 280;
constexpr double kTitleBar = 32;
constexpr double kMargin = 8;
constexpr double kGap = 4;
constexpr double kDefaultViewport = 800;

// Measures the button and opens the list beside it; a failed measurement leaves it closed.
rt::Task<void> open_list(ui::ElementRef trigger, ui::Signal<std::optional<std::string>> position,
                         ui::Signal<bool> measuring, std::size_t options) {
  const auto rect = co_await trigger.measure();
  if (!rect) {
    measuring.set(false);
    co_return;
  }
  double viewport = kDefaultViewport;
  const ui::Eval inner_height = ui::eval("return window.innerHeight;");
  if (const auto answer = co_await inner_height.result(); answer && answer->is_number())
    viewport = answer->get<double>();
  measuring.set(false);
  position.set(floating_list_style(rect->x, rect->y, rect->width, rect->height, viewport, options));
}

}  // namespace

std::string floating_list_style(double x, double y, double width, double height, double viewport_height,
                                std::size_t options) {
  const double estimate = static_cast<double>(options) * kOptionHeight + kListPadding;
  const double wanted = std::min(estimate, kMaxListHeight);
  const double below = viewport_height - (y + height) - kMargin;
  const double above = y - kTitleBar - kMargin;
  if (below >= wanted || below >= above)
    return fmt::format("left:{}px; width:{}px; top:{}px; max-height:{}px;", x, width, y + height + kGap,
                       std::min(wanted, below));
  return fmt::format("left:{}px; width:{}px; bottom:{}px; max-height:{}px;", x, width,
                     viewport_height - y + kGap, std::min(wanted, above));
}

ui::Element FloatingSelect(const FloatingSelectProps& p) {
  auto position = ui::use_signal(std::optional<std::string>{});
  auto trigger = ui::use_signal(std::optional<ui::ElementRef>{});
  // A second press while the button is being measured opens nothing more.
  auto measuring = ui::use_signal(false);
  const bool open = position.get().has_value();
  const std::size_t count = p.options.size();

  auto close = [position](ui::Event&) { position.set(std::nullopt); };
  std::vector<ui::Element> items;
  items.reserve(p.options.size());
  if (open) {
    for (const auto& option : p.options) {
      items.push_back(
          button({key(option.value), type("button"),
                  cls(option.value == p.selected ? "screenshare-source active" : "screenshare-source"),
                  on_click([position, choose = p.on_select, value = option.value](ui::Event&) {
                    position.set(std::nullopt);
                    choose(value);
                  })},
                 span(option.label)));
    }
  }
  return div(
      {cls("screenshare-select-wrap")},
      button({type("button"), cls(open ? "screenshare-select-trigger open" : "screenshare-select-trigger"),
              on_mounted([trigger](ui::Event& e) { trigger.set(e.element()); }),
              on_click([position, trigger, measuring, count](ui::Event&) {
                if (position.peek()) {
                  position.set(std::nullopt);
                  return;
                }
                const auto& element = trigger.peek();
                if (!element || measuring.peek()) return;
                measuring.set(true);
                ui::spawn(open_list(*element, position, measuring, count));
              })},
             span(p.value_label), span({cls("screenshare-select-arrow")}, "\u25be")),
      ui::when(open, [&] {
        return fragment(
            div({cls("dropdown-click-catcher"), on_click(close), on_wheel(close)}),
            div({cls("screenshare-select-list floating"), style(*position.read())}, std::move(items)));
      }));
}

}  // namespace kestrune::components::screenshare
