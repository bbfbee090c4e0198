// What the seeded server serves beyond its channels, seen through the
// client's own REST client, DM sealing and event socket: direct messages with
// ada, who answers; voice in Lounge with its speaker; file offers and the
// relay between members; the administration and collection routes with
// their permissions; ada's file swaps; the sticker archives.

#include <gtest/gtest.h>

#include <thread>

#include "base/file_write.hpp"
#include "dm/sealing.hpp"
#include "dm_crypto/passphrase_backup.hpp"
#include "dm_crypto/sealed.hpp"
#include "engine_control/transfer_engine.hpp"
#include "support/random_bytes.hpp"
#include "support/test_server/zip.hpp"
#include "test_server/seeded_fixture.hpp"
#include "tls/trust.hpp"
#include "transfer/transfer_session.hpp"

namespace kestrune::testing::test_server {
namespace {

// The user of that name as the member list shows it.
std::optional<models::UserEntry> listed(const std::vector<models::UserEntry>& users, std::string_view name) {
  // The match is on the whole name, and the entry is returned as a copy, so it stays usable after
  // the list it came from is replaced. An absent name gives nullopt.
  auto found = std::ranges::find(users, name, &models::UserEntry::username);
  return found == users.end() ? std::nullopt : std::optional(*found);
}

// Adds polling to the seeded server, because the writers' messages arrive some time after the
// request that prompts them.
class SeededDms : public SeededServer {
 protected:
  // The conversation with `peer` once it holds `count` messages, each opened with `keys`.
  std::vector<std::pair<models::DmEnvelope, std::string>> conversation(const api::Api& api,
                                                                       const std::string& peer,
                                                                       const dm_crypto::Keyring& keys,
                                                                       std::size_t count) {
    // Stays empty when the count is never reached, so callers must check the size before indexing.
    // That check is also what reports a missing message as a test failure.
    std::vector<std::pair<models::DmEnvelope, std::string>> out;
    for (int tries = 0; tries < 100; ++tries) {
      auto page = run(api.list_dms(peer, std::nullopt));
      // A longer page is accepted too, so a caller that needs an exact number has to compare the
      // size itself. A failed request counts as "not yet" and is tried again.
      if (page && page->size() >= count) {
        for (const auto& item : *page) {
          // An item that does not parse fails the test but is then skipped, which leaves the
          // result shorter than the page.
          auto envelope = kestrune::json::from_value<models::DmEnvelope>(item);
          EXPECT_TRUE(envelope);
          if (!envelope) continue;
          auto plain = dm_crypto::open(keys, envelope->sender_key, envelope->recipient_key, envelope->nonce,
                                       envelope->ciphertext);
          // The placeholder stands for both failures below, a message that does not decrypt and a
          // plaintext that is not a payload. The entry is kept either way, so positions and counts
          // still match the page, and a text check on it fails with this wording in the output.
          std::string text = "<does not open>";
          if (plain)
            if (auto payload = kestrune::json::from_str<dm::Payload>(*plain)) text = payload->t;
          out.emplace_back(*envelope, text);
        }
        return out;
      }
      // With 100 tries this pause allows about five seconds, plus the time of the requests
      // themselves.
      std::this_thread::sleep_for(50ms);
    }
    return out;
  }
};

TEST_F(SeededDms, WritersGreetANewKeyAndAdaAnswersWhatIsWrittenToHer) {
  TestServer server(small());
  const auto me = sign_in(server);
  const api::Api api{server.address(), me.token};
  auto users = run(api.list_users());
  ASSERT_TRUE(users);
  const auto ada = listed(*users, "ada");
  ASSERT_TRUE(ada && ada->dm_public_key) << "ada publishes a DM key";
  ASSERT_TRUE(listed(*users, "brook")->dm_public_key);
  EXPECT_FALSE(listed(*users, "cyrus")->dm_public_key) << "only the writers hold seeded keys";

  // The key pair is new for each run, so no earlier conversation can exist for it. Publishing its
  // public half is what brings the greetings. The literal "backup" is stored as it is, since
  // nothing in this test opens it.
  const auto keys = dm_crypto::Keyring::generate();
  ASSERT_EQ(outcome(run(api.put_my_dm_key(keys.public_keys().front(), "backup"))), "ok");
  auto greeting = conversation(api, ada->id, keys, 1);
  ASSERT_EQ(greeting.size(), 1u);
  EXPECT_EQ(greeting[0].first.sender_key, *ada->dm_public_key) << "sealed with the key ada publishes";
  EXPECT_NE(greeting[0].second.find("I'm ada"), std::string::npos) << greeting[0].second;
  auto conversations = run(api.list_dm_conversations());
  ASSERT_TRUE(conversations);
  // Only ada's messages are read here, so brook's greeting shows up solely as the second
  // conversation.
  EXPECT_EQ(conversations->size(), 2u) << "ada and brook greet";

  // Each pair holds the text to send and a fragment the answer must contain. The second pair
  // expects the question's own words back, so a fixed reply would not pass both rounds.
  for (const auto& [text, answer_holds] : {std::pair{"hello there", "Nice of you to write"},
                                           std::pair{"how is the deploy", "how is the deploy"}}) {
    auto sealed = dm_crypto::seal(keys, *ada->dm_public_key, kestrune::json::to_string(dm::Payload{text, 1}));
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(run(api.send_dm(ada->id, dm::to_api(*sealed))));
    // Each round adds two messages, the one just sent and ada's answer. From one greeting the
    // expected sizes are therefore 3 in the first round and 5 in the second.
    auto now = conversation(api, ada->id, keys, greeting.size() + 2);
    ASSERT_EQ(now.size(), greeting.size() + 2) << "no answer to " << text;
    // This relies on the page listing the newest message last. If the order were reversed, back()
    // would be the old greeting.
    EXPECT_EQ(now.back().first.sender_id, ada->id);
    EXPECT_NE(now.back().second.find(answer_holds), std::string::npos) << now.back().second;
    // The longer conversation becomes the base for the next round. Without this the second round
    // would wait for 3 messages, a count already met before its answer arrives.
    greeting = now;
  }
}

// Follows the path of a new device: sign in, fetch the stored key record, and recover the private
// keys from its backup.
TEST_F(SeededDms, AdaSigningInHerselfFindsHerKeysBehindTheTestPassword) {
  TestServer server(small());
  const auto ada = sign_in(server, "ada");
  auto key = run(api::Api{server.address(), ada.token}.get_my_dm_key());
  // Two layers are checked here: the request succeeded, and the account has a key record at all.
  ASSERT_TRUE(key && *key);
  auto opened = dm_crypto::open_with_passphrase((*key)->backup, kPassword);
  ASSERT_TRUE(opened) << "the backup opens with the password";
  // Opening the backup is not enough, since it could hold some other keyring. Its first public key
  // has to be the one published beside it.
  EXPECT_EQ(opened->public_keys().front(), (*key)->public_key);
}

// Adds nothing to the seeded server and exists so that the voice tests run under a suite name of
// their own.
class SeededVoice : public SeededServer {};

TEST_F(SeededVoice, JoiningLoungeListsItsSpeakerAndLeavingIsTold) {
  TestServer server(small());
  const auto me = sign_in(server);
  // Opened before any voice request, so that the replies and events those requests cause have a
  // socket to arrive on.
  session::Socket socket = open_socket(server, me.token);
  const std::string lounge = server.channel_id("Lounge");
  const models::UserEntry speaker = server.speaker();
  ASSERT_EQ(server.speaker_channel(), "Lounge");

  ASSERT_TRUE(run(socket.send_text(
      nlohmann::json{{"action", "join_voice"}, {"channel_id", lounge}, {"session_id", "s1"}}.dump())));
  // The default passed to value() makes a frame without an "action" compare as empty, so unrelated
  // events simply do not match instead of throwing.
  auto joined = next_json(socket, [](const auto& m) { return m.value("action", "") == "joined_voice"; });
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->value("session_id", ""), "s1");
  // The count is asserted before the first element is read. Only the speaker's producer is
  // expected, although the call has a second seeded member who shares a screen.
  ASSERT_EQ((*joined)["producers"].size(), 1u) << joined->dump();
  EXPECT_EQ((*joined)["producers"][0].value("peer_id", ""), speaker.id);
  // This is a copy of the state just after the join. It is used again further down to pick another
  // member, so it must outlive the iterator taken from it.
  auto world = server.world();
  EXPECT_EQ(world.user(me.user_id)->voice_channel_id, lounge);

