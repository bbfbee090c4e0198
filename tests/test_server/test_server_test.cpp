// The seeded test server seen through the client's own REST client, signed
// login and event socket: what a person adding it in the program meets.

#include "support/test_server/server.hpp"

#include <gtest/gtest.h>

#include <set>

#include "account/login.hpp"
#include "api/client.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"
#include "models/ws_event.hpp"
#include "net/http_await.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "session/server_connection.hpp"
#include "session/ws_socket.hpp"
#include "state/state_fixture.hpp"
#include "support/temp_dir.hpp"
#include "test_server/seeded_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing::test_server {
namespace {

// health() has to run before the fingerprint check, because the pin is written by that first
// contact. The settings are then read through the same Api, which holds no token, and the recorded
// request proves that no authorization header went out with it.
TEST_F(SeededServer, AnswersHealthAndItsSettingsWithoutATokenAndIsPinnedOnFirstContact) {
  TestServer server(small());
  const api::Api api = api::Api::create(server.address());
  EXPECT_EQ(outcome(run(api.health())), "ok");
  EXPECT_EQ(tls::pinned_fingerprint(server.address()), server.fingerprint());

  auto info = run(api.get_server_info());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->name, "Kestrune Test Server");
  EXPECT_TRUE(info->has_avatar);
  EXPECT_EQ(info->registration_mode, "open");
  EXPECT_EQ(info->public_address, server.address());
  auto asked = server.fake().wait_for_request("GET", "/api/v1/settings");
  ASSERT_TRUE(asked);
  EXPECT_FALSE(asked->header("authorization"));

  // Everything else wants a sign-in.
  auto unread = run(api::Api{server.address(), "kts_not-a-token"}.list_unread_channels());
  // outcome() gives "ok" or the error text, so one comparison covers both the refusal and the
  // exact wording the client makes of a 401.
  EXPECT_EQ(outcome(unread), "list unread channels failed: 401 Unauthorized");
}

// A plain server has no certificate, so its fingerprint is empty and there is nothing to pin. The
// health call comes before is_plain_http(), which reads what the probe learned about the address.
TEST_F(SeededServer, PlainServerIsFoundByTheFallbackProbe) {
  TestServer server(small(true));
  EXPECT_EQ(server.fingerprint(), "");
  EXPECT_EQ(outcome(run(api::Api::create(server.address()).health())), "ok");
  EXPECT_TRUE(tls::is_plain_http(server.address()));
  auto auth = sign_in(server);
  EXPECT_EQ(auth.username, "tester");
}

TEST_F(SeededServer, PasswordSignInRegistrationAndRefreshAnswerAsTheClientExpects) {
  TestServer server(small());
  const World world = server.world();
  // This refers into the local copy world, so world has to stay in scope for as long as banned is
  // used.
  const models::UserEntry& banned =
      *std::find_if(world.users.begin(), world.users.end(), [](auto& u) { return u.banned; });
  const api::Api api = api::Api::create(server.address());
  ASSERT_EQ(outcome(run(api.health())), "ok");

  struct Case {
    std::string username, password, result, role;
  };
  // An unknown name and a wrong password get the same text, so the reply does not tell which names
  // exist. The role column counts only in the rows that expect "ok"; the others leave the loop
  // body before it is compared.
  const std::vector<Case> cases = {
      {"tester", std::string(kPassword), "ok", "admin"},
      {"brook", std::string(kPassword), "ok", "member"},
      {"tester", "wrong", "Wrong username or password.", ""},
      {"nobody", std::string(kPassword), "Wrong username or password.", ""},
      {banned.username, std::string(kPassword), "This account is banned.", ""},
  };
  for (const auto& c : cases) {
    auto auth = run(api.login(c.username, c.password));
    EXPECT_EQ(outcome(auth), c.result) << c.username;
    // A refused row carries no AuthResponse, so there is nothing more to compare.
    if (!auth) continue;
    EXPECT_EQ(auth->user_id, server.user_id(c.username));
    EXPECT_EQ(auth->username, c.username);
    EXPECT_EQ(auth->role, c.role);
    EXPECT_EQ(auth->token, server.token_for(auth->user_id));
    // The token refresh gives the same sign-in back.
    auto refreshed = run(api::Api{server.address(), auth->token}.refresh_token());
    // A refresh has two layers: the Result says whether the call worked, the variant inside says
    // what the server decided. Comparing the whole AuthResponse also shows that the refresh hands
    // back the same token instead of a new one.
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    ASSERT_TRUE(std::holds_alternative<models::AuthResponse>(*refreshed));
    EXPECT_EQ(std::get<models::AuthResponse>(*refreshed), *auth);
  }
  auto refused = run(api::Api{server.address(), "kts_stale"}.refresh_token());
  // The stale token still makes a successful Result. The refusal is the NoLongerAuthorised
  // alternative, which lets a caller tell a lost sign-in from a failed request.
  ASSERT_TRUE(refused);
  EXPECT_TRUE(std::holds_alternative<api::NoLongerAuthorised>(*refused));

  // The blanks around the name are dropped, so "  newbie " is registered and signs in as "newbie".
  // The "Newbie" attempt below depends on this account existing: it collides although the case
  // differs. "short" has 5 characters, under the minimum of 8.
  auto registered = run(api.register_("  newbie ", "long enough", std::nullopt));
  ASSERT_TRUE(registered) << registered.error().message();
  EXPECT_EQ(registered->username, "newbie");
  EXPECT_EQ(outcome(run(api.login("newbie", "long enough"))), "ok");
  EXPECT_EQ(outcome(run(api.register_("Newbie", "long enough", std::nullopt))),
            "That username is already taken.");
  EXPECT_EQ(outcome(run(api.register_("other", "short", std::nullopt))),
            "Passwords must be at least 8 characters.");
  EXPECT_EQ(outcome(run(api.register_("", "long enough", std::nullopt))),
            "Usernames must be 1 to 32 characters, on one line.");
  // The new member is one of the server's users.
  auto users = run(api::Api{server.address(), registered->token}.list_users());
  ASSERT_TRUE(users);
  EXPECT_TRUE(
      std::any_of(users->begin(), users->end(), [](const auto& u) { return u.username == "newbie"; }));
}

