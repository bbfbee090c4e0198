/*
 * Checks that a recovery code leads to fixed keys and that people can type it loosely. Two pinned
 * codes anchor recovery_from_code to known results; the second of them is then respelled in many
 * ways that must give equal keys, while near misses must give nothing. Codes from
 * new_recovery_code are checked for shape and fed back through the same reader. Keys are compared
 * as hex text through derived().
 */
#include "identity/recovery.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/hex.hpp"

namespace kestrune::identity {
namespace {

// The 32 symbols of a written code. I, L, O and U are absent, so a typed o can be read as 0 and i
// or l as 1 without ambiguity, while U has no reading and is refused.
const std::string kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct Derived {
  std::string signing_seed, signing_public, vault_key;
};

Derived derived(const RecoveryKeys& keys) {
  return {keys.signing.seed_hex(), keys.signing.public_key_hex(), base::hex::encode(keys.vault_key)};
}

bool operator==(const Derived& a, const Derived& b) {
  return a.signing_seed == b.signing_seed && a.signing_public == b.signing_public &&
         a.vault_key == b.vault_key;
}

TEST(RecoveryCode, DerivesPinnedKeys) {
  struct Case {
    std::string code;
    Derived keys;
  };
  // HKDF-SHA256 and Ed25519 computed independently of this program.
  const Case cases[] = {
      {"ABCDE-12345-FGHJK-MNPQR-STVWX-YZ012",
       {"72ec741031ffdf65ae34e865b8a566e296c591b5034713ca1d1acf7134812f7b",
        "9c0d79e90ce9c72229497057950419780e5d842a845d78a81f4b9354fb8798f8",
        "f83eeddb8f2ba0f25efa8d311363c9037df20670e453151ceb286dc74cd8f9fd"}},
      {"01234-56789-ABCDE-FGHJK-MNPQR-STVWX",
       {"559870f3dbf1ef7adb311b08e0a25181a35bbbcf898314b50ee1b2bca3e3fbfb",
        "8d0357b2793f88ad676fe5a6cd196572e30f5b44c6a04c0350b3eec9829c752e",
        "e99794b54beba7c8328e5000a6b6d6e49245aa718365b3b27c7d40d4f38ab0f4"}},
  };
  for (const auto& c : cases) {
    const auto keys = recovery_from_code(c.code);
    // ASSERT, not EXPECT: the next line dereferences the result, which is empty for a refused
    // code.
    ASSERT_TRUE(keys) << c.code;
    EXPECT_TRUE(derived(*keys) == c.keys) << c.code;
  }
}

TEST(RecoveryCode, ReadsEveryTypedFormOfTheSameCode) {
  const Derived expected = derived(*recovery_from_code("01234-56789-ABCDE-FGHJK-MNPQR-STVWX"));
  // Case, hyphens and white space carry no meaning, wherever they stand or repeat, and the white
  // space includes Unicode kinds such as the no-break and ideographic spaces. Each text still
  // reduces to the same 30 symbols.
  const std::string typed[] = {
      "0123456789ABCDEFGHJKMNPQRSTVWX",
      "01234-56789-abcde-fghjk-mnpqr-stvwx",
      " 01234 56789\tABCDE\nFGHJK\r\nMNPQR STVWX \n",
      "01234-56789-ABCDE\nFGHJK-MNPQR-STVWX",
      "o1234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      "O1234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      "0i234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      "0I234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      "0l234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      "0L234-56789-ABCDE-FGHJK-MNPQR-STVWX",
      "--01234--56789-ABCDE-FGHJK-MNPQR-STVWX--",
      "01234\u00a056789\u200aABCDE\u3000FGHJK\u2028MNPQR\u0085STVWX",
  };
  for (const auto& text : typed) {
    const auto keys = recovery_from_code(text);
    ASSERT_TRUE(keys) << text;
    EXPECT_TRUE(derived(*keys) == expected) << text;
  }
}

TEST(RecoveryCode, RefusesTextsThatAreNoCode) {
  // The last entry needs its explicit length: 34 characters up to the W, the NUL and the X make
  // 36. Built from a plain literal it would end at the NUL and merely repeat the 29-symbol case.
  const std::string refused[] = {
      "",
      "01234-56789-ABCDE-FGHJK-MNPQR-STVW",        // 29
      "01234-56789-ABCDE-FGHJK-MNPQR-STVWXY",      // 31
      "01234-56789-ABCDE-FGHJK-MNPQR-STVWU",       // U is not in the alphabet
      "01234\u201356789-ABCDE-FGHJK-MNPQR-STVWX",  // en dash
      "01234-56789-ABCDE-FGHJK-MNPQR-STVW\u00c4",  // non-ASCII letter
      "01234-56789-ABCDE-FGHJK-MNPQR-STVW.",
      "01234-56789-ABCDE-FGHJK-MNPQR-STVW\xff",  // not UTF-8
      std::string("01234-56789-ABCDE-FGHJK-MNPQR-STVW\0X", 36),
  };
  for (const auto& text : refused) EXPECT_FALSE(recovery_from_code(text)) << text;
}

TEST(RecoveryCode, NewCodesHaveTheShownShapeAndReadBack) {
  std::set<std::string> seen;
  for (int round = 0; round < 20; ++round) {
    const std::string code = new_recovery_code();
    ASSERT_EQ(code.size(), 35u) << code;
    for (std::size_t i = 0; i < code.size(); ++i) {
      // Six groups of 5 symbols and 5 hyphens make 35 characters, so the hyphens stand at 5, 11,
      // 17, 23 and 29, the indexes that leave 5 when divided by 6.
      if (i % 6 == 5)
        EXPECT_EQ(code[i], '-') << code;
      else
        EXPECT_NE(kAlphabet.find(code[i]), std::string::npos) << code;
    }
    const auto first = recovery_from_code(code);
    const auto again = recovery_from_code(code);
    ASSERT_TRUE(first && again) << code;
    EXPECT_TRUE(derived(*first) == derived(*again));
    seen.insert(code);
  }
  // A set drops duplicates, so a size of 20 means that no code came twice.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace kestrune::identity
