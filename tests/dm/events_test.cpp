// What the DM socket's events do to the state: new messages (stored,
// announced or read at once), typing marks, edits and deletes of the same
// message only, reaction sets, key changes and deleted users.

#include "dm/events.hpp"

#include "dm_fixture.hpp"
#include "json/read.hpp"
#include "support/played_sounds.hpp"

namespace kestrune::testing {
namespace {

using namespace models::dm_event;

// Feeds socket events straight into dm::handle_event and checks the state they leave behind, so no
// connection takes part. The user holds secret A, and server "a" knows the peers p and q by the
// public keys of P and Q. Messages reach a history stored under the peer's public key, and they
// are kept there only if that history was loaded first, which is why tests call load_history
// before sending. The address passed with an event matters as much as its ids, since message and
// user ids belong to one server.
class DmEvents : public DmTest {
 protected:
  DmEvents() {
    keys("A");
    place("a", {dm_peer("p", 'P'), dm_peer("q", 'Q')});
  }
  void on(models::DmEvent event, const std::string& address = "a") {
    dm::handle_event(s, address, std::move(event));
  }
  void message(models::DmEnvelope e, const std::string& address = "a") {
    on(DmMessage{std::move(e)}, address);
  }
  const std::string p_key = public_of('P');
};

TEST_F(DmEvents, APeersMessageIsStoredInALoadedHistoryAndAnnounced) {
  PlayedSounds played{s};
  // An empty list still counts as loaded: what decides is that the key exists in the messages map,
  // as the unstored message from q shows further down.
  load_history(p_key);
  message(sealed_envelope("m1", "p", "me", 'P', 'A', "hello", kNineOClock));
  ASSERT_EQ(history(p_key).size(), 1u);
  EXPECT_EQ(history(p_key)[0].text, "hello");
  EXPECT_TRUE(s->dm.unread.peek().contains({"a", "p"}));
  // The entry's time is the envelope's created_at text from the server, not the millisecond time
  // sealed inside the payload.
  EXPECT_EQ(s->dm.conversation_entries.peek().at("a").at(0).last_at, "2026-12-16 09:00:00");
  EXPECT_EQ(played.count(models::notify_sound::Sound::message), 1);

  // Never loaded: announced but not stored.
  message(sealed_envelope("m2", "q", "me", 'Q', 'A', "hey", kNineOClock));
  EXPECT_FALSE(s->dm.messages.peek().contains(public_of('Q')));
  EXPECT_TRUE(s->dm.unread.peek().contains({"a", "q"}));
}

TEST_F(DmEvents, ReadAtOnceWhenOnScreenOwnMessagesAndStrangersAreNotAnnounced) {
  PlayedSounds played{s};
  load_history(p_key);
  // Three conditions together mean the message is being seen: the DM view is open, this
  // conversation is active and the window has focus.
  s->dm.hub_open.set(true);
  s->dm.active.set(p_key);
  s->desktop.window_focused.set(true);
  message(sealed_envelope("m1", "p", "me", 'P', 'A', "seen", kNineOClock));
  EXPECT_TRUE(s->dm.unread.peek().empty());
  // The read mark is sent by a background task, so the tasks must finish before the failed attempt
  // can show up in pending_reads.
  ASSERT_TRUE(finish_tasks());
  EXPECT_TRUE(s->dm.pending_reads.peek().contains({"a", "p"})) << "the read mark failed: no server there";

  // Without focus a message would normally become unread, so the empty unread set below comes from
  // the sender being the user, not from reading at once.
  s->desktop.window_focused.set(false);
  message(sealed_envelope("m2", "me", "p", 'A', 'P', "from my other device", kNineOClock));
  EXPECT_TRUE(s->dm.unread.peek().empty());
  EXPECT_EQ(history(p_key).size(), 2u);

  message(sealed_envelope("m3", "stranger", "me", 'S', 'A', "who?", kNineOClock));
  EXPECT_TRUE(s->dm.unread.peek().empty()) << "no peer record: only the entry is kept";
  EXPECT_EQ(played.count(models::notify_sound::Sound::message), 0);
  EXPECT_EQ(s->dm.conversation_entries.peek().at("a").size(), 2u);
}

TEST_F(DmEvents, AForgedOrReplayedMessageIsNeitherStoredNorAnnounced) {
  load_history(p_key);
  LogCapture log;
  // The envelope names p as sender but is sealed by X. The sealing key has to match the one on
  // record for p, so the claimed sender id alone does not count.
  message(sealed_envelope("f1", "p", "me", 'X', 'A', "forged by the server", kNineOClock));
  // Q belongs to a known peer on the same server, yet it is still not p's key: a message is
  // checked against its named sender, not against the set of known keys.
  message(sealed_envelope("f2", "p", "me", 'Q', 'A', "q's words as p's", kNineOClock));
  EXPECT_TRUE(history(p_key).empty());
  EXPECT_TRUE(s->dm.unread.peek().empty());
  EXPECT_NE(log.text().find("dm: dropped message f2"), std::string::npos);
}

TEST_F(DmEvents, TypingMarksLastSixSecondsAfterTheNewestNotice) {
  // The conversation has routes but no key, which suffices because typing marks are looked up by
  // server and user id.
  state::Conversation c;
  c.routes = {{"a", "p"}};
  // Marks at 0 s and 2 s expire at 6 s and 8 s. At 7 s the first expiry has passed and must not
  // remove the second mark; at 9 s both are over.
  on(DmTyping{"p"});
  clock_->advance(std::chrono::seconds(2));
  on(DmTyping{"p"});
  clock_->advance(std::chrono::seconds(5));
  EXPECT_TRUE(s->dm.is_typing(c)) << "the first notice's expiry leaves the newer mark";
  clock_->advance(std::chrono::seconds(2));
  EXPECT_FALSE(s->dm.is_typing(c));
  on(DmTyping{"p"});
  message(sealed_envelope("m1", "p", "me", 'P', 'A', "done", kNineOClock));
  EXPECT_FALSE(s->dm.is_typing(c)) << "a message clears it";
}

TEST_F(DmEvents, EditsKeepPlaceAndReactionsAndTouchOnlyTheSameSendersMessage) {
  load_history(p_key);
  message(sealed_envelope("m1", "p", "me", 'P', 'A', "first", kNineOClock));
  message(sealed_envelope("m2", "me", "p", 'A', 'P', "second", kNineOClock + 1000));
  // The flag true files the set under my_reactions, which the edit below must carry over because
  // an edited envelope brings no reactions.
  dm::apply_reactions(s->dm.messages, "a", "m1", true, {"👍"});
  auto edit = [](const models::DmEnvelope& e) {
    return DmMessageEdited{e.id,    e.sender_id,  e.recipient_id,       e.sender_key, e.recipient_key,
                           e.nonce, e.ciphertext, "2026-12-16 09:05:00"};
  };
  // The edit's payload carries a time almost 100 seconds later. Taking it over would move m1
  // behind m2, which lies one second after it.
  on(edit(sealed_envelope("m1", "p", "me", 'P', 'A', "first, edited", kNineOClock + 99999)));
  EXPECT_EQ(history(p_key)[0].text, "first, edited");
  EXPECT_TRUE(history(p_key)[0].edited);
  EXPECT_EQ(history(p_key)[0].at, kNineOClock) << "the time stays";
  EXPECT_EQ(history(p_key)[0].my_reactions, std::vector<std::string>{"👍"});

  // The peer cannot edit this user's message, nor can another server edit it.
  on(edit(sealed_envelope("m2", "p", "me", 'P', 'A', "hijacked", kNineOClock)));
  // p holds the same key on b, so this edit would open; the differing server address is what keeps
  // it away from a's m1.
  place("b", {dm_peer("p", 'P')});
  on(edit(sealed_envelope("m1", "p", "me-b", 'P', 'A', "from b", kNineOClock)), "b");
  EXPECT_EQ(history(p_key)[1].text, "second");
  EXPECT_EQ(history(p_key)[0].text, "first, edited");

  on(DmMessageDeleted{"m1"}, "b");
  EXPECT_EQ(history(p_key).size(), 2u) << "another server's delete";
  on(DmMessageDeleted{"m1"});
  ASSERT_EQ(history(p_key).size(), 1u);
  EXPECT_EQ(history(p_key)[0].id, "m2");
}

TEST_F(DmEvents, ASealedPayloadIsShownOnceAndAShownIdKeepsItsTextUntilAGenuineEdit) {
  // With p known on b under the same key, the replay there passes the sender check and reaches the
  // test for a repeated payload.
  place("b", {dm_peer("p", 'P')});
  const models::DmEnvelope hello = sealed_envelope("m1", "p", "me", 'P', 'A', "hello", kNineOClock);
  const models::DmEnvelope bye = sealed_envelope("m2", "p", "me", 'P', 'A', "bye", kNineOClock + 1000);
  auto as_edit = [](const models::DmEnvelope& e, std::string id) {
    return DmMessageEdited{std::move(id),   e.sender_id, e.recipient_id, e.sender_key,
                           e.recipient_key, e.nonce,     e.ciphertext,   "2026-12-16 09:05:00"};
  };
  // Changes the id and recipient but keeps keys, nonce and ciphertext, so the copy opens as well
  // as the first envelope did.
  auto copy = [](models::DmEnvelope e, std::string id, std::string recipient) {
    e.id = std::move(id);
    e.recipient_id = std::move(recipient);
    return e;
  };
  struct Case {
    std::string name;
    models::DmEvent event;
    std::string address;
    std::string log;
  };
  // The log text tells the cases apart, since each leaves the history unchanged. In the fourth the
  // payload is sealed to Z, which the user does not hold; in the fifth the seal is p's own, but
  // the payload was already shown as m2.
  const Case cases[] = {
      {"replayed under a new id", DmMessage{copy(hello, "m9", "me")}, "a",
       "a copy of a message already shown"},
      {"replayed on a second server", DmMessage{copy(hello, "m1", "me-b")}, "b",
       "a copy of a message already shown"},
      {"a shown id with other content and no edit",
       DmMessage{sealed_envelope("m1", "p", "me", 'P', 'A', "rewritten", kNineOClock)}, "a",
       "without an edit"},
      {"an edit that does not open",
       as_edit(sealed_envelope("m1", "p", "me", 'P', 'Z', "?", kNineOClock), "m1"), "a",
       "its edit doesn't open"},
      {"an edit carrying another message's payload", as_edit(bye, "m1"), "a",
       "repeats a message already shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayedSounds played{s};
    // Replacing the history with an empty one lets hello and bye be shown again in the next case,
    // so a payload counts as repeated only while its message is still there.
    load_history(p_key);
    s->dm.unread.set({});
    message(hello);
    message(bye);
    LogCapture log;
    on(c.event, c.address);
    const auto& list = history(p_key);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].text, "hello");
    EXPECT_EQ(list[1].text, "bye");
    EXPECT_FALSE(list[0].edited);
    EXPECT_EQ(played.count(models::notify_sound::Sound::message), 2) << "announced once each";
    EXPECT_FALSE(s->dm.unread.peek().contains({"b", "p"}));
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  }