// Walks one key through its whole life on a server: unknown, registered, signed in again, refused
// when forged or replayed, and then used for its vault. Later steps build on the account and
// server_id that the first registration returns.
TEST_F(SeededServer, KeySignInChecksTheSignatureAndRegistersAnUnknownIdentity) {
  TestServer server(small());
  const identity::Key key = identity::Key::generate();
  // No account for this key yet: 404, on which the client registers.
  auto unknown = run(account::signed_login(server.address(), key, std::nullopt, std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().status, 404);

  auto joined =
      run(account::signed_login(server.address(), key, std::nullopt, nlohmann::json{{"username", "falcon"}}));
  // The JSON argument with a username is what turns this sign-in into a registration; the same
  // call without it got the 404 above.
  ASSERT_TRUE(joined) << joined.error().message;
  EXPECT_EQ(joined->auth.username, "falcon");
  // This time the server_id learned on joining is passed in, and no registration data. Getting the
  // same user_id back shows that the key found its account and did not create a second one.
  auto again = run(account::signed_login(server.address(), key, joined->server_id, std::nullopt));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->auth.user_id, joined->auth.user_id);
  EXPECT_EQ(again->server_id, joined->server_id);

  // A signature by another key is refused, and so is a challenge used twice.
  const api::Api anonymous = api::Api::create(server.address());
  // Both attempts below share this one challenge. That is deliberate in the replay case, so do not
  // fetch a new one between them.
  auto challenge = run(anonymous.key_challenge());
  ASSERT_TRUE(challenge);
  const identity::Key other = identity::Key::generate();
  // Builds a login body that always claims the public key of `key`, while the signature comes from
  // whichever signer is passed. With `other` the two do not match; with `key` the body is valid in
  // itself.
  auto signed_by = [&](const identity::Key& signer) {
    return nlohmann::json{{"public_key", key.public_key_hex()},
                          {"challenge", challenge->challenge},
                          {"fingerprint", server.fingerprint()},
                          {"signature", signer.sign(identity::Purpose::Login, challenge->server_id,
                                                    server.fingerprint(), challenge->challenge)}};
  };
  // The forged attempt has to come first. It is refused for its signature, and it also uses up the
  // challenge.
  auto forged = run(anonymous.key_login(signed_by(other), std::nullopt));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().status, 401);
  // The signature is the right one here, so the 401 can only come from the challenge having been
  // spent by the failed attempt before it.
  auto replayed = run(anonymous.key_login(signed_by(key), std::nullopt));
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().status, 401);

  // The identity's vault is kept per member, with its version.
  const api::Api api{server.address(), joined->auth.token};
  // An account without a vault is no error: the Result is ok and the optional inside it is empty.
  // Hence the check on `empty` and then on `*empty`.
  auto empty = run(api.get_vault());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  // The first argument is the version the writer believes is held, 0 for none. Nothing is stored
  // yet, so the write is accepted and the vault moves to version 1.
  auto stored = run(api.put_vault(0, "sealed-1"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::get<api::VaultStored>(*stored).version, 1);
  // This writer still claims version 0 while the server holds 1, so the write is turned down and
  // the held version comes back. The conflict is a variant alternative inside a successful Result,
  // not an error.
  auto conflict = run(api.put_vault(0, "sealed-2"));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(std::get<api::VaultConflict>(*conflict).version, 1);
  auto held = run(api.get_vault());
  // Both layers are checked before `**held` goes through them. The blob is still "sealed-1" at
  // version 1, which shows that the refused write changed nothing.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, (api::VaultBlob{1, "sealed-1"}));
}

