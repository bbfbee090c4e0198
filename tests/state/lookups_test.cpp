/*
 * Checks what lookups on the state answer from lists that the tests put straight into its signals,
 * and what signing out does to those signals. A lookup starts from an address or an id, often that
 * of the open server, and an unknown one gives an empty optional, a null pointer or a default
 * instead of an error. Text given to open_entry ends up as a pending link or a notice. The
 * sign-out tests attach queues to servers, so they can also see the messages sent on the way out.
 */
#include <functional>
// Sign-in lookups, the add-server entry, members and roles, media addresses
// and sign-out.
#include "engine_control/server_sign_out.hpp"
#include "engine_control/voice_call.hpp"
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using LookupTest = StateTest;

using state::ConnStatus;

models::Role role(std::string id, std::int64_t position, std::string color = "") {
  models::Role r;
  r.id = std::move(id);
  r.position = position;
  r.color = std::move(color);
  return r;
}

// The address alone is filled in, since the tests here turn on which server is to be rejoined.
state::voice_resume::VoiceResume resume_for(std::string address) {
  state::voice_resume::VoiceResume r;
  r.address = std::move(address);
  return r;
}

TEST_F(LookupTest, SignInLookupsTakeTheFirstEntryOfAnAddress) {
  // "a" is saved twice with different sign-ins, and "c" is saved without one, so the answers tell
  // a first match from a later one and a missing sign-in from a missing entry.
  s->server.servers.set({entry("a", auth("first")), entry("a", auth("second")), entry("c")});
  EXPECT_FALSE(s->server.current_auth());  // nothing open
  s->server.active_server.set("a");
  // The whole sign-in is copied, not only the id.
  EXPECT_EQ(s->server.current_auth(), (models::AuthResponse{"tok", "first", "name-first", "member"}));
  EXPECT_EQ(s->server.auth_for("a"), s->server.current_auth());
  EXPECT_FALSE(s->server.auth_for("c"));
  EXPECT_FALSE(s->server.auth_for("nowhere"));
  s->server.active_server.set("c");
  EXPECT_FALSE(s->server.current_auth());
  // An open server need not be in the saved list; it then has no sign-in, just like the saved "c".
  s->server.active_server.set("unsaved");
  EXPECT_FALSE(s->server.current_auth());
}

TEST_F(LookupTest, ConnectionStatusOfTheOpenServer) {
  s->server.active_server.set("a");
  // A server that has no entry in the status map reads as NoStatus.
  EXPECT_EQ(s->server.conn_status(), ConnStatus::NoStatus);
  s->server.conn_statuses.set({{"a", ConnStatus::Reconnecting}});
  EXPECT_EQ(s->server.conn_status(), ConnStatus::Reconnecting);
}

TEST_F(LookupTest, AnAsleepServerIsAwakeOnlyWhileOpenInVoiceOrToBeRejoined) {
  // The third argument puts the entry to sleep; the plain entry "y" below is awake without being
  // open or in voice.
  const auto sleeper = entry("z", auth("me"), true);
  EXPECT_TRUE(s->server_awake(entry("y")));
  EXPECT_FALSE(s->server_awake(sleeper));
  s->voice.voice_server.set("z");
  EXPECT_TRUE(s->server_awake(sleeper));
  // Each reason for being awake is undone before the next one is set, so every true answer here
  // has a single cause.
  engine_control::leave_voice(s);
  EXPECT_FALSE(s->server_awake(sleeper));
  s->voice.voice_resume.set(resume_for("z"));
  EXPECT_TRUE(s->server_awake(sleeper));
  s->voice.voice_resume.set(std::nullopt);
  s->server.active_server.set("z");
  EXPECT_TRUE(s->server_awake(sleeper));
}

TEST_F(LookupTest, PingIsTheNewestRoundTrip) {
  EXPECT_FALSE(s->server.ping_ms("a"));
  s->server.ping_history.set({{"a", {}}, {"b", {30, 12}}});
  // An empty history counts the same as none.
  EXPECT_FALSE(s->server.ping_ms("a"));
  // New round trips are at the end: of 30 and 12, the answer is 12.
  EXPECT_EQ(s->server.ping_ms("b"), 12u);
}

