// The libFuzzer binaries compile the readers without the logging: libsodium
// is started here without the program's log line. The replayer in the test
// tree has the program's own start-up in kestrune_core instead.

#include <sodium.h>

#include <cstdlib>

#include "crypto/init.hpp"

namespace kestrune::crypto {

void init() {
  if (sodium_init() < 0) std::abort();
}

}  // namespace kestrune::crypto