  ASSERT_TRUE(
      run(socket.send_text(nlohmann::json{{"action", "leave_voice"}, {"channel_id", lounge}}.dump())));
  // The user id is part of the condition because the same event is sent when other members leave.
  auto left = next_json(socket, [&](const auto& m) {
    return m.value("event", "") == "user_left_voice" && m.value("user_id", "") == me.user_id;
  });
  EXPECT_TRUE(left);

  // An administrator moves a seeded member of another call into Lounge.
  const auto gamer = std::ranges::find_if(
      world.users, [&](const auto& u) { return u.voice_channel_id && *u.voice_channel_id != lounge; });
  // The search skips members outside any call and those already in Lounge, so the move below is a
  // real change of channel.
  ASSERT_NE(gamer, world.users.end());
  ASSERT_TRUE(run(socket.send_text(
      nlohmann::json{{"action", "move_voice"}, {"channel_id", lounge}, {"user_id", gamer->id}}.dump())));
  // The tester has already left Lounge by now, so this also shows that voice events reach members
  // who are not in the call.
  EXPECT_TRUE(next_json(socket, [&](const auto& m) {
    return m.value("event", "") == "user_joined_voice" && m.value("user_id", "") == gamer->id &&
           m.value("channel_id", "") == lounge;
  }));