TEST_F(LookupTest, OpenEntryTurnsTextIntoAPendingLinkOrANotice) {
  // Nothing is left after trimming, so the entry is dropped without a link and without a
  // complaint.
  s->open_entry(" \t\n ");
  EXPECT_FALSE(s->account.pending_join_link.peek());
  EXPECT_FALSE(s->desktop.notice.peek());

  // Scheme and "SignIn" are recognised in any case and with spaces around them. A damaged link
  // must end in the notice, not be taken for the address of a server to join.
  s->open_entry("  KESTRUNE://SignIn/broken  ");
  EXPECT_EQ(s->desktop.notice.peek(), "That sign-in link is damaged. Copy it again from the other device.");
  EXPECT_FALSE(s->account.pending_join_link.peek());

  // A bare address becomes a join link without an invite code, and its port stays part of the
  // address.
  s->open_entry("  chat.example.org:8443 ");
  EXPECT_EQ(s->account.pending_join_link.peek(),
            (models::invite_link::JoinLink{"chat.example.org:8443", std::nullopt}));

  s->open_entry("kestrune://join/chat.example.org/ABC123");
  EXPECT_EQ(s->account.pending_join_link.peek(),
            (models::invite_link::JoinLink{"chat.example.org", "ABC123"}));
}

TEST_F(LookupTest, OpenEntryOfAValidSignInLinkDependsOnTheIdentity) {
  // The leading space and the trailing newline are part of the test, as they come along easily
  // when a link is pasted.
  const std::string link =
      " kestrune://signin/chat.example.org/0f8fad5b-d9cb-469f-a165-70867728950e/"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
  s->open_entry(link);
  ASSERT_TRUE(s->account.pending_signin_link.peek());
  EXPECT_EQ(s->account.pending_signin_link.peek()->address, "chat.example.org");
  EXPECT_FALSE(s->desktop.notice.peek());  // not taken for a damaged link

  // The pending link of the first half has to be cleared, or the last checks could not tell it
  // from one set by the second open_entry.
  s->account.pending_signin_link.set(std::nullopt);
  // A default identity is enough, as what counts is that one is present.
  s->account.identity.set(identity::Local{});
  s->open_entry(link);
  EXPECT_EQ(s->desktop.notice.peek(),
            "This device already has a Kestrune ID, so it doesn't need a sign-in link.");
  EXPECT_FALSE(s->account.pending_signin_link.peek());
  EXPECT_FALSE(s->account.pending_join_link.peek());
}

TEST_F(LookupTest, TopRoleIsTheLowestPositionAndTheFirstListedOnATie) {
  // B and C tie at position 2. For the ids A, B, C the answer is B, because 2 beats 5 and C is not
  // lower than B; for C, B it is C. So the order of the ids asked for settles a tie, not the order
  // of this list. Ids without a role are passed over.
  s->members.roles.set({role("A", 5, "#a"), role("B", 2, "#b"), role("C", 2, "")});
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> top;
  } cases[] = {
      {{"A", "B", "C"}, "B"},   {{"C", "B"}, "C"},  {{"gone", "A"}, "A"},
      {{"gone"}, std::nullopt}, {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto top = s->members.top_role(c.ids);
    EXPECT_EQ(top ? std::optional(top->id) : std::nullopt, c.top) << ::testing::PrintToString(c.ids);
  }
  EXPECT_EQ(s->members.user_color({"A"}), "#a");
  EXPECT_EQ(s->members.user_color({"C"}), "");  // an empty colour stays empty
  EXPECT_FALSE(s->members.user_color({"gone"}));
}

TEST_F(LookupTest, EditAndDeleteRights) {
  EXPECT_FALSE(s->can_edit_message("me"));  // no sign-in: the own id is empty
  sign_in_two_servers();
  EXPECT_TRUE(s->can_edit_message("me"));
  EXPECT_TRUE(s->can_delete_message("me"));
  EXPECT_FALSE(s->can_edit_message("other"));
  EXPECT_FALSE(s->can_delete_message("other"));
  // The permission widens deleting alone; editing stays with the writer of the message.
  s->members.my_permissions.set({"delete_messages"});
  EXPECT_TRUE(s->can_delete_message("other"));
  EXPECT_FALSE(s->can_edit_message("other"));
}

TEST_F(LookupTest, AvatarAddressesCarryTheirVersion) {
  // The third argument says whether the member has an avatar, so Ann gets an address and Bob gets
  // none.
  s->members.online_users.set({member("u1", "Ann", true), member("u2", "Bob", false)});
  EXPECT_FALSE(s->user_avatar_url("u1"));  // no open server
  s->server.active_server.set("a:1");
  // "a:1" is 61 3a 31 in hexadecimal.
  EXPECT_EQ(s->user_avatar_url("u1"), "kestrune-media://m/613a31/api/v1/users/u1/avatar?v=0");
  // Without an entry the version was 0. A new version changes the address, so a picture kept under
  // the old address is not taken for the new one.
  s->members.user_avatar_versions.set({{"u1", 3}});
  EXPECT_EQ(s->user_avatar_url("u1"), "kestrune-media://m/613a31/api/v1/users/u1/avatar?v=3");
  EXPECT_FALSE(s->user_avatar_url("u2"));
  EXPECT_FALSE(s->user_avatar_url("stranger"));

  // A server is open, but nothing says yet that it has an avatar, so there is no address.
  EXPECT_FALSE(s->server.server_avatar_url());
  s->server.server_has_avatar.set({{"a:1", true}});
  s->server.server_avatar_versions.set({{"a:1", 2}});
  EXPECT_EQ(s->server.server_avatar_url(), "kestrune-media://m/613a31/api/v1/settings/avatar?v=2");
}

