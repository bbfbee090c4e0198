#pragma once
// The debug check against `[&]` closures made during a component render.
//
// A listener, callback, effect or memo outlives the render that made it; a
// closure that captured the render's locals or its props by reference reads
// a dead stack frame or freed props once the render returns. Debug builds
// stop the program at the creation of a closure that holds only such
// references, saying what was captured; release builds check nothing.
// ASan's detect_stack_use_after_return, on in the test tree, reports the
// rest when they run.

#include <cstddef>

namespace kestrune::ui::detail {

#ifndef NDEBUG
// Aborts, naming `what` ("a listener"), when the `size` bytes at `closure`
// are nothing but addresses of the running component render's locals or of
// its props (what `[&]` makes). Outside a render it checks nothing.
void check_captures(const void* closure, std::size_t size, const char* what);
#else
inline void check_captures(const void*, std::size_t, const char*) {}
#endif

template <class F>
void check_captures(const F& closure, const char* what) {
  check_captures(&closure, sizeof(F), what);
}

}  // namespace kestrune::ui::detail
