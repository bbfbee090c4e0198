// Stands in for the program at its "Restart to update" button: restarts into
// the file named by its argument, as the running program would, through an
// exit of its own that ends quietly; with "--own-exit" after it, one that
// says so first; with "--no-exit", with no exit at all.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "desktop/updater.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  if (argc != 2 && !(argc == 3 && (mode == "--own-exit" || mode == "--no-exit"))) return 2;
  std::function<void()> exit = [] { std::_Exit(0); };
  if (mode == "--own-exit")
    exit = [] {
      std::puts("own exit");
      std::fflush(stdout);
      std::_Exit(0);
    };
  if (mode == "--no-exit") exit = nullptr;
  const std::string error = kestrune::desktop::updater::restart(argv[1], exit);
  std::puts(error.c_str());
  return 1;
}
