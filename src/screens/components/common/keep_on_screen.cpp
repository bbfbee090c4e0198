/*
 * Builds a page script that shifts an element back inside the window, and a property that runs it
 * on mounting.
 */
#include "components/common/keep_on_screen.hpp"

#include "ui/page.hpp"

namespace kestrune::components::common {

// The shift is a transform, which changes neither `style.top` nor the measured size, so repeated
// fits do not add up. With a window 800 high, an element 300 high at top 600 moves by 800 - 8 -
// 300 - 600 = -108. The outer maximum wins for an element too tall to fit, keeping its top edge in
// view.
std::string keep_on_screen_script(const std::string& element_id) {
  // The marker stops a second observer on the same element.
  return "const el = document.getElementById(" + ui::js_literal(element_id) + R"();
        if (el && !el.__keepOnScreen) {
            el.__keepOnScreen = true;
            const fit = () => {
                const m = 8;
                const top = parseFloat(el.style.top) || 0, left = parseFloat(el.style.left) || 0;
                const minTop = (parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--titlebar-h')) || 0) + m;
                const dy = Math.max(minTop - top, Math.min(0, innerHeight - m - el.offsetHeight - top));
                const dx = Math.max(m - left, Math.min(0, innerWidth - m - el.offsetWidth - left));
                el.style.transform = `translate(${dx}px, ${dy}px)`;
            };
            new ResizeObserver(fit).observe(el);
            fit();
        })";
}

ui::html::Prop keep_on_screen(const std::string& element_id) {
  return ui::html::on_mounted(
      [script = keep_on_screen_script(element_id)](ui::Event&) { (void)ui::eval(script); });
}

}  // namespace kestrune::components::common