  // A channel that is not a voice channel is refused in the session's words.
  ASSERT_TRUE(run(socket.send_text(nlohmann::json{
      {"action", "join_voice"},
      {"channel_id", server.channel_id("general")},
      {"session_id", "s2"}}.dump())));
  auto refused = next_json(socket, [](const auto& m) { return m.value("action", "") == "error"; });
  ASSERT_TRUE(refused);
  // The refusal carries the session id of the failed attempt. "s2" differs from the "s1" of the
  // earlier join, so a reply tied to the old session would be noticed.
  EXPECT_EQ(refused->value("session_id", ""), "s2");
}

TEST_F(SeededVoice, ALoungeMemberSharesAScreenWithAPreviewUntilAModeratorDisconnectsThem) {
  TestServer server(small());
  const auto me = sign_in(server);
  const api::Api api{server.address(), me.token};
  const std::string lounge = server.channel_id("Lounge");

  auto streams = run(api.list_streams());
  ASSERT_TRUE(streams) << streams.error().message();
  ASSERT_EQ(streams->size(), 1u);
  // Copied out of the list, because `streams` is assigned again after the kick while the ids of
  // this stream are still needed.
  const models::LiveStream screen = streams->front();
  EXPECT_FALSE(screen.audio_only);
  EXPECT_EQ(screen.title, "Release checklist");
  EXPECT_EQ(screen.source_name, "Firefox");
  const auto world = server.world();
  ASSERT_TRUE(world.user(screen.peer_id));
  EXPECT_EQ(world.user(screen.peer_id)->voice_channel_id, lounge);
  EXPECT_NE(screen.peer_id, server.speaker().id) << "the speaker and the sharer are two members";

  auto preview = run(api.get_stream_preview(screen.producer_id));
  ASSERT_TRUE(preview) << preview.error().message();
  // The outer result tells whether the request worked, and the inner optional whether the stream
  // has a picture.
  ASSERT_TRUE(*preview);
  // A JPEG opens with FF D8 and closes with FF D9, so the two checks together also catch a picture
  // that was cut short.
  EXPECT_TRUE((*preview)->starts_with("\xff\xd8\xff")) << "a JPEG";
  EXPECT_TRUE((*preview)->ends_with("\xff\xd9"));
  const auto again = run(api.get_stream_preview(screen.producer_id));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *preview) << "the same picture every time";
  const auto none = run(api.get_stream_preview("no-such-stream"));
  // An unknown stream is a successful request with an empty answer, not an error. A client can
  // therefore ask for a preview without treating a missing one as a failure.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt) << "no such stream: no preview";

  // A member without "move_members" cannot disconnect anyone; their next
  // request on the same socket is answered after the first was handled.
  const auto member = sign_in(server, "zora");
  session::Socket theirs = open_socket(server, member.token);
  ASSERT_TRUE(
      run(theirs.send_text(nlohmann::json{{"action", "kick_voice"}, {"user_id", screen.peer_id}}.dump())));
  ASSERT_TRUE(run(theirs.send_text(nlohmann::json{
      {"action", "join_voice"},
      {"channel_id", server.channel_id("general")},
      {"session_id", "z"}}.dump())));
  ASSERT_TRUE(next_json(theirs, [](const auto& m) { return m.value("action", "") == "error"; }));
  // The state is fetched anew, because `world` above was copied before the attempt and would show
  // Lounge whatever happened.
  EXPECT_EQ(server.world().user(screen.peer_id)->voice_channel_id, lounge);

  // The administrator can: the share ends, then the member leaves the call.
  session::Socket socket = open_socket(server, me.token);
  ASSERT_TRUE(
      run(socket.send_text(nlohmann::json{{"action", "kick_voice"}, {"user_id", screen.peer_id}}.dump())));
  // The two waits read the same socket one after the other, so their order matters: the close of
  // the share is awaited first and the departure second, as the server sends them.
  auto closed = next_event<models::ProducerClosed>(socket);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->producer_id, screen.producer_id);
  EXPECT_EQ(closed->channel_id, lounge);
  EXPECT_TRUE(next_event<models::UserLeftVoice>(
      socket, [&](const models::UserLeftVoice& e) { return e.user_id == screen.peer_id; }));
  EXPECT_FALSE(server.world().user(screen.peer_id)->voice_channel_id);
  streams = run(api.list_streams());
  ASSERT_TRUE(streams);
  EXPECT_TRUE(streams->empty());
  // The id of the ended share now behaves like one that never existed: the request succeeds and
  // brings no picture.
  const auto ended = run(api.get_stream_preview(screen.producer_id));
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, std::nullopt);
}

// Every administration and collection request the program makes: refused
// to a member without the permission and changing nothing, answered to an
// administrator, each on a record that stands before the table runs.
class SeededAdministration : public SeededServer {};

