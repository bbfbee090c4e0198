/*
 * Awaits the element's focus request and discards whatever it returns.
 */
#include "components/common/focus.hpp"

namespace kestrune::components::common {

rt::Task<void> take_focus(ui::ElementRef element) { (void)co_await element.focus(); }

}  // namespace kestrune::components::common
