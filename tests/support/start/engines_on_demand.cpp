// The tests build application states without the program's owner, which
// attaches each state's engines: in a test binary, the control layer makes
// a state's set of engines on its first use instead of stopping.

#include "engine_control/engines.hpp"

namespace {

[[maybe_unused]] const bool engines_on_demand = [] {
  kestrune::engine_control::make_engines_on_demand(true);
  return true;
}();

}  // namespace
