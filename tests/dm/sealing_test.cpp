// Opening envelopes into shown messages, sealing for a route, reaction sets
// and the sender check that keeps a server from writing as a peer.

#include "dm/sealing.hpp"

#include "dm_fixture.hpp"

namespace kestrune::testing {
namespace {

const std::string kAt = "2026-12-16 09:00:00";

TEST(DmServerTime, ReadsTheServersPatternOnly) {
  // The fraction is read as decimal places: .5 gives 500 ms, and 1 s plus .123456789 gives 1123
  // ms, with the digits beyond milliseconds dropped.
  EXPECT_EQ(dm::server_time_ms("2026-12-16 09:00:00"), kNineOClock);
  EXPECT_EQ(dm::server_time_ms("2026-12-16 09:00:00.5"), kNineOClock + 500);
  EXPECT_EQ(dm::server_time_ms("2026-12-16 09:00:01.123456789"), kNineOClock + 1123);
  // In order: a T as separator, no seconds, a day that does not exist, a dot without digits, a
  // zone letter, hour 24, and an empty text.
  for (const char* bad : {"2026-12-16T09:00:00", "2026-12-16 09:00", "2026-02-30 09:00:00",
                          "2026-12-16 09:00:00.", "2026-12-16 09:00:00Z", "2026-12-16 24:00:00", ""})
    EXPECT_FALSE(dm::server_time_ms(bad)) << bad;
}

TEST(DmDecrypt, OwnMessageOfAnOlderKeyTimeClampAndUndecryptable) {
  const auto held = std::vector{public_of('P')};
  // Sent by this user with an older key B, to P.
  auto own = sealed_envelope("m1", "me", "p", 'B', 'P', "hello", kNineOClock - 600000);
  // Key B is second in the keyring, yet the message opens, because the sender's key is looked up
  // among all held keys. The sender id "me" makes it this user's own message.
  auto msg = dm::decrypt(keyring_of("AB"), "a", "me", own, held);
  EXPECT_EQ(msg.text, "hello");
  EXPECT_TRUE(msg.mine);
  EXPECT_EQ(msg.peer_id, "p");
  // The sealed time may differ from the server's by 300000 ms at most; 600000 ms early is pulled
  // up to that edge.
  EXPECT_EQ(msg.at, kNineOClock - 300000) << "ten minutes early is clamped to five";

  // Two minutes late is inside the five-minute window, so the sealed time is kept unchanged.
  auto two_after = sealed_envelope("m2", "p", "me", 'P', 'A', "hi", kNineOClock + 120000);
  EXPECT_EQ(dm::decrypt(keyring_of("A"), "a", "me", two_after, held).at, kNineOClock + 120000);

  // With no readable server time there is nothing to clamp against, and the sealed 42 is used as
  // it is.
  auto odd_time = sealed_envelope("m3", "p", "me", 'P', 'A', "hi", 42, "2026-12-16T09:00:00");
  EXPECT_EQ(dm::decrypt(keyring_of("A"), "a", "me", odd_time, held).at, 42) << "unreadable server time";

  // The keyring lacks Z, so the text stays sealed and so does its time. The server time is
  // unreadable as well, which leaves 0.
  auto to_lost_key = sealed_envelope("m4", "p", "me", 'P', 'Z', "lost", 42, "2026-12-16T09:00:00");
  // This set is sealed to A and could be opened on its own, so the empty result below comes from
  // the unreadable message.
  to_lost_key.reactions.push_back(sealed_reaction("p", "m4", {"👍"}, 'P', 'A'));
  auto unreadable = dm::decrypt(keyring_of("A"), "a", "me", to_lost_key, held);
  EXPECT_FALSE(unreadable.text);
  EXPECT_FALSE(unreadable.mine);
  EXPECT_EQ(unreadable.at, 0);
  EXPECT_TRUE(unreadable.peer_reactions.empty()) << "no reactions on an undecryptable message";
}

TEST(DmDecrypt, ReactionsOnlyFromTheirSealers) {
  auto e = sealed_envelope("m1", "p", "me", 'P', 'A', "hi", kNineOClock);
  // The peer's good set shrinks to one entry: the repeat and the blank are removed. The third set
  // is sealed for message "other", and the last by key X, which is not among the peer's held keys.
  e.reactions = {
      sealed_reaction("me", "m1", {"👍"}, 'A', 'P'), sealed_reaction("p", "m1", {"🎉", "🎉", " "}, 'P', 'A'),
      sealed_reaction("p", "other", {"❌"}, 'P', 'A'), sealed_reaction("p", "m1", {"😈"}, 'X', 'A')};
  auto msg = dm::decrypt(keyring_of("A"), "a", "me", e, {public_of('P')});
  EXPECT_EQ(msg.my_reactions, std::vector<std::string>{"👍"});
  EXPECT_EQ(msg.peer_reactions, std::vector<std::string>{"🎉"})
      << "another message's set and a stranger's are skipped";
}

TEST(DmDecrypt, AnEnvelopeOpensAtMostTwoReactionSets) {
  // One set per user: a server that pads the list does not make the client open it all.
  auto e = sealed_envelope("m1", "p", "me", 'P', 'A', "hi", kNineOClock);
  // The genuine set stands third, behind two from a stranger's key. Reading stops at two, so it is
  // not shown either, while the message text is unaffected.
  e.reactions = {sealed_reaction("p", "m1", {"😈"}, 'X', 'A'), sealed_reaction("p", "m1", {"😈"}, 'X', 'A'),
                 sealed_reaction("p", "m1", {"🎉"}, 'P', 'A')};
  LogCapture log;
  auto msg = dm::decrypt(keyring_of("A"), "a", "me", e, {public_of('P')});
  EXPECT_EQ(msg.text, "hi");
  EXPECT_TRUE(msg.peer_reactions.empty());
  EXPECT_NE(log.text().find("came with 3 reaction sets"), std::string::npos);
}

TEST(DmOpenReaction, FiltersBlankLongAndRepeatedEntriesToTwenty) {
  // The blank, the repeat and the 17-character entry are filtered out before the limit applies.
  // One emoji plus e0 to e18 makes 20, so e19 to e24 fall off the end.
  std::vector<std::string> r = {"   ", "😀", "😀", std::string(17, 'x')};
  for (int i = 0; i < 25; ++i) r.push_back("e" + std::to_string(i));
  auto set = dm::open_reaction(keyring_of("A"), "m", sealed_reaction("p", "m", r, 'P', 'A'));
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->first);
  ASSERT_EQ(set->second.size(), 20u);
  EXPECT_EQ(set->second[0], "😀");
  EXPECT_EQ(set->second[19], "e18");
}

class DmSealing : public DmTest {};

// Walks through the conditions one at a time. With neither a keyring nor a peer the locked error
// wins; after that an unknown peer and a known peer without a key give the same message.
TEST_F(DmSealing, SealForNeedsKeysAndThePeersKeyAndOpensForThePeer) {
  const models::DmRoute route{"a", "p"};
  EXPECT_EQ(dm::seal_for(s, route, "x", 1).error().message(), "DMs are locked");
  keys("A");
  EXPECT_EQ(dm::seal_for(s, route, "x", 1).error().message(), "This user has no DM key");
  place("a", {dm_peer("p", std::nullopt)});
  EXPECT_EQ(dm::seal_for(s, route, "x", 1).error().message(), "This user has no DM key");
  place("a", {dm_peer("p", 'P')});
  auto sealed = dm::seal_for(s, route, "hello", 7);
  ASSERT_TRUE(sealed);
  // Opened with P's keyring to show what the peer receives: the text under "t" and the given time
  // 7 under "ts".
  auto plain = dm_crypto::open(keyring_of("P"), sealed->sender_key, sealed->recipient_key, sealed->nonce,
                               sealed->ciphertext);
  EXPECT_EQ(plain, R"({"t":"hello","ts":7})");
}

// All three envelopes involve this user's key A, so they could be decrypted. What refuses them is
// the other side's key: X or Q, where the envelope claims a conversation with p, whose key is P.
TEST_F(DmSealing, OpenEnvelopeRefusesWhatThePeersKeysDidNotSeal) {
  keys("A");
  place("a", {dm_peer("p", 'P'), dm_peer("q", 'Q')});
  LogCapture log;
  // A throw-away key X seals "from p"; Q's message to this user is relabelled as p's; and
  // this user's own message to Q is moved into the conversation with p.
  const models::DmEnvelope refused[] = {
      sealed_envelope("f1", "p", "me", 'X', 'A', "forged", kNineOClock),
      sealed_envelope("f2", "p", "me", 'Q', 'A', "replayed", kNineOClock),
      sealed_envelope("f3", "me", "p", 'A', 'Q', "moved", kNineOClock),
  };
  for (const auto& e : refused) EXPECT_FALSE(dm::open_envelope(s, "a", e)) << e.id;
  EXPECT_NE(log.text().find("dm: dropped message f1 on a"), std::string::npos) << log.text();
  // The same call with P's real key passes, so the refusals above are due to the keys.
  EXPECT_EQ(dm::open_envelope(s, "a", sealed_envelope("ok", "p", "me", 'P', 'A', "real", kNineOClock))->text,
            "real");

  // The key pinned at first sight still counts after the server started publishing another.
  s->dm.local.update([](auto& l) { l.pins["a|p"] = public_of('O'); });
  // Pins are stored under "address|user". The server still lists P for this peer, and the pinned O
  // is accepted beside it.
  EXPECT_TRUE(dm::open_envelope(s, "a", sealed_envelope("old", "p", "me", 'O', 'A', "older", kNineOClock)));
}

TEST_F(DmSealing, ReactionLimitAndNoOpChangesSendNothing) {
  keys("A");
  place("a", {dm_peer("p", 'P')});
  state::DmMsg msg;
  msg.id = "m";
  msg.address = "a";
  msg.peer_id = "p";
  // Fills the message exactly to the limit, so one more distinct reaction is refused.
  for (int i = 0; i < 20; ++i) msg.my_reactions.push_back("e" + std::to_string(i));
  load_history(public_of('P'), {msg});
  auto refused = rt::block_on_ui(dm::react(msg, "new", s, true));
  EXPECT_EQ(refused.error().message(), "You can use at most 20 different reactions on one message.");
  // The reaction is already in the set, so the limit does not apply even though the set is full.
  EXPECT_TRUE(rt::block_on_ui(dm::react(msg, "e3", s, true))) << "already there: success, no request";
  // Removing a reaction that is not there succeeds too, and the stored set keeps its 20 entries.
  EXPECT_TRUE(rt::block_on_ui(dm::react(msg, "absent", s, false)));
  EXPECT_EQ(history(public_of('P'))[0].my_reactions.size(), 20u);
}

}  // namespace
}  // namespace kestrune::testing
