#include "crypto/init.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace kestrune::crypto {

void init() {
  if (sodium_init() >= 0) return;  // 0: started now, 1: already running
  static const base::log::Logger logger("crypto");
  logger.error("crypto: libsodium could not start; stopping");
  // Also on standard error: this may run before logging is installed.
  std::fputs("kestrune: libsodium could not start; stopping\n", stderr);
  std::abort();
}

}  // namespace kestrune::crypto
