// Stands in for the program at its "Restart to update" button: restarts into
// the file named by its argument, as the running program would.
#include <cstdio>

#include "desktop/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string error = kestrune::desktop::updater::restart(argv[1]);
  std::puts(error.c_str());
  return 1;
}
