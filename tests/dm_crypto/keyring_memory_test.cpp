// The keyring's secrets never stay behind in heap blocks it frees: not when
// it grows, is copied, assigned or destroyed, and not in the buffers of its
// text form.

#include "dm_crypto/keyring.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "crypto/secret_text.hpp"
#include "support/freed/freed_memory.hpp"

namespace kestrune::dm_crypto {
namespace {

using testing::FreedMemoryWatch;

const std::string kAlice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kBob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kCarol = "c8a9d5a91091ad851c668b0736c1c9a02936c0d3ad62670858088047ba057475";

Keyring ring(std::initializer_list<std::string> secrets) {
  std::string text = R"({"keys":[)";
  for (const auto& s : secrets) text += (text.back() == '[' ? "\"" : ",\"") + s + "\"";
  return Keyring::from_json(text + "]}").value();
}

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