TEST_F(LookupTest, AnAvatarIdCannotLeaveItsPathSegment) {
  s->server.active_server.set("a");
  s->members.online_users.set({member("../settings", "Eve", true)});
  // The slash of the id is written as %2F. Left as it was, "users/../settings/avatar" would
  // resolve to "settings/avatar", which is where the server's own picture is. The "61" is the
  // letter a in hexadecimal.
  EXPECT_EQ(s->user_avatar_url("../settings"), "kestrune-media://m/61/api/v1/users/..%2Fsettings/avatar?v=0");
}

// The names by id follow every change of the list as a map made from the
// whole list would, whether the change is kept beside the map of all the
// names (an emoji added or renamed) or makes the map again.
TEST_F(LookupTest, EmojiNamesFollowEveryChangeOfTheList) {
  const auto emoji = [](std::string id, std::string name) {
    models::CustomEmoji e;
    e.id = std::move(id);
    e.name = std::move(name);
    return e;
  };
  std::vector<models::CustomEmoji> list;
  for (int i = 0; i < 200; ++i) list.push_back(emoji("e" + std::to_string(i), "n" + std::to_string(i)));
  s->chat.custom_emojis.set(list);
  // Builds the expected names afresh from the current list at each call. insert_or_assign lets the
  // last entry with an id win, which is the rule emoji_names() has to follow.
  const auto whole = [&] {
    state::EmojiNames::Map all;
    for (const auto& e : s->chat.custom_emojis.peek()) all.insert_or_assign(e.id, e.name);
    return state::EmojiNames(std::move(all));
  };
  using Change = std::function<void(std::vector<models::CustomEmoji>&)>;
  // The changes are applied to one list in turn, so their order matters: l.back() in the fourth
  // case is the "x1" of the first, and the pop_back() removes the second "e10" added just before
  // it, which must bring back "n10".
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"one added", [&](auto& l) { l.push_back(emoji("x1", "added")); }},
      {"another added in the middle", [&](auto& l) { l.insert(l.begin() + 50, emoji("x2", "middle")); }},
      {"an old one renamed", [&](auto& l) { l[3].name = "renamed"; }},
      {"an added one renamed", [&](auto& l) { l.back().name = "added again"; }},
      {"one removed", [&](auto& l) { l.erase(l.begin() + 7); }},
      {"an id twice, the last naming it", [&](auto& l) { l.push_back(emoji("e10", "twice")); }},
      {"the twice-listed id left once, under its first name", [&](auto& l) { l.pop_back(); }},
      {"a removal and an addition at once",
       [&](auto& l) {
         // One out and one in leaves the length as it was, so the change cannot be noticed by
         // comparing sizes.
         l.erase(l.begin());
         l.push_back(emoji("x3", "swapped"));
       }},
      {"many added",
       [&](auto& l) {
         // A hundred additions go well past the 64 names that the check near the end allows to be
         // held beside the map.
         for (int i = 0; i < 100; ++i)
           l.push_back(emoji("y" + std::to_string(i), "many" + std::to_string(i)));
       }},
  };
  for (const auto& c : cases) {
    s->chat.custom_emojis.update(c.change);
    const auto names = s->chat.emoji_names();
    EXPECT_EQ(*names, whole()) << c.what;
    // The size is checked too, because a renamed id that sits in the map and also beside it must
    // count once.
    EXPECT_EQ(names->size(), whole().size()) << c.what;
  }
  const auto added = s->chat.emoji_names();
  // "e10" has its first name again, "x3" came in with the swap, and "e0" went out with it.
  EXPECT_EQ(*added->find("e10"), "n10");
  EXPECT_EQ(*added->find("x3"), "swapped");
  EXPECT_EQ(added->find("e0"), nullptr);

  // One added to a long list keeps its map of all the names and holds the
  // one name beside it.
  s->chat.custom_emojis.update([&](auto& l) { l.push_back(emoji("z", "last")); });
  const auto grown = s->chat.emoji_names();
  // With up to 63 names already held beside the map, one more makes at most 64 and the map must be
  // shared; from 64 on, a new map is allowed as well.
  EXPECT_TRUE(grown->shares_all_with(*added) || added->changed().size() + 1 > 64);
  EXPECT_EQ(*grown->find("z"), "last");
}