// Signs in by password, then ties a fresh key to that account. The two link attempts differ only
// in the purpose that is signed, so the purpose alone decides between refusal and success.
TEST_F(SeededServer, APasswordAccountLinksToAnIdByALinkSignature) {
  TestServer server(small());
  const auto auth = sign_in(server);
  const api::Api member{server.address(), auth.token};
  const identity::Key key = identity::Key::generate();
  // Every call fetches its own challenge. The refused first attempt therefore cannot spoil the
  // second one by spending a shared challenge.
  auto link_signed = [&](identity::Purpose purpose) {
    auto challenge = run(api::Api::create(server.address()).key_challenge());
    EXPECT_TRUE(challenge);
    return run(member.link_identity(
        key.public_key_hex(), challenge->challenge, server.fingerprint(),
        key.sign(purpose, challenge->server_id, server.fingerprint(), challenge->challenge), "recovery"));
  };
  // A sign-in signature is no consent to a link, as on a real server.
  auto as_login = link_signed(identity::Purpose::Login);
  ASSERT_FALSE(as_login);
  EXPECT_EQ(as_login.error().message(), "Wrong username or password.");  // how the client reads 401
  auto linked = link_signed(identity::Purpose::Link);
  ASSERT_TRUE(linked) << linked.error().message();

  // The ID now signs in to that same account.
  auto by_key = run(account::signed_login(server.address(), key, std::nullopt, std::nullopt));
  ASSERT_TRUE(by_key) << by_key.error().message;
  EXPECT_EQ(by_key->auth.user_id, auth.user_id);
}