TEST_F(SeededAdministration, RequestsNeedTheirPermissionAndAnswerAnAdministrator) {
  TestServer server(small());
  // Copied before both sign-ins and compared after the refused requests, so the comparison also
  // requires that signing in leaves the world unchanged.
  const World world = server.world();
  const auto admin = sign_in(server);
  // A member who may only write, and two others the administrator acts on.
  std::vector<const models::UserEntry*> plain;
  // The permission list has to equal exactly "send_messages", so a member with one further right
  // is left out. The pointers lead into `world`, which is const and lives to the end of the test.
  for (const auto& user : world.users)
    if (user.role != "admin" && world.permissions_of(user) == std::vector<std::string>{"send_messages"})
      plain.push_back(&user);
  // Three different members are needed: the first makes the refused requests, the second is given
  // a role, banned and has a password reset, and the third is deleted. Were the last two the same,
  // the ban check at the end would have no account to act on.
  ASSERT_GE(plain.size(), 3u);
  const auto member = sign_in(server, plain[0]->username);
  const std::string role = world.roles.at(2).id;
  const std::string someone = plain[1]->id;
  const std::string other = plain[2]->id;
  const std::string channel = world.channels.front().id;
  const std::string category = world.categories.front().id;
  const models::StickerPack& pack = world.sticker_packs.at(0);
  // Only the eight-byte PNG signature, with no image after it. That is enough for the upload
  // routes used here to answer "ok".
  const std::string png("\x89PNG\r\n\x1a\n", 8);

  using Request = std::function<std::string(const api::Api&)>;
  // Each entry takes the client as a parameter, so one table serves both the member and the
  // administrator. The entries run in this order and some lean on it: a role is assigned before it
  // is taken away, and a ban comes before its lifting. The lambdas capture locals by reference, so
  // the table must not outlive this test body.
  const std::vector<std::pair<const char*, Request>> requests = {
      {"rename", [&](const api::Api& a) { return outcome(run(a.update_server_name("Renamed"))); }},
      {"upload limit",
       [&](const api::Api& a) { return outcome(run(a.update_max_upload_bytes(50'000'000))); }},
      {"registration", [&](const api::Api& a) { return outcome(run(a.update_registration_mode("invite"))); }},
      {"icon", [&](const api::Api& a) { return outcome(run(a.upload_server_avatar(png, "image/png"))); }},
      {"invites", [&](const api::Api& a) { return outcome(run(a.list_invites())); }},
      {"new invite", [&](const api::Api& a) { return outcome(run(a.create_invite(5, 24))); }},
      {"backup", [&](const api::Api& a) { return outcome(run(a.download_backup(dir_.path() / "backup"))); }},
      {"new role", [&](const api::Api& a) { return outcome(run(a.create_role("Testers", "#123456"))); }},
      {"edit role",
       [&](const api::Api& a) {
         // The short colour form "#abc" is used here and the long form "#123456" for the new role,
         // so both are shown to be accepted.
         return outcome(
             run(a.update_role(role, "Painters", "#abc", std::vector<std::string>{"send_messages"})));
       }},
      {"reorder roles",
       [&](const api::Api& a) {
         return outcome(run(a.reorder_roles({{role, 0}})));
       }},
      {"assign role", [&](const api::Api& a) { return outcome(run(a.assign_role(role, someone))); }},
      {"unassign role", [&](const api::Api& a) { return outcome(run(a.remove_role_member(role, someone))); }},
      {"ban", [&](const api::Api& a) { return outcome(run(a.ban_user(someone))); }},
      {"unban", [&](const api::Api& a) { return outcome(run(a.unban_user(someone))); }},
      {"reset password",
       [&](const api::Api& a) { return outcome(run(a.reset_user_password(someone, "fresh-password"))); }},
      {"new channel",
       [&](const api::Api& a) {
         return outcome(run(a.create_channel("plans", "text", category, false, "what comes next")));
       }},
      {"edit channel",
       [&](const api::Api& a) {
         return outcome(run(a.update_channel(channel, "welcome", category, false, "")));
       }},
      {"reorder channels",
       [&](const api::Api& a) {
         return outcome(run(a.reorder_channels({{channel, 3, category}})));
       }},
      {"channel access",
       [&](const api::Api& a) { return outcome(run(a.set_channel_access(channel, {role}, {}))); }},
      {"new category", [&](const api::Api& a) { return outcome(run(a.create_category("Later"))); }},
      {"edit category",
       [&](const api::Api& a) { return outcome(run(a.update_category(category, "First"))); }},
      {"reorder categories",
       [&](const api::Api& a) {
         return outcome(run(a.reorder_categories({{category, 1}})));
       }},
      {"emoji",
       [&](const api::Api& a) { return outcome(run(a.upload_emoji("party_time", png, "image/png"))); }},
      {"delete emoji",
       [&](const api::Api& a) { return outcome(run(a.delete_emoji(world.emojis.at(0).id))); }},
      {"new pack", [&](const api::Api& a) { return outcome(run(a.create_sticker_pack("Cats"))); }},
      {"rename pack",
       [&](const api::Api& a) { return outcome(run(a.rename_sticker_pack(pack.id, "Dogs"))); }},
      {"sticker",
       [&](const api::Api& a) { return outcome(run(a.upload_sticker(pack.id, "wave", png, "image/png"))); }},
      {"edit sticker",
       [&](const api::Api& a) {
         return outcome(run(a.update_sticker(pack.stickers.at(0).id, "hello", std::nullopt)));
       }},
      {"export pack", [&](const api::Api& a) { return outcome(run(a.export_sticker_pack(pack.id))); }},
      {"import pack",
       [&](const api::Api& a) {
         // The archive is built in memory with a single picture, which is why the imported pack is
         // later expected to hold exactly one sticker.
         return outcome(run(a.import_sticker_pack("Imported", zip::stored({{"smile.png", png}}))));
       }},
      {"clip",
       [&](const api::Api& a) {
         // The upload consists of the four letters that begin an Ogg page and nothing more.
         return outcome(run(a.upload_soundboard_clip("boop", "🔔", "OggS", "audio/ogg")));
       }},
      {"edit clip",
       [&](const api::Api& a) {
         // This edits the first clip while the next entry deletes the second, so neither request
         // depends on the other having run.
         return outcome(run(a.update_soundboard_clip(world.clips.at(0).id, "beep", "📣")));
       }},
      {"delete clip",
       [&](const api::Api& a) { return outcome(run(a.delete_soundboard_clip(world.clips.at(1).id))); }},
      {"delete member", [&](const api::Api& a) { return outcome(run(a.delete_user(other))); }},
  };

  const api::Api as_member{server.address(), member.token};
  // The refused pass has to come before the administrator's, since afterwards the world would
  // differ for good reasons. EXPECT lets the loop go on after a failure, and the label names the
  // request that got through.
  for (const auto& [what, request] : requests) EXPECT_NE(request(as_member), "ok") << what;
  EXPECT_EQ(server.world(), world) << "a refused request changed nothing";

  // Opened ahead of the administrator's pass, so the pushes it causes wait on this socket until
  // they are read further down. Both tokens were obtained before registration changes to "invite".
  session::Socket socket = open_socket(server, member.token);
  const api::Api as_admin{server.address(), admin.token};
  for (const auto& [what, request] : requests) EXPECT_EQ(request(as_admin), "ok") << what;

  // A second copy, because `world` still holds the state from before the table ran.
  const World after = server.world();
  EXPECT_EQ(after.info.name, "Renamed");
  EXPECT_EQ(after.info.registration_mode, "invite");
  EXPECT_FALSE(after.user(other)) << "the deleted member is gone";
  // Looked up by id, since the table has changed the role's name and position.
  const auto edited = std::ranges::find(after.roles, role, &models::Role::id);
  EXPECT_EQ(edited->name, "Painters");
  EXPECT_EQ(edited->position, 0) << "reordered";
  EXPECT_TRUE(std::ranges::any_of(after.channels, [](const auto& c) { return c.name == "plans"; }));
  const auto imported = std::ranges::find(after.sticker_packs, "Imported", &models::StickerPack::name);
  ASSERT_NE(imported, after.sticker_packs.end());
  EXPECT_EQ(imported->stickers.size(), 1u);
  // The member heard the changes as pushes.
  EXPECT_TRUE(next_event<models::ServerUpdated>(socket, [](const auto& e) { return e.name == "Renamed"; }));
  // The three waits read one socket in turn, so they follow the order of the table: rename, new
  // role, deleted member. Waiting for a later event first could consume the earlier ones.
  EXPECT_TRUE(next_event<models::RoleCreated>(socket, [](const auto& e) { return e.name == "Testers"; }));
  EXPECT_TRUE(next_event<models::UserDeleted>(socket, [&](const auto& e) { return e.user_id == other; }));

  // A banned member's sign-in stops working until the ban is lifted.
  ASSERT_EQ(outcome(run(as_admin.ban_user(someone))), "ok");
  // One client with one token is used on both sides of the ban. The token is refused while the ban
  // stands and works again once it is lifted, without a new sign-in.
  const api::Api banned{server.address(), server.token_for(someone)};
  EXPECT_NE(outcome(run(banned.list_channels())), "ok");
  ASSERT_EQ(outcome(run(as_admin.unban_user(someone))), "ok");
  EXPECT_EQ(outcome(run(banned.list_channels())), "ok");
  // The limit holds even for an account that may ban others, which the table has just shown for
  // this one.
  EXPECT_NE(outcome(run(as_admin.ban_user(admin.user_id))), "ok") << "no one bans themself";
}