TEST_F(LookupTest, MemberNamesEmojiContextAndNotifyLevels) {
  s->members.online_users.set({member("u1", "Ann"), member("u2", "Bob")});
  EXPECT_EQ(s->members.member_names(),
            (std::vector<std::pair<std::string, std::string>>{{"u1", "Ann"}, {"u2", "Bob"}}));

  models::CustomEmoji first, again;
  first.id = "e1";
  first.name = "wave";
  again.id = "e1";
  again.name = "hello";
  s->chat.custom_emojis.set({first, again});
  const auto [server, names] = s->emoji_ctx();
  EXPECT_EQ(server, "");
  // Both entries have the id e1, and the later one gives the name. No server is open, so the first
  // half of the pair is empty.
  EXPECT_EQ(*names, (state::EmojiNames{{"e1", "hello"}}));
  // One map for every reader while the names stand; a rename makes another.
  s->chat.custom_emojis.set({again});
  // Dropping `first` changes the list but not the outcome, since e1 was already "hello". The
  // handles themselves are compared, not the maps behind them.
  EXPECT_EQ(s->emoji_ctx().second, names);
  s->chat.custom_emojis.set({first});
  EXPECT_EQ(*s->emoji_ctx().second, (state::EmojiNames{{"e1", "wave"}}));

  s->chat.channel_notify.set({{"c1", models::ChannelNotifyLevel::muted}});
  EXPECT_EQ(s->chat.channel_notify_level("c1"), models::ChannelNotifyLevel::muted);
  // A channel without a setting of its own notifies for all messages.
  EXPECT_EQ(s->chat.channel_notify_level("c2"), models::ChannelNotifyLevel::all);
}

TEST_F(LookupTest, LogOutClearsTheFirstEntrysSignInAndTheOpenServer) {
  // Two entries share the address "a", so the test can see which of them loses its sign-in.
  s->server.servers.set({entry("a", auth("me")), entry("a", auth("twin")), entry("b", auth("me-b"))});
  s->server.active_server.set("a");
  SocketQueue qa, qb;
  connect("a", qa);
  connect("b", qb);
  s->server.conn_statuses.set({{"a", ConnStatus::Connected}, {"b", ConnStatus::Connected}});

  engine_control::log_out(s, "a");
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
  EXPECT_TRUE(s->server.servers.peek()[1].auth);
  // The entry stays in the list without its sign-in; signing out does not forget the server.
  EXPECT_EQ(s->server.servers.peek()[0].address, "a");
  EXPECT_FALSE(s->server.conn_statuses.peek().contains("a"));
  EXPECT_FALSE(s->server.ws_tx_by_server.peek().contains("a"));
  // ws_tx is emptied along with the open server's entry in ws_tx_by_server, while the connection
  // of "b" is left alone.
  EXPECT_FALSE(s->server.ws_tx.peek());
  EXPECT_FALSE(s->server.active_server.peek());
  EXPECT_TRUE(s->server.ws_tx_by_server.peek().contains("b"));
}

TEST_F(LookupTest, LogOutOfABackgroundServerKeepsVoiceAndTheOpenServer) {
  sign_in_two_servers();
  s->voice.voice_server.set("a");
  s->voice.voice_channel.set("v1");
  // Voice and the open server are both on "a", so signing out of "b" must touch neither.
  engine_control::log_out(s, "b");
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");
  EXPECT_EQ(s->server.active_server.peek(), "a");
}

TEST_F(LookupTest, LogOutOfTheOpenServerLeavesVoiceOnAnotherServerFirst) {
  sign_in_two_servers();
  SocketQueue qb;
  connect("b", qb);
  s->voice.voice_server.set("b");
  s->voice.voice_channel.set("v1");
  s->voice.voice_resume.set(resume_for("b"));
  // Voice runs on "b" while "a" is signed out of, and the call still has to end, together with the
  // plan to rejoin it.
  engine_control::log_out(s, "a");
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_FALSE(s->voice.voice_server.peek());
  EXPECT_FALSE(s->voice.voice_resume.peek());
  auto sent = qb.drain();
  ASSERT_FALSE(sent.empty());
  // The message goes out through the queue of "b", where the call was. It still names "v1"
  // although voice_channel is empty by now, so the id has to be read before the voice state is
  // cleared.
  EXPECT_EQ(sent.back(), R"({"action":"leave_voice","channel_id":"v1"})");
}

TEST_F(LookupTest, ForceLogoutShowsItsMessageAfterTheSignOut) {
  sign_in_two_servers();
  engine_control::force_logout(s, "a", "You were banned");
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
  EXPECT_EQ(s->desktop.notice.peek(), "You were banned");
}

}  // namespace
}  // namespace kestrune::testing
