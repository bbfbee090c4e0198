// Kestrune: the desktop client of a self-hosted voice and text chat service.

#include <cstdio>

#include "base/log.hpp"
#include "crypto/init.hpp"

int main() {
  kestrune::base::log::install(kestrune::base::log::Filter::from_env(false));
  kestrune::crypto::init();
  static const kestrune::base::log::Logger logger("main");
  logger.warn("main: kestrune {} has no window yet", KESTRUNE_VERSION);
  std::printf("Kestrune %s\n", KESTRUNE_VERSION);
  return 0;
}