// Uses the default Options and not small(), whose history is cut to 300 messages. The page
// arithmetic below needs the full 10,000.
TEST_F(SeededServer, PagesTheLongChannelBackToItsFirstMessage) {
  Options o;
  o.keep_records = true;
  TestServer server(o);
  const World world = server.world();
  const auto auth = sign_in(server);
  const api::Api api{server.address(), auth.token};
  const std::string general = server.channel_id("general");
  // The paging below reads "general", so this makes sure it is the channel that was seeded with
  // the long history.
  ASSERT_EQ(general, world.long_channel_id);

  std::vector<std::vector<models::Message>> pages;  // newest first
  std::optional<std::string> before;
  // Walks backwards in time. A page is ordered oldest first, so its front is the oldest message on
  // it and becomes the cursor for the next, older page. An empty page marks the start of the
  // channel.
  for (;;) {
    auto page = run(api.list_messages(general, before));
    ASSERT_TRUE(page) << page.error().message();
    if (page->empty()) break;
    ASSERT_LE(page->size(), 50u);
    for (std::size_t i = 1; i < page->size(); ++i)
      EXPECT_LE((*page)[i - 1].created_at, (*page)[i].created_at);
    before = page->front().id;
    pages.push_back(std::move(*page));
  }
  // 10,000 messages at no more than 50 a page need at least 200 pages, so exactly 200 means that
  // every page came back full. The empty page that ended the loop is not counted.
  EXPECT_EQ(pages.size(), 200u);
  std::vector<models::Message> all;
  // The pages were gathered newest first, but each one runs oldest first. Joining them in reverse
  // page order puts the whole channel in the order of the seed, and the comparison that follows
  // catches a gap, a repeat or a swap at a page border.
  for (auto page = pages.rbegin(); page != pages.rend(); ++page)
    all.insert(all.end(), page->begin(), page->end());
  ASSERT_EQ(all.size(), 10'000u);
  EXPECT_EQ(all, world.messages.at(general));

  std::set<std::string> ids;
  std::size_t replies = 0, reactions = 0, attachments = 0, previews = 0, pins = 0, stickers = 0, edits = 0;
  // Runs in time order and fills `ids` on the way, so at each message the set holds only what has
  // come up to that point. The reply check relies on this to tell an earlier message from a later
  // one.
  for (const auto& m : all) {
    EXPECT_TRUE(ids.insert(m.id).second) << "repeated id " << m.id;
    EXPECT_EQ(m.id.size(), 36u);
    EXPECT_TRUE(world.user(m.author_id)) << m.author_id;
    // A reply names an earlier message, or one deleted since (then only its id).
    if (m.reply_to) {
      ++replies;
      EXPECT_TRUE(ids.contains(m.reply_to->id) || !m.reply_to->author_name) << m.id;
    }
    // Counts messages that carry reactions, not the reactions themselves.
    reactions += m.reactions.empty() ? 0 : 1;
    previews += m.link_preview ? 1 : 0;
    pins += m.pinned_at ? 1 : 0;
    stickers += m.sticker ? 1 : 0;
    edits += m.edited_at ? 1 : 0;
    if (m.attachment_path) {
      ++attachments;
      // The attachment path is the key into the seeded files. The size stated in the message must
      // match the stored bytes, since a client shows the one and downloads the other.
      ASSERT_TRUE(world.files.contains(*m.attachment_path));
      EXPECT_EQ(static_cast<std::size_t>(*m.attachment_size),
                world.files.at(*m.attachment_path).bytes->size());
    }
  }
  // These are lower bounds, there to make sure the history holds enough of each kind of message to
  // be a useful test. Pins have their own range below, from 6 to 50.
  for (std::size_t count : {replies, reactions, attachments, previews, stickers, edits})
    EXPECT_GT(count, 20u);
  EXPECT_GT(pins, 5u);
  EXPECT_LE(pins, 50u);

  // The member list has presence, voice states and avatars behind it.
  auto users = run(api.list_users());
  ASSERT_TRUE(users);
  // world was copied before the sign-in, so equality here also shows that signing in over REST
  // leaves every member entry as it was seeded.
  EXPECT_EQ(*users, world.users);
  const auto with_avatar =
      std::find_if(users->begin(), users->end(), [](const auto& u) { return u.has_avatar; });
  const auto without =
      std::find_if(users->begin(), users->end(), [](const auto& u) { return !u.has_avatar; });
  // Both iterators are dereferenced below, so the seed has to contain at least one member with an
  // avatar and one without.
  ASSERT_NE(with_avatar, users->end());
  ASSERT_NE(without, users->end());
  auto picture = run(api.get_user_avatar(with_avatar->id));
  ASSERT_TRUE(picture && *picture);
  // These eight bytes are the signature that every PNG file starts with.
  EXPECT_TRUE((*picture)->starts_with("\x89PNG\r\n\x1a\n"));
  auto none = run(api.get_user_avatar(without->id));
  // A missing avatar is answered as a successful call with an empty optional, the same shape as
  // the empty vault.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Other tests compare a server's answers with a World, which only works if the world depends on
// nothing but its options. The same seed must give an equal world and another seed different
// users.
TEST_F(SeededServer, SeedsTheSameWorldForTheSameSeed) {
  const World first = make_world({.seed = 7, .history = 400});
  EXPECT_EQ(first, make_world({.seed = 7, .history = 400}));
  EXPECT_NE(first.users, make_world({.seed = 8, .history = 400}).users);

  EXPECT_EQ(first.categories.size(), 3u);
  // The history option sets the size of the long channel: 400 asked for, 400 present.
  EXPECT_EQ(first.messages.at(first.long_channel_id).size(), 400u);
  auto count = [&](auto predicate) {
    return std::count_if(first.users.begin(), first.users.end(), predicate);
  };
  // The member counts are lower bounds because the mix of members varies with the seed. Channels,
  // categories and emojis are fixed in number and compared exactly.
  EXPECT_GT(count([](const auto& u) { return u.online; }), 10);
  EXPECT_GT(count([](const auto& u) { return !u.online; }), 5);
  EXPECT_GT(count([](const auto& u) { return u.status == "away"; }), 0);
  EXPECT_GT(count([](const auto& u) { return u.voice_channel_id.has_value(); }), 2);
  EXPECT_GT(count([](const auto& u) { return u.role_ids.size() > 1; }), 3);
  const auto kinds = [&](std::string_view kind) {
    return std::count_if(first.channels.begin(), first.channels.end(),
                         [&](const auto& c) { return c.kind == kind; });
  };
  EXPECT_EQ(kinds("voice"), 3);
  EXPECT_EQ(kinds("text"), 8);
  EXPECT_EQ(first.emojis.size(), 12u);
  EXPECT_EQ(first.roles.front().permissions.size(), 12u);
  EXPECT_EQ(first.user_named(kTestUsername)->role, "admin");
}

// The order of the steps matters throughout. next_event() throws away each frame it passes over,
// so events on one socket have to be awaited in the order in which they arrive. The two sockets
// are read independently of each other.
TEST_F(SeededServer, PushesNewMessagesAndChatChangesOverTheEventSocket) {
  TestServer server(small());
  const auto me = sign_in(server);
  const auto ada = sign_in(server, "ada");
  const api::Api api{server.address(), me.token};
  const std::string general = server.channel_id("general");
  // My socket opens first; otherwise her coming online would be announced before it could hear it.
  session::Socket mine = open_socket(server, me.token);
  // Held in an optional so that the end of the test can close it with reset(). `hers` refers into
  // it and must not be used after that.
  std::optional<session::Socket> hers_socket(open_socket(server, ada.token));
  session::Socket& hers = *hers_socket;
  // Her coming online reaches my socket.
  EXPECT_TRUE(next_event<models::UserOnline>(mine, [&](const auto& e) { return e.user_id == ada.user_id; }));

  const models::Message pushed = server.push_message();
  auto arrived = next_event<models::NewMessage>(mine);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->id, pushed.id);
  EXPECT_EQ(arrived->channel_id, general);
  EXPECT_NE(arrived->author_id, me.user_id);
  auto newest = run(api.list_messages(general, std::nullopt));
  ASSERT_TRUE(newest && !newest->empty());
  EXPECT_EQ(newest->back().id, pushed.id);

  // My own message reaches the list only through the push, as a reply with its preview.
  auto sent = run(api.send_message(general, "see https://example.org/post", pushed.id));
  ASSERT_TRUE(sent) << sent.error().message();
  auto echoed = next_event<models::NewMessage>(mine, [&](const auto& e) { return e.id == sent->id; });
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->author_id, me.user_id);
  ASSERT_TRUE(echoed->reply_to);
  EXPECT_EQ(echoed->reply_to->author_id, pushed.author_id);
  // Awaited after the message itself. Asking for the preview first would skip over the NewMessage
  // event and lose it.
  auto preview = next_event<models::LinkPreviewReady>(mine);
  ASSERT_TRUE(preview && preview->preview);
  EXPECT_EQ(preview->message_id, sent->id);
  EXPECT_EQ(preview->preview->url, "https://example.org/post");

  // One character over the limit of 4000.
  EXPECT_EQ(outcome(run(api.send_message(general, std::string(4001, 'x'), std::nullopt))),
            "That message is too long (4000 characters max).");
  // The signed-in tester is an admin, and still may not edit a message by someone else.
  EXPECT_EQ(outcome(run(api.edit_message(general, pushed.id, "not mine"))),
            "edit message failed: 403 Forbidden");

  ASSERT_EQ(outcome(run(api.edit_message(general, sent->id, "edited text"))), "ok");
  // Her socket also has earlier events waiting, such as the new messages. next_event() passes over
  // them until the edit turns up.
  auto edited = next_event<models::MessageEdited>(hers);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->content, "edited text");
  ASSERT_EQ(outcome(run(api.set_reaction(general, pushed.id, "🎉", true))), "ok");
  auto reacted = next_event<models::ReactionAdded>(hers);
  ASSERT_TRUE(reacted);
  EXPECT_EQ(reacted->user_id, me.user_id);
  ASSERT_EQ(outcome(run(api.set_pinned(general, sent->id, true))), "ok");
  EXPECT_TRUE(
      next_event<models::MessagePinUpdated>(hers, [](const auto& e) { return e.pinned_at.has_value(); }));
  auto pins = run(api.list_pins(general));
  ASSERT_TRUE(pins && !pins->empty());
  // The pin made last is expected at the front of the list.
  EXPECT_EQ(pins->front().id, sent->id);

  // Typing goes to the others only; read marks to the reader only.
  ASSERT_TRUE(run(mine.send_text(R"({"action":"typing","channel_id":")" + general + R"("})")));
  auto typing = next_event<models::UserTyping>(hers);
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->user_id, me.user_id);
  ASSERT_EQ(outcome(run(api.mark_channel_read(general))), "ok");
  EXPECT_TRUE(next_event<models::ChannelRead>(mine));
  auto unread = run(api.list_unread_channels());
  ASSERT_TRUE(unread);
  EXPECT_EQ(std::count(unread->begin(), unread->end(), general), 0);

  // A deleted message leaves the pages, and paging from it still works.
  ASSERT_EQ(outcome(run(api.delete_message(general, sent->id))), "ok");
  EXPECT_TRUE(next_event<models::MessageDeleted>(hers, [&](const auto& e) { return e.id == sent->id; }));
  auto after = run(api.list_messages(general, std::nullopt));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->back().id, pushed.id);
  // The cursor here is the id of the message just deleted. It came directly after `pushed`, so the
  // page before it must end with `pushed`; a server that forgot the position of deleted messages
  // could not answer this.
  auto older = run(api.list_messages(general, sent->id));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->back().id, pushed.id);

  // Her last socket closing takes her offline.
  hers_socket.reset();
  EXPECT_TRUE(next_event<models::UserOffline>(mine, [&](const auto& e) { return e.user_id == ada.user_id; }));
}

