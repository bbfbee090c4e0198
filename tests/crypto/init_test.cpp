#include "crypto/init.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace kestrune::crypto {
namespace {

// Nothing in the library starts libsodium on demand any more, so every test
// binary must have started it before its first test.
TEST(CryptoInit, LibsodiumRunsBeforeTheFirstTestAndInitCanBeRepeated) {
  EXPECT_EQ(sodium_init(), 1);  // 1: it was already running
  init();
  EXPECT_EQ(sodium_init(), 1);
}

}  // namespace
}  // namespace kestrune::crypto