class SeededTransfers : public SeededServer {
 protected:
  // Opens one member's end of the relay for the transfer `id`. A failed connection throws, because
  // gtest's ASSERT macros return without a value and so cannot be used in a function that returns
  // a socket.
  session::Socket relay_end(const TestServer& server, const std::string& token, const std::string& id) {
    auto request = api::Api{server.address(), token}.ws_request_for("/ws/transfer/" + id);
    EXPECT_TRUE(request);
    auto socket = run(session::open(std::move(*request), tls::ws_connector(server.address())));
    if (!socket) throw std::runtime_error(socket.error().text);
    return std::move(*socket);
  }
};

// Two members hand a file over: the offer reaches the named member with the
// sender's name, an acceptance tells both with the STUN port of the direct
// path, and the relay pairs their two ends.
TEST_F(SeededTransfers, OffersReachTheMemberNamedAndTheRelayPairsBothEnds) {
  TestServer server(small());
  const auto me = sign_in(server);
  const auto ada = sign_in(server, "ada");
  auto info = run(api::Api{server.address(), me.token}.get_server_info());
  ASSERT_TRUE(info && info->transfers && info->transfers->enabled);
  session::Socket mine = open_socket(server, me.token);
  session::Socket hers = open_socket(server, ada.token);

  // The sender chooses the transfer id, and the answer and both relay connections refer to it. The
  // request names only the receiver, so the sender's id and name checked below are filled in by
  // the server.
  ASSERT_TRUE(run(mine.send_text(nlohmann::json{
      {"action", "file_offer"},
      {"transfer_id", "t1"},
      {"to_user", ada.user_id},
      {"name", "notes.txt"},
      {"size", 12}}.dump())));
  auto offer = next_json(hers, [](const auto& m) { return m.value("event", "") == "file_offer"; });
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->value("from_user", ""), me.user_id);
  EXPECT_EQ(offer->value("from_name", ""), "tester");
  EXPECT_EQ(offer->value("name", ""), "notes.txt");

  ASSERT_TRUE(run(hers.send_text(
      nlohmann::json{{"action", "file_answer"}, {"transfer_id", "t1"}, {"accept", true}}.dump())));
  // The member who accepted is told as well, not only the one who offered, since both sides need
  // the port and the relay permission.
  for (session::Socket* side : {&mine, &hers}) {
    auto accepted = next_json(*side, [](const auto& m) { return m.value("event", "") == "file_accepted"; });
    ASSERT_TRUE(accepted);
    EXPECT_NE(accepted->value("stun_port", 0), 0);
    EXPECT_TRUE(accepted->value("relay_allowed", false));
  }

  // Both ends connect before either is read, so the wait for "ready" does not depend on which of
  // them the relay saw first.
  session::Socket sending = relay_end(server, me.token, "t1");
  session::Socket receiving = relay_end(server, ada.token, "t1");
  for (session::Socket* end : {&sending, &receiving}) {
    auto ready = run(rt::timeout(5s, end->next()));
    // The first test fails on a timeout, the second on a socket that closed without sending a
    // frame.
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ((*ready)->data, "ready");
  }
  ASSERT_TRUE(run(sending.send_binary("twelve bytes")));
  auto passed = run(rt::timeout(5s, receiving.next()));
  ASSERT_TRUE(passed && *passed);
  EXPECT_EQ((*passed)->data, "twelve bytes");
}