// Presence as each member's sockets and member list show it: the member's own
// sockets hear everything, the others only what a visible member shows.
class SeededPresence : public SeededServer {
 protected:
  // Works like open_socket(), but can mark the connection invisible in the request itself. The
  // mark has to be set before the request is moved into open(), so that the server knows it before
  // she sends anything and never shows her as online in between.
  session::Socket open_as(const TestServer& server, const std::string& token, bool invisible) {
    const std::size_t before = server.event_sockets();
    auto request = api::Api{server.address(), token}.ws_request_for("/ws");
    EXPECT_TRUE(request);
    if (invisible) EXPECT_TRUE(request->set_header("x-kestrune-status", "invisible"));
    auto socket = run(session::open(std::move(*request), tls::ws_connector(server.address())));
    if (!socket) throw std::runtime_error(socket.error().text);
    EXPECT_TRUE(rt::run_ui_until([&] { return server.event_sockets() > before; }, 5s));
    return std::move(*socket);
  }

  // The member's presence events on the socket, up to and with the first that
  // `last` accepts, or up to a message pushed now (which comes after every
  // event the server has sent so far).
  std::vector<std::string> heard(session::Socket& socket, const std::string& user_id,
                                 const std::optional<std::string>& last, TestServer* server) {
    // The marker makes it possible to test for silence. It is pushed before reading starts, so
    // everything sent earlier comes ahead of it, and an empty result means that nothing was sent.
    // Without it, silence would show only as the 5 s timeout, which counts as a failure.
    std::optional<std::string> marker;
    if (server) marker = server->push_message().id;
    std::vector<std::string> out;
    for (;;) {
      auto frame = run(rt::timeout(5s, socket.next()));
      if (!frame || !*frame) {
        ADD_FAILURE() << "the socket fell silent";
        return out;
      }
      if ((*frame)->kind != session::Frame::Kind::Text) continue;
      auto event = kestrune::json::from_str<models::WsEvent>((*frame)->data);
      if (!event) continue;
      // With no server passed, the marker stays empty and equals no id, so new messages are
      // skipped and only `last` ends the reading.
      if (auto* m = std::get_if<models::NewMessage>(&*event); m && m->id == marker) return out;
      // Reduces an event to a short text such as "online", "presence away" or "text brb", which
      // lets a test compare a whole sequence at once. Events about other members, and those of
      // other types, give nullopt and are left out.
      std::optional<std::string> said = std::visit(
          [&](const auto& e) -> std::optional<std::string> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, models::UserOnline>) {
              if (e.user_id == user_id) return "online";
            } else if constexpr (std::is_same_v<E, models::UserOffline>) {
              if (e.user_id == user_id) return "offline";
            } else if constexpr (std::is_same_v<E, models::UserPresenceUpdated>) {
              if (e.user_id == user_id) return "presence " + e.status;
            } else if constexpr (std::is_same_v<E, models::UserStatusTextUpdated>) {
              if (e.user_id == user_id) return "text " + e.text.value_or("");
            }
            return std::nullopt;
          },
          *event);
      if (!said) continue;
      out.push_back(*said);
      // The event that matches `last` is already in the result when reading ends, so callers have
      // to list it in what they expect.
      if (last && *said == *last) return out;
    }
  }

  // (online, status) of the member in the member list that `token` is given.
  std::pair<bool, std::string> listed(const TestServer& server, const std::string& token,
                                      const std::string& user_id) {
    // The token decides whose view this is: the same member can be listed differently to herself
    // and to others. A failed request or a missing member records a failure and returns {false,
    // ""}.
    auto users = run(api::Api{server.address(), token}.list_users());
    EXPECT_TRUE(users);
    if (!users) return {};
    for (const auto& u : *users)
      if (u.id == user_id) return {u.online, u.status};
    ADD_FAILURE() << "not listed: " << user_id;
    return {};
  }
};

