// Kestrune: the desktop client of a self-hosted voice and text chat service.

#include <cstdio>

#include "log.hpp"

int main() {
  kestrune::log::install(kestrune::log::Filter::from_env(false));
  static const kestrune::log::Logger logger("main");
  logger.warn("main: kestrune {} has no window yet", KESTRUNE_VERSION);
  std::printf("Kestrune %s\n", KESTRUNE_VERSION);
  return 0;
}