// The program's engine on one side of a transfer with ada, its signalling
// carried over the member's own event socket.
class SeededFileMember : public SeededTransfers {
 protected:
  // An unreadable file gives a text that matches no expected contents, so the comparison fails in
  // the test instead of throwing here.
  static std::string contents(const std::filesystem::path& file) {
    return kestrune::base::files::read(file).value_or("<unreadable>");
  }

  // What a session is about: the transfer, the other side, the file.
  struct About {
    // The callers fill this by position, so changing the order of the strings would swap ids and
    // names without a compile error.
    std::string id, peer_id, file_name;
    std::uint64_t size = 0;
  };

  // Runs one session of the program's engine until it ends: its actions go out
  // on `socket`, the events of its transfer come back into it. The status it
  // ends with.
  transfer::Status exchange(TestServer& server, session::Socket& socket, const models::AuthResponse& me,
                            const About& about, transfer::Job job) {
    // Each channel is split: the session gets one end, and this method keeps the other to pump
    // messages between the session and the socket. Nothing is ever sent on cancel_tx or limit_tx,
    // but both live until the method returns, so no cancellation or change of limit comes from the
    // test.
    auto [outgoing_tx, outgoing_rx] = rt::unbounded<std::string>();
    auto [inbox_tx, inbox_rx] = rt::unbounded<nlohmann::json>();
    auto [updates_tx, updates_rx] = rt::unbounded<transfer::Update>();
    auto [cancel_tx, cancel_rx] = rt::oneshot<>();
    auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(0);
    const std::string id = about.id;
    // The relay is opened by the program's own connector, so the bytes take the same connection
    // code as in the program and only the signalling is carried by the test.
    transfer::Session session{.id = about.id,
                              .server = server.address(),
                              .token = me.token,
                              .peer_id = about.peer_id,
                              .file_name = about.file_name,
                              .files = std::nullopt,
                              .outgoing = std::move(outgoing_tx),
                              .updates = std::move(updates_tx),
                              .inbox = std::move(inbox_rx),
                              .limit = std::move(limit_rx),
                              .size = about.size,
                              .cancel = std::move(cancel_rx),
                              .relay = false,
                              .direct = {},
                              .open_relay = &engine_control::transfers::connect_relay};
    rt::SessionThreads threads;
    EXPECT_TRUE(transfer::start_session(threads, std::move(session), std::move(job)));
    std::optional<transfer::Status> ended;
    // The bound counts turns, not time. On a silent socket 600 turns of 50 ms make about 30
    // seconds, while turns that receive a frame are shorter.
    for (int turns = 0; !ended && turns < 600; ++turns) {
      while (auto action = outgoing_rx.try_recv()) EXPECT_TRUE(run(socket.send_text(*action)));
      // Progress and intermediate states are read and dropped. Only a status that has ended is
      // kept, and it stops the loop after the current turn.
      while (auto update = updates_rx.try_recv())
        if (auto* status = std::get_if<transfer::StatusUpdate>(&*update); status && status->status.ended())
          ended = status->status;
      // The wait is kept short because the session's actions are sent at the top of the loop. A
      // long wait on a quiet socket would hold them back, and the other side may be waiting for
      // just those.
      auto frame = run(rt::timeout(50ms, socket.next()));
      if (!frame || !*frame || (*frame)->kind != session::Frame::Kind::Text) continue;
      // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
      // so fails the next check.
      auto event = nlohmann::json::parse((*frame)->data, nullptr, false);
      // Events of other transfers are consumed and lost here, so an offer the test needs must be
      // read before this method is called. The result of the send is ignored, as the session may
      // already have finished.
      if (event.is_object() && event.value("transfer_id", "") == id) (void)inbox_tx.send(event);
    }
    // Its closing word ("file_done") reaches ada too.
    while (auto action = outgoing_rx.try_recv()) EXPECT_TRUE(run(socket.send_text(*action)));
    // The session's threads are joined before this method's ends of the channels go away.
    transfer::join_sessions(threads);
    // Running out of turns becomes a failed status with its own text, so the caller's check on the
    // state reports it like any other failure.
    return ended.value_or(transfer::Status::failed("no end within the time"));
  }