TEST_F(SeededPresence, AnInvisibleMemberLooksOfflineToEveryoneElse) {
  TestServer server(small());
  const auto me = sign_in(server);
  const auto ada = sign_in(server, "ada");
  session::Socket mine = open_as(server, me.token, false);
  std::optional<session::Socket> hers_socket(open_as(server, ada.token, true));
  session::Socket& hers = *hers_socket;
  const auto action = [](const std::string& name, const std::string& key, const std::string& value) {
    return nlohmann::json{{"action", name}, {key, value}}.dump();
  };

  // She connects marked invisible and greets with her presence, as the program does.
  ASSERT_TRUE(run(hers.send_text(action("set_presence_status", "status", "invisible"))));
  // Her own socket hears the truth: "online" from connecting, then the echo of the status she has
  // just sent.
  EXPECT_EQ(heard(hers, ada.user_id, "presence invisible", nullptr),
            (std::vector<std::string>{"online", "presence invisible"}));
  EXPECT_EQ(heard(mine, ada.user_id, std::nullopt, &server), std::vector<std::string>{});
  // To others an invisible member is listed with the online flag off and the plain status
  // "online", so the word "invisible" does not leak through the status field. Her own list shows
  // the real state.
  EXPECT_EQ(listed(server, me.token, ada.user_id), (std::pair<bool, std::string>{false, "online"}));
  EXPECT_EQ(listed(server, ada.token, ada.user_id), (std::pair<bool, std::string>{true, "invisible"}));

  // One change by her and what follows from it: the single event that her own socket gets back,
  // the events others hear, and how others then see her in the member list.
  struct Step {
    const char* name;
    std::string action;
    std::string echo;  // what her own socket hears last
    std::vector<std::string> others_hear;
    std::pair<bool, std::string> others_list;
  };
  // The steps build on one another and cannot be reordered. The text "brb" set while hidden is
  // heard by nobody else at first; when she returns as away, the others get "online", her status
  // and then the stored text. Going from away to busy announces the status alone.
  const std::vector<Step> steps = {
      {"a status text while invisible",
       action("set_status_text", "text", "brb"),
       "text brb",
       {},
       {false, "online"}},
      {"back as away",
       action("set_presence_status", "status", "away"),
       "presence away",
       {"online", "presence away", "text brb"},
       {true, "away"}},
      {"busy",
       action("set_presence_status", "status", "busy"),
       "presence busy",
       {"presence busy"},
       {true, "busy"}},
      {"invisible again",
       action("set_presence_status", "status", "invisible"),
       "presence invisible",
       {"offline"},
       {false, "online"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(run(hers.send_text(step.action)));
    // Reading her echo first proves that the server has handled the action. Only then is the
    // marker pushed for the other socket; pushed earlier, it could overtake the events it is meant
    // to follow.
    EXPECT_EQ(heard(hers, ada.user_id, step.echo, nullptr), std::vector<std::string>{step.echo});
    EXPECT_EQ(heard(mine, ada.user_id, std::nullopt, &server), step.others_hear);
    EXPECT_EQ(listed(server, me.token, ada.user_id), step.others_list);
  }

  // Leaving while invisible: the others saw her offline all along.
  hers_socket.reset();
  // Waits until the server has noticed the closed socket. Otherwise the marker could be pushed
  // before the disconnect was handled, and the silence checked next would prove nothing.
  ASSERT_TRUE(rt::run_ui_until([&] { return server.event_sockets() == 1; }, 5s));
  EXPECT_EQ(heard(mine, ada.user_id, std::nullopt, &server), std::vector<std::string>{});

  // A later connection without the mark is visible again.
  session::Socket again = open_as(server, ada.token, false);
  EXPECT_EQ(heard(mine, ada.user_id, "online", nullptr), std::vector<std::string>{"online"});
  EXPECT_EQ(listed(server, me.token, ada.user_id), (std::pair<bool, std::string>{true, "online"}));
}

TEST_F(SeededServer, ListensOnTheGivenPortAgainAfterARestart) {
  std::uint16_t port = 0;
  {
    // The inner block ends the probe's life, which frees the port before the first TestServer asks
    // for it.
    FakeServer probe(FakeServer::Options::plain());  // only to find a free port
    port = probe.port();
  }
  Options o = small(true);
  o.port = port;
  // Declared outside the loop so that the second start can use the token from the first without
  // signing in again.
  std::string token;
  for (int start = 0; start < 2; ++start) {
    TestServer server(o);
    EXPECT_EQ(server.port(), port);
    if (start == 0) token = sign_in(server).token;
    // The token comes from the seed, so the first start's sign-in holds on the second.
    EXPECT_EQ(outcome(run(api::Api{server.address(), token}.list_unread_channels())), "ok");
    // Declared after the server and therefore destroyed before it, so each round closes its socket
    // before the server stops and the port is taken again.
    session::Socket socket = open_socket(server, token);
  }
}

TEST_F(SeededServer, UploadedAttachmentsAreSentAndFoundBySearch) {
  TestServer server(small());
  const auto me = sign_in(server);
  const api::Api api{server.address(), me.token};
  const std::string media = server.channel_id("media");
  auto uploaded = run(api.upload_attachment(media, "Report.TXT", "text/plain", "kestrel sightings: 3"));
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  EXPECT_EQ(uploaded->name, "Report.TXT");
  // The display name keeps its spelling, while the stored path gets its extension in lower case:
  // "Report.TXT" ends in ".txt" there.
  EXPECT_TRUE(uploaded->path.ends_with(".txt"));
  auto sent = run(api.send_message_with_attachment(media, "the kestrel count", *uploaded));
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->attachment_path, uploaded->path);
  // The size comes from the uploaded content: "kestrel sightings: 3" is 20 bytes long.
  EXPECT_EQ(sent->attachment_size, 20);

  // The query is in capitals and the message is not, so the single hit shows that case is ignored.
  // Without a channel the whole server is searched; the second search is limited to "general" and
  // finds nothing, which is a success with an empty list.
  auto found = run(api.search_messages("KESTREL COUNT", 0, std::nullopt));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().id, sent->id);
  auto elsewhere = run(api.search_messages("kestrel count", 0, server.channel_id("general")));
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->empty());
}

