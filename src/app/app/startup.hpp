#pragma once
// The program from its first instruction to the running window, in a fixed
// order: the launch link, the single-instance guard, the preferences' log
// level, logging, the application id, the desktop entry, the tray queues and
// handlers, then the program's owner (program.hpp) with its window, whose
// main loop keeps the main thread until the quit path ends it; the owner's
// stop then ends the rest.

#include "app/program.hpp"

namespace kestrune::app {

// The body of main(): 0 after a hand-over to the running instance or a quit.
// `outside` is what the program's owner takes from outside, its window made
// here.
int run(int argc, char** argv, Outside outside = {});

// The switch with which WebKit takes the C library's heap for its own. It is
// read before main() runs: the executable answers it until then (main.cpp),
// and run() sets it for the web processes, unless the user set it.
inline constexpr const char* kWebKitHeapVariable = "Malloc";

}  // namespace kestrune::app