  // The sender of the offer becomes the peer. The 64-bit default also sets the type that value()
  // returns; a plain 0 would read the size as an int and could cut off a large one.
  static About to_receive(const nlohmann::json& offer) {
    return About{offer.value("transfer_id", ""), offer.value("from_user", ""), offer.value("name", ""),
                 offer.value("size", std::uint64_t{0})};
  }

  // Matching on the sender as well keeps an offer from another member from being taken for ada's.
  std::optional<nlohmann::json> offer_from(session::Socket& socket, const std::string& ada_id) {
    return next_json(socket, [&](const auto& m) {
      return m.value("event", "") == "file_offer" && m.value("from_user", "") == ada_id;
    });
  }

  TempDir files_;
};

// Ada offers the --offer-file to a member who comes online, and the engine
// receives it through the relay; a file the engine sends her lands in the
// --inbox with its bytes, beside one of the same name already there.
TEST_F(SeededFileMember, OffersHerFileAndKeepsWhatIsSentToHerInTheInbox) {
  const auto offered = files_.path() / "offered.bin";
  const std::string offered_bytes = random_bytes(300'000, 44);
  ASSERT_TRUE(kestrune::base::files::write_private(offered, offered_bytes));
  // Only the path is passed on. The directory does not exist when the server starts and is created
  // further down, before a file is put into it.
  const auto inbox = files_.path() / "inbox";
  Options options = small();
  options.offer_file = offered;
  options.inbox = inbox;
  TestServer server(options);
  const auto me = sign_in(server);
  const std::string ada_id = server.user_id("ada");
  // Opening the event socket is what makes the member come online, and so what prompts the offer
  // awaited next.
  session::Socket socket = open_socket(server, me.token);

  auto offer = offer_from(socket, ada_id);
  ASSERT_TRUE(offer) << "ada offers her file to a member who comes online";
  EXPECT_EQ(offer->value("name", ""), "offered.bin");
  EXPECT_EQ(offer->value("size", 0u), offered_bytes.size());
  const auto received = files_.path() / "received.bin";
  auto got =
      exchange(server, socket, me, to_receive(*offer), transfer::ReceiveJob{received, 0, std::nullopt});
  ASSERT_EQ(got.state, transfer::State::Done) << got.detail.value_or("");
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 300,000-byte strings on a
  // mismatch.
  EXPECT_TRUE(contents(received) == offered_bytes) << "the received bytes are the offered ones";

  std::filesystem::create_directories(inbox);
  // A file of the same name but different contents, so that overwriting it and storing beside it
  // can be told apart.
  ASSERT_TRUE(kestrune::base::files::write_private(inbox / "upload.bin", "already here"));
  const auto upload = files_.path() / "upload.bin";
  const std::string upload_bytes = random_bytes(200'000, 45);
  ASSERT_TRUE(kestrune::base::files::write_private(upload, upload_bytes));
  // When the engine sends, the test chooses the transfer id; when it receives, the id comes from
  // ada's offer.
  auto sent = exchange(server, socket, me, About{"up-1", ada_id, "upload.bin", upload_bytes.size()},
                       transfer::SendJob{upload, nullptr, false});
  ASSERT_EQ(sent.state, transfer::State::Done) << sent.detail.value_or("");
  EXPECT_EQ(contents(inbox / "upload.bin"), "already here");
  // The number goes after the whole name, extension included: "upload.bin" becomes "upload.bin
  // (2)", not "upload (2).bin". The file already there keeps its name and its bytes.
  EXPECT_TRUE(contents(inbox / "upload.bin (2)") == upload_bytes) << "the inbox keeps the sent bytes";
}

// Without --offer-file no one is offered a file on sign-in, but asking ada in
// a DM brings her generated text file; without --inbox she declines.
TEST_F(SeededFileMember, AskingInADmBringsHerTextFileAndWithoutAnInboxSheDeclines) {
  TestServer server(small());
  const auto me = sign_in(server);
  const api::Api api{server.address(), me.token};
  const std::string ada_id = server.user_id("ada");
  // Opened before the message is sent, so the offer that answers it has a socket to arrive on.
  session::Socket socket = open_socket(server, me.token);
  const auto keys = dm_crypto::Keyring::generate();
  ASSERT_EQ(outcome(run(api.put_my_dm_key(keys.public_keys().front(), "backup"))), "ok");
  auto users = run(api.list_users());
  ASSERT_TRUE(users);
  auto ada = listed(*users, "ada");
  ASSERT_TRUE(ada && ada->dm_public_key);
  auto sealed = dm_crypto::seal(keys, *ada->dm_public_key,
                                kestrune::json::to_string(dm::Payload{"Send me a file!", 1}));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(run(api.send_dm(ada_id, dm::to_api(*sealed))));

  auto offer = offer_from(socket, ada_id);
  ASSERT_TRUE(offer) << "ada answers the request with an offer";
  const auto received = files_.path() / "hello.txt";
  auto got =
      exchange(server, socket, me, to_receive(*offer), transfer::ReceiveJob{received, 0, std::nullopt});
  ASSERT_EQ(got.state, transfer::State::Done) << got.detail.value_or("");
  const std::string text = contents(received);
  // The size announced in the offer has to match what arrived, which shows that the generated text
  // was measured in bytes before it was offered.
  EXPECT_EQ(text.size(), offer->value("size", 0u));
  EXPECT_NE(text.find("ada"), std::string::npos) << text;

  const auto upload = files_.path() / "refused.txt";
  ASSERT_TRUE(kestrune::base::files::write_private(upload, "nobody keeps this"));
  // 17 is the length in bytes of "nobody keeps this", the file written just above.
  auto sent = exchange(server, socket, me, About{"up-2", ada_id, "refused.txt", 17},
                       transfer::SendJob{upload, nullptr, false});
  // A refusal is a final state of its own, so the sender can tell it from a transfer that failed
  // or ran out of time.
  EXPECT_EQ(sent.state, transfer::State::Declined);
}

TEST(StickerArchive, ReadsBackWhatItStoresAndRefusesWhatIsNoArchive) {
  // The second entry covers two more cases: a name with a folder, which must come back unchanged,
  // and a body far longer than the headers around it.
  const std::vector<zip::Entry> entries = {{"a.png", "first"}, {"folder/b.gif", std::string(3000, 'x')}};
  auto read = zip::read(zip::stored(entries));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*read)[i].name, entries[i].name);
    EXPECT_EQ((*read)[i].bytes, entries[i].bytes);
    // Readability is recorded for each entry, apart from whether the archive as a whole could be
    // read.
    EXPECT_TRUE((*read)[i].readable);
  }
  // An archive without entries is valid and reads as an empty list, which differs from the failed
  // result of the inputs below.
  EXPECT_EQ(zip::read(zip::stored({}))->size(), 0u);
  // The second input starts with the signature of a ZIP entry but ends after 9 bytes, well short
  // of the 30-byte header it announces. The signature alone must not be enough.
  for (std::string_view bad : {std::string_view("not a zip"), std::string_view("PK\x03\x04short", 9)})
    EXPECT_FALSE(zip::read(bad)) << bad;
  // An entry that claims more bytes than the archive holds.
  std::string cut = zip::stored({{"a.png", "0123456789"}});
  // A ZIP entry header takes 30 bytes and the name "a.png" five more, so with no extra field the
  // data begins at byte 35. Cutting at 40 leaves "01234" of the ten bytes and drops the directory
  // at the end.
  EXPECT_FALSE(zip::read(cut.substr(0, 40)));
}

}  // namespace
}  // namespace kestrune::testing::test_server