// The timer runs from the server's start, so pushes may already have gone by before the socket
// opens. The test therefore starts from whichever typing notice it hears first, and then waits for
// a message by that same author.
TEST_F(SeededServer, PushTimerPostsMessagesAfterATypingNotice) {
  Options o = small();
  o.push_interval = 60ms;
  o.push_channel = "random";
  TestServer server(o);
  const auto me = sign_in(server);
  session::Socket socket = open_socket(server, me.token);
  auto typing = next_event<models::UserTyping>(socket);
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->channel_id, server.channel_id("random"));
  auto message =
      next_event<models::NewMessage>(socket, [&](const auto& e) { return e.author_id == typing->user_id; });
  ASSERT_TRUE(message);
  EXPECT_EQ(message->channel_id, server.channel_id("random"));
}

// The client's own connection task against the server, as when a person has
// signed in: the data load fills the state and pushed messages reach the list.
class ClientConnection : public StateTest {
 protected:
  // The base fixture is complete before this body runs, so the registry is reloaded in the
  // environment that StateTest has set up.
  ClientConnection() { tls::reload_registry(); }
  // The 30 seconds are an upper limit, not a delay: waiting ends as soon as `done` holds.
  bool wait_ui(const std::function<bool()>& done) { return rt::run_ui_until(done, std::chrono::seconds(30)); }
};

