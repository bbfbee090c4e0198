// The keyring's secrets never stay behind in heap blocks it frees: not when
// it grows, is copied, assigned or destroyed, and not in the buffers of its
// text form.

#include "dm_crypto/keyring.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "crypto/secret_text.hpp"
#include "keys.hpp"
#include "support/freed/freed_memory.hpp"

namespace kestrune::dm_crypto {
namespace {

using testing::FreedMemoryWatch;

const std::string kCarol = "c8a9d5a91091ad851c668b0736c1c9a02936c0d3ad62670858088047ba057475";

std::string bytes_of(const std::string& hex) {
  const auto bytes = base::hex::decode32(hex).value();
  return std::string(bytes.begin(), bytes.end());
}

TEST(KeyringMemory, GrowingCopyingAndDroppingLeaveNoSecretInFreedBlocks) {
  Keyring mine = ring({kAlice});
  const Keyring theirs = ring({kBob, kCarol});
  const std::string alice = bytes_of(kAlice);
  FreedMemoryWatch watch(alice);
  mine.merge(theirs);  // the storage grows from one entry to three
  {
    Keyring copy = mine;
    copy = theirs;
    copy = Keyring(mine);
  }
  EXPECT_EQ(mine.secrets().size(), 3u);
  EXPECT_EQ(watch.hits(), 0u);
}

TEST(KeyringMemory, TheTextFormLeavesNoSecretInFreedBlocks) {
  const Keyring keyring = ring({kAlice, kBob, kCarol});
  FreedMemoryWatch watch(kAlice);
  std::string text = keyring.to_json();
  EXPECT_NE(text.find(kAlice), std::string::npos);
  crypto::secret::wipe(text);
  EXPECT_EQ(watch.hits(), 0u);
}

}  // namespace
}  // namespace kestrune::dm_crypto
