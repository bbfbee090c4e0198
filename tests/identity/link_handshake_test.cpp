// The device link's handshake: known answers for the derivation and the
// sealed bundle (computed with an independent X25519, HKDF and
// XChaCha20-Poly1305), and the checks each side makes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "identity/device_link.hpp"
#include "identity/link_handshake.hpp"

namespace kestrune::testing {
namespace {

namespace dl = identity::device_link;
using dl::Bytes32;

// value() throws when the text does not decode. The constants below are built before main runs, so
// a mistyped one ends the program at once.
Bytes32 b32(std::string_view hex) { return base::hex::decode32(hex).value(); }

// RFC 7748, section 6.1: the giving device is Alice, the new one Bob.
const Bytes32 kGiverSecret = b32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
const Bytes32 kTakerSecret = b32("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
// The public halves of the two secrets above. They are kept as hex text because that is how the
// messages carry them.
constexpr std::string_view kGiverPk = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kTakerPk = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
// What the taker sends in its hello before it shows its public key. The giver later accepts only a
// revealed key that matches this value.
constexpr std::string_view kTakerCommit = "f35e5616160a30bf3c6e79fa73c576d40205e8fc3ba4e1c6dcf93e6b98e857b4";
constexpr std::string_view kLinkId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kDevice = "Ada's laptop (Linux)";
// Expected session of a sign-in link whose secret is 00 01 .. 1f, and of a request by name.
constexpr std::string_view kLinkKey = "73e6d6b87f1908de82e08d661158942cd2dbba19968df67efe122680ac17630a";
// The code belongs to the same derivation as the key, so a change to the derivation's inputs or
// their order has to be answered in both constants.
constexpr std::string_view kLinkCode = "8770";
constexpr std::string_view kByNameKey = "e13e4aeb6ef10ec5221dd634d32aad089adab2369e4159a36e2947e3621774b7";
constexpr std::string_view kByNameCode = "0596";

std::vector<std::uint8_t> link_secret() {
  std::vector<std::uint8_t> s(32);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}

// Fixed secrets in place of generated ones make every run reach the same session. The giver is
// built as if the hello had already arrived, with the device name and the commitment filled in.
dl::Taker taker() { return dl::Taker{std::string(kDevice), kTakerSecret}; }
dl::Giver giver() { return dl::Giver{std::string(kDevice), kGiverSecret, b32(kTakerCommit)}; }

TEST(LinkHandshakeTest, DerivesTheKnownKeyAndCode) {
  const auto secret = link_secret();
  // Calls the derivation with the shared secret given, so a failure here lies in the derivation
  // itself and not in the key exchange or the messages.
  const dl::Session link = dl::derive(b32(kShared), secret, kLinkId, b32(kGiverPk), b32(kTakerPk), kDevice);
  EXPECT_EQ(base::hex::encode(link.key), kLinkKey);
  EXPECT_EQ(link.code, kLinkCode);
  // A request by name has no link secret and passes an empty one. Everything else is equal, yet
  // both the key and the code differ.
  const dl::Session by_name = dl::derive(b32(kShared), {}, kLinkId, b32(kGiverPk), b32(kTakerPk), kDevice);
  EXPECT_EQ(base::hex::encode(by_name.key), kByNameKey);
  EXPECT_EQ(by_name.code, kByNameCode);  // leading zero kept
}

TEST(LinkHandshakeTest, BothSidesReachTheKnownSession) {
  const auto secret = link_secret();
  // The order of the exchange: the taker's hello with its commitment, the giver's key, the taker's
  // reveal of its own key, and then the giver's session. The taker has its session as soon as it
  // gets the giver's key, while the giver must wait for the reveal.
  const dl::Hello hello = taker().hello();
  EXPECT_EQ(hello, (dl::Hello{1, std::string(kDevice), std::string(kTakerCommit)}));

  // Only the device name and the commitment are checked on this giver. The steps below use the one
  // with the fixed secret, without which the known session could not be reached.
  auto from_hello = dl::Giver::from_hello(hello);
  ASSERT_TRUE(from_hello);
  EXPECT_EQ(from_hello->device, kDevice);
  EXPECT_EQ(from_hello->commit, b32(kTakerCommit));

  const dl::Giver g = giver();
  EXPECT_EQ(g.key(), dl::Key{std::string(kGiverPk)});
  // The result is a pair: the taker's session, and the reveal that has to be sent so that the
  // giver can reach the same one.
  auto taken = taker().on_key(kGiverPk, secret, kLinkId);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->second, dl::Reveal{std::string(kTakerPk)});
  auto given = g.on_reveal(taken->second.pk, secret, kLinkId);
  ASSERT_TRUE(given);
  // Comparing both sides with constants, and not only with each other, also catches a change that
  // both sides would make alike.
  for (const dl::Session* s : {&taken->first, &*given}) {
    EXPECT_EQ(base::hex::encode(s->key), kLinkKey);
    EXPECT_EQ(s->code, kLinkCode);
  }
  // Keys are read in either case.
  auto upper =
      g.on_reveal("DE9B70D274CDF7ED3D060D7B28AABEE9C4B10B9A9DD0EF54991D0C4837D573E8", secret, kLinkId);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->code, kLinkCode);
}

TEST(LinkHandshakeTest, EveryInputChangesTheSession) {
  const auto secret = link_secret();
  const Bytes32 shared = b32(kShared), gpk = b32(kGiverPk), tpk = b32(kTakerPk);
  // Each variant below changes one input of this call and must give another key. An input left out
  // of the derivation would return the base key.
  const std::string base_key = base::hex::encode(dl::derive(shared, secret, kLinkId, gpk, tpk, kDevice).key);
  Bytes32 other_gpk = gpk, other_tpk = tpk, other_shared = shared;
  // A single flipped bit is enough, and each copy is flipped at a different byte: the last, the
  // first and one in between.
  other_gpk[31] ^= 1;
  other_tpk[0] ^= 1;
  other_shared[5] ^= 1;
  auto other_secret = secret;
  other_secret[0] ^= 1;
  const std::string variants[] = {
      base::hex::encode(dl::derive(other_shared, secret, kLinkId, gpk, tpk, kDevice).key),
      base::hex::encode(dl::derive(shared, other_secret, kLinkId, gpk, tpk, kDevice).key),
      base::hex::encode(
          dl::derive(shared, secret, "0f8fad5b-d9cb-469f-a165-70867728950f", gpk, tpk, kDevice).key),
      base::hex::encode(dl::derive(shared, secret, kLinkId, other_gpk, tpk, kDevice).key),
      base::hex::encode(dl::derive(shared, secret, kLinkId, gpk, other_tpk, kDevice).key),
      base::hex::encode(dl::derive(shared, secret, kLinkId, tpk, gpk, kDevice).key),  // order matters
      base::hex::encode(dl::derive(shared, secret, kLinkId, gpk, tpk, "Ada's laptop (Linux).").key),
  };
  for (const std::string& key : variants) EXPECT_NE(key, base_key);
}

TEST(LinkHandshakeTest, TheGiverTakesOnlyAVersionOneHelloWithACommitment) {
  const std::string commit(kTakerCommit);
  std::string upper = commit;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(dl::Giver::from_hello(dl::Hello{1, "x", upper}));
  // Versions on both sides of 1, commitments of 62 and 66 digits, one with a digit that is not
  // hex, and messages of other kinds. Only the first message of the exchange can create a giver.
  const dl::Msg refused[] = {
      dl::Hello{2, "x", commit},
      dl::Hello{0, "x", commit},
      dl::Hello{1, "x", commit.substr(0, 62)},
      dl::Hello{1, "x", commit + "00"},
      dl::Hello{1, "x", commit.substr(0, 63) + "g"},
      dl::Done{},
      dl::Refused{},
      dl::Reveal{std::string(kTakerPk)},
  };
  for (const dl::Msg& msg : refused) EXPECT_FALSE(dl::Giver::from_hello(msg)) << dl::encode(msg);
  // The name both sides derive from: controls dropped, cut to 64, trimmed.
  auto named = dl::Giver::from_hello(dl::Hello{1, "  Ada\a's\x7f laptop  " + std::string(80, 'x'), commit});
  ASSERT_TRUE(named);
  // Without the two control characters the text before the x's is 16 characters long, including
  // two blanks in front. The cut at 64 therefore keeps 48 x's, and trimming then leaves 62
  // characters in all. Trimming before the cut would keep 50 x's, and a side that did so would
  // derive another session.
  EXPECT_EQ(named->device, "Ada's laptop  " + std::string(48, 'x'));  // the leading spaces count
}

TEST(LinkHandshakeTest, BadKeysGiveNoSession) {
  const auto secret = link_secret();
  const std::string zero(64, '0');
  EXPECT_FALSE(taker().on_key(zero, secret, kLinkId));  // all-zero shared secret
  // Public keys must be exactly 64 hex digits: two fewer, two more and a pair that is not hex are
  // each refused.
  EXPECT_FALSE(taker().on_key(kGiverPk.substr(0, 62), secret, kLinkId));
  EXPECT_FALSE(taker().on_key(std::string(kGiverPk) + "00", secret, kLinkId));
  EXPECT_FALSE(taker().on_key("zz" + std::string(kGiverPk.substr(2)), secret, kLinkId));

  // A valid key that is not the committed one.
  EXPECT_FALSE(giver().on_reveal(kGiverPk, secret, kLinkId));
  // The committed key changed in one digit.
  std::string changed(kTakerPk);
  // Picks a digit that surely differs and is still hex, here 7 becomes 0. The text decodes as a
  // key, so it is the commitment that refuses it.
  changed[10] = changed[10] == '0' ? '1' : '0';
  EXPECT_FALSE(giver().on_reveal(changed, secret, kLinkId));
  // Committed to the zero key: the commitment matches, the shared secret is all zero.
  dl::Giver committed_to_zero = giver();
  committed_to_zero.commit = b32("66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
  EXPECT_FALSE(committed_to_zero.on_reveal(zero, secret, kLinkId));
}

TEST(LinkHandshakeTest, OpensTheKnownSealedBundleAndNothingElse) {
  // Built straight from a code and a key, so opening is tested without a handshake before it.
  const dl::Session session("8770", b32(kLinkKey));
  const std::string nonce = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX";  // 40 41 .. 57
  const std::string ct = "Kml3arJRONL80dXcQYwnDwcQpF3mUv2xXiobLGWHzwOGiVbnFR6Tz+iAcA==";
  EXPECT_EQ(session.open(nonce, ct), R"({"local":{"vault_key":"x"}})");

  std::string flipped = ct;
  // The changed character is still valid Base64, here 3 becomes A. Decoding succeeds and the
  // authentication tag has to refuse the bundle.
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  // A nonce is 24 bytes, which is 32 Base64 characters without padding. Both neighbouring lengths
  // are refused, and so are a missing padding and a line feed after the text: the decoder takes
  // one exact spelling.
  const std::pair<std::string, std::string> refused[] = {
      {nonce, flipped},
      {"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVY=", ct},      // 23 bytes
      {"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWA==", ct},  // 25 bytes
      {nonce, ct.substr(0, ct.size() - 2)},          // unpadded
      {nonce, "AAAA"},                               // shorter than a tag
      {"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX\n", ct},
  };
  for (const auto& [n, c] : refused) EXPECT_FALSE(session.open(n, c)) << n << " " << c;
  // The same nonce and ciphertext under another key must not open, even though the code is equal.
  // The code plays no part in the encryption.
  EXPECT_FALSE(dl::Session("8770", b32(kByNameKey)).open(nonce, ct));
}

TEST(LinkHandshakeTest, SealedBundlesOpenUnderTheSameSessionOnly) {
  const dl::Session session("8770", b32(kLinkKey));
  const std::string plaintext(1000, 'q');
  auto a = session.seal(plaintext);
  auto b = session.seal(plaintext);
  ASSERT_TRUE(a && b);
  // 24 nonce bytes make 32 Base64 characters.
  EXPECT_EQ(a->nonce.size(), 32u);
  EXPECT_NE(a->nonce, b->nonce);  // fresh nonces
  EXPECT_EQ(session.open(a->nonce, a->ct), plaintext);
  EXPECT_EQ(session.open(b->nonce, b->ct), plaintext);
  EXPECT_FALSE(dl::Session("8770", b32(kByNameKey)).open(a->nonce, a->ct));
  // Both bundles hold the same text under the same key, so only the nonce is wrong here. A nonce
  // and its ciphertext must stay together.
  EXPECT_FALSE(session.open(b->nonce, a->ct));
}

TEST(LinkHandshakeTest, ChoicesHoldTheRealCodeOnceAmongThreeDifferentOnes) {
  std::set<std::size_t> places;
  // If the three places are equally likely, the chance that one stays unused over 200 rounds is
  // about 3 × (2/3)^200, less than 10^-34. A failure of the last check thus means the place is not
  // random, not bad luck.
  for (int round = 0; round < 200; ++round) {
    const auto list = dl::choices("0042");
    ASSERT_EQ(list.size(), 3u);
    // A set drops duplicates, so a size of three proves that no choice is repeated.
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 3u);
    EXPECT_EQ(std::ranges::count(list, "0042"), 1);
    for (const std::string& c : list) EXPECT_EQ(c.size(), 4u);
    places.insert(static_cast<std::size_t>(std::ranges::find(list, "0042") - list.begin()));
  }
  EXPECT_EQ(places.size(), 3u);  // the real code is not always in one place
}

TEST(LinkHandshakeTest, LinkIdsAreFedInOneCase) {
  EXPECT_EQ(dl::context_link_id("0F8FAD5B-D9CB-469F-A165-70867728950E"), kLinkId);
  const auto secret = link_secret();
  // The link id goes into the derivation, so two spellings of one id would give the sides
  // different codes. Each side passes its own spelling through context_link_id first; here one is
  // lower case and the other upper case.
  auto taken = taker().on_key(kGiverPk, secret, dl::context_link_id(kLinkId));
  auto given =
      giver().on_reveal(kTakerPk, secret, dl::context_link_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  ASSERT_TRUE(taken && given);
  EXPECT_EQ(taken->first.code, given->code);
}

TEST(LinkHandshakeTest, DeviceNamesAreCleanedForTheWireAndForShowing) {
  struct Case {
    std::string in, wire, shown;
  };
  // The wire form is the one both sides derive from; the shown form is for people. They differ in
  // the last row only: the direction override stays in the wire form but is dropped for display,
  // where it would make the end of the name read backwards.
  const Case cases[] = {
      {"  Ada\a's  ", "Ada's", "Ada's"},
      {std::string(70, 'a'), std::string(64, 'a'), std::string(64, 'a')},
      {"\x01\x02\x1f\x7f", "", ""},
      {"a\u00a0b", "a\u00a0b", "a\u00a0b"},  // a no-break space inside stays
      {"\u00a0ab\u00a0", "ab", "ab"},        // and is trimmed at the ends
      {"\xc2\x85x\xc2\x9f", "x", "x"},       // C1 controls
      {"evil\u202egpj.exe", "evil\u202egpj.exe", "evilgpj.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dl::wire_device(c.in), c.wire) << c.in;
    // The giver cleans the name it receives, so a name that is already clean must come through
    // unchanged. Otherwise the two sides would derive from different names.
    EXPECT_EQ(dl::wire_device(c.wire), c.wire);  // idempotent
    EXPECT_EQ(dl::clean_device(c.in), c.shown) << c.in;
  }
}

TEST(LinkHandshakeTest, ABuiltSignInLinkParsesBack) {
  std::array<std::uint8_t, 32> secret{};
  // The sum wraps at 256: the bytes run from F0 to FF and then from 00 to 0F. FC FD FE starts a
  // Base64 group with the value 63, which is "_" in the URL-safe alphabet but "/" in the standard
  // one, where it would split the link's path.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xF0 + i);
  std::string pairs;
  for (int i = 0; i < 32; ++i) pairs += i ? ":0A" : "0A";
  const std::string text =
      dl::signin_link("Chat.Example:8443", "0F8FAD5B-D9CB-469F-A165-70867728950E", secret, pairs);
  // The link carries the fingerprint without its colons, and parsing puts them back.
  EXPECT_NE(text.find("?fp=0A0A0A"), std::string::npos);
  auto parsed = dl::QrLink::parse(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->address, "Chat.Example:8443");
  EXPECT_EQ(parsed->link_id, kLinkId);
  EXPECT_EQ(parsed->secret, secret);
  EXPECT_EQ(parsed->fingerprint, pairs);

  // An empty fingerprint leaves out the whole query, not just its value. The parser refuses an
  // "fp" without digits, so a link with one would not read back.
  const std::string bare = dl::signin_link("host", std::string(kLinkId), secret, "");
  EXPECT_EQ(bare.find('?'), std::string::npos);
  auto without = dl::QrLink::parse(bare);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->fingerprint);
}

}  // namespace
}  // namespace kestrune::testing