TEST_F(ClientConnection, LoadsTheSeededServerAndAppliesItsPushes) {
  TestServer server(small());
  const World world = server.world();
  const api::Api anonymous = api::Api::create(server.address());
  ASSERT_EQ(outcome(rt::block_on_ui(anonymous.health())), "ok");
  auto auth = rt::block_on_ui(anonymous.login(std::string(kTestUsername), std::string(kPassword)));
  ASSERT_TRUE(auth) << auth.error().message();
  // The server entry, with its sign-in, and the active address have to be in the state before
  // sync_connections(), which is given nothing but that state to work from.
  s->server.servers.set({entry(server.address(), *auth)});
  s->server.active_server.set(server.address());
  session::sync_connections(s);
  // All four conditions are needed. The comparisons below require the finished data load, and the
  // push at the end reaches the client only once the server counts its socket.
  ASSERT_TRUE(wait_ui([&] {
    return s->server.conn_status() == state::ConnStatus::Connected && s->server.server_data_loaded.peek() &&
           s->server.ws_tx.peek() && server.event_sockets() == 1;
  }));

  EXPECT_EQ(s->chat.channels.peek(), world.channels);
  EXPECT_EQ(s->chat.categories.peek(), world.categories);
  EXPECT_EQ(s->members.roles.peek(), world.roles);
  // Despite its name, the list holds every member, offline ones included, so its size is that of
  // the whole world.
  EXPECT_EQ(s->members.online_users.peek().size(), world.users.size());
  // The tester is an admin and gets all 12 permissions, the same number that the seed test finds
  // on the first role.
  EXPECT_EQ(s->members.my_permissions.peek().size(), 12u);
  EXPECT_EQ(s->server.server_name.peek(), world.info.name);
  EXPECT_EQ(s->chat.custom_emojis.peek(), world.emojis);
  EXPECT_EQ(s->chat.sticker_packs.peek(), world.sticker_packs);
  EXPECT_EQ(s->voice.soundboard_clips.peek(), world.clips);
  EXPECT_EQ(s->voice.voice_active_since.peek().size(), 2u);
  const std::string general = server.channel_id("general");
  EXPECT_TRUE(s->chat.unread_channels.peek().contains(general));
  EXPECT_FALSE(s->chat.channel_mentions.peek().empty());
  EXPECT_EQ(s->desktop.notice.peek(), std::nullopt);

  // The open channel's list, as the root component fills it, then a push.
  auto page = rt::block_on_ui(api::Api{server.address(), auth->token}.list_messages(general, std::nullopt));
  ASSERT_TRUE(page);
  s->chat.active_channel.set(general);
  s->chat.messages.set(*page);
  const models::Message pushed = server.push_message();
  // The check for an empty list comes first because back() on an empty list is undefined.
  ASSERT_TRUE(wait_ui(
      [&] { return !s->chat.messages.peek().empty() && s->chat.messages.peek().back().id == pushed.id; }));
  EXPECT_EQ(s->chat.messages.peek().back().content, pushed.content);
  // Exactly one more than the loaded page: the push was added once, and no older message was
  // dropped to make room.
  EXPECT_EQ(s->chat.messages.peek().size(), page->size() + 1);
}

}  // namespace
}  // namespace kestrune::testing::test_server