  // A genuine edit still replaces the text and marks it; its payload, replayed
  // as a message of its own, is not shown twice either.
  const models::DmEnvelope edit = sealed_envelope("m1", "p", "me", 'P', 'A', "hello, edited", kNineOClock);
  on(as_edit(edit, "m1"));
  EXPECT_EQ(history(p_key)[0].text, "hello, edited");
  EXPECT_TRUE(history(p_key)[0].edited);
  message(copy(edit, "m8", "me"));
  EXPECT_EQ(history(p_key).size(), 2u);
}

TEST_F(DmEvents, ReactionSetsAreTakenFromTheirVerifiedSender) {
  load_history(p_key);
  message(sealed_envelope("m1", "p", "me", 'P', 'A', "hi", kNineOClock));
  // The event says "me" twice while the set is sealed by P, so it must land in peer_reactions.
  on(DmReactionUpdated{"m1", "me", sealed_reaction("me", "m1", {"🎉"}, 'P', 'A')});
  EXPECT_EQ(history(p_key)[0].peer_reactions, std::vector<std::string>{"🎉"})
      << "the keys decide, not user_id";
  on(DmReactionUpdated{"m1", "p", sealed_reaction("p", "m1", {"😈"}, 'X', 'A')});
  EXPECT_EQ(history(p_key)[0].peer_reactions, std::vector<std::string>{"🎉"}) << "a stranger's seal";
  // The event names m1 but the sealed payload names m2. The sealed id is bound to the signs
  // inside, so a set cannot be moved to another message.
  on(DmReactionUpdated{"m1", "p", sealed_reaction("p", "m2", {"❌"}, 'P', 'A')});
  EXPECT_EQ(history(p_key)[0].peer_reactions, std::vector<std::string>{"🎉"}) << "names another message";
  // No envelope at all means the sender's set is now empty, so the stored signs are cleared.
  on(DmReactionUpdated{"m1", "p", std::nullopt});
  EXPECT_TRUE(history(p_key)[0].peer_reactions.empty());
}

TEST_F(DmEvents, APeersKeyChangePinsOnceDropsBothHistoriesAndMovesTheOpenConversation) {
  // With no pins left, the next key reported for q counts as the first one seen. It is R that gets
  // pinned, not the Q from the peer record.
  s->dm.local.update([](auto& l) { l.pins.clear(); });
  on(DmKeyUpdated{"q", public_of('R')});
  EXPECT_EQ(s->dm.local.peek().pins.at("a|q"), public_of('R')) << "first seen: pinned";
  load_history(p_key);
  // A history under the new key is loaded too, so the test can show that the change drops both and
  // not merely the old one.
  load_history(public_of('N'));
  s->dm.local.update([&](auto& l) { l.pins["a|p"] = p_key; });
  s->dm.active.set(p_key);
  on(DmKeyUpdated{"p", public_of('N')});
  EXPECT_EQ(s->dm.peer({"a", "p"})->public_key, public_of('N'));
  EXPECT_EQ(s->dm.local.peek().pins.at("a|p"), p_key) << "an existing pin stays";
  EXPECT_TRUE(s->dm.messages.peek().empty());
  EXPECT_EQ(s->dm.active.peek(), public_of('N'));
  // A route counts as changed while its pin differs from the peer's current key: here the pin
  // holds P and the record N.
  EXPECT_EQ(s->dm.changed_key_routes({{"a", "p"}}), (std::vector<models::DmRoute>{{"a", "p"}}));
}

TEST_F(DmEvents, NamesAvatarsAndDeletedUsers) {
  on(UsernameUpdated{"p", "Pat"});
  EXPECT_EQ(s->dm.peer({"a", "p"})->name, "Pat");
  // The avatar version goes up even for a user without a peer record; a version of 1 shows that
  // counting starts from zero.
  on(UserAvatarUpdated{"nobody"});
  EXPECT_EQ(s->members.user_avatar_versions.peek().at("nobody"), 1u);
  // p was placed without an avatar, so the update also has to turn the peer's avatar flag on.
  on(UserAvatarUpdated{"p"});
  EXPECT_TRUE(s->dm.peer({"a", "p"})->has_avatar);
  load_history(public_of('Q'));
  on(UserDeleted{"p"});
  EXPECT_FALSE(s->dm.peer({"a", "p"}));
  EXPECT_TRUE(s->dm.messages.peek().empty()) << "every history, not only the deleted user's";
}

}  // namespace
}  // namespace kestrune::testing
