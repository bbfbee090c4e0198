// Starts libsodium in every test and benchmark binary, as main() does in the
// application, before any test or benchmark runs.

#include "crypto/init.hpp"

namespace {

[[maybe_unused]] const bool crypto_started = (kestrune::crypto::init(), true);

}  // namespace
