// Stands in for the program at its "Restart to update" button: restarts into
// the file named by its argument, as the running program would; with
// "--own-exit" after it, through an exit of its own, as the program sets one.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "desktop/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "--own-exit")) return 2;
  std::function<void()> own_exit;
  if (argc == 3)
    own_exit = [] {
      std::puts("own exit");
      std::fflush(stdout);
      std::_Exit(0);
    };
  const std::string error = kestrune::desktop::updater::restart(argv[1], own_exit);
  std::puts(error.c_str());
  return 1;
}
