#include "components/signin/device_link.hpp"

#include "ui/html.hpp"

namespace kestrune::components::signin {

using namespace ui::html;

ui::Element SignInRequests(const state::AppState&) { return ui::none(); }

}  // namespace kestrune::components::signin
