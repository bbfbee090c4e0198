#pragma once
// Replaces an installed function for as long as the override lives, then puts
// the previous one back: how tests swap an engine's starter for a script.
//
//   using SessionStarterOverride = base::ScopedOverride<SessionStarter, &install_session_starter>;
//   SessionStarterOverride use_script{[](voice::SessionInputs in) { ... }};

#include <utility>

namespace kestrune::base {

// `Install` installs its argument and returns what was installed before.
template <class Fn, Fn (*Install)(Fn)>
class ScopedOverride {
 public:
  explicit ScopedOverride(Fn fn) : previous_(Install(std::move(fn))) {}
  ~ScopedOverride() { Install(std::move(previous_)); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Fn previous_;
};

}  // namespace kestrune::base
