// Client messages on the per-server queues, presence and status text.
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using SendingTest = StateTest;

using Json = nlohmann::json;

TEST_F(SendingTest, SendWsWithoutAQueueDropsTheValue) {
  // No server is saved or connected yet, so there is no queue to take the value.
  s->server.send_ws(Json{{"action", "typing"}});  // nothing to check but that it returns
  SocketQueue qa;
  sign_in_two_servers();
  connect("a", qa);
  s->server.send_ws(Json{{"channel_id", "c1"}, {"action", "typing"}});
  // The JSON library keeps object keys sorted, so "action" comes first in the text although
  // "channel_id" was given first.
  EXPECT_EQ(qa.drain(), std::vector<std::string>{R"({"action":"typing","channel_id":"c1"})"});
}

TEST_F(SendingTest, StatusTextGoesToEveryQueueAndAClosedOneDropsItsCopy) {
  sign_in_two_servers();
  SocketQueue qa, qb, qc;
  connect("a", qa);
  connect("b", qb);
  connect("c", qc);
  // Closing destroys the receiver while its sender stays registered, so the state still tries "b"
  // and must carry on to the others.
  qb.close();
  s->set_status_text("  at lunch  ");
  // The blanks at both ends are trimmed before the text is stored and sent. "c" gets it too,
  // although it is not among the saved servers: the connected queues decide who is sent to.
  const std::string want = R"({"action":"set_status_text","text":"at lunch"})";
  EXPECT_EQ(qa.drain(), std::vector<std::string>{want});
  EXPECT_EQ(qc.drain(), std::vector<std::string>{want});
  EXPECT_EQ(s->presence.status_text.peek(), "at lunch");
}

TEST_F(SendingTest, StatusTextIsCutTo128CharactersAndBlankClearsIt) {
  sign_in_two_servers();
  s->members.online_users.set({member("me", "Me")});
  SocketQueue qa;
  connect("a", qa);

  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "é";  // two bytes each: the cut counts characters
  // 200 characters of two bytes make 400 bytes, and the cut keeps 128 characters, so 256 bytes. A
  // cut at 128 bytes would leave only 64 of them. The same shortened text goes to the record, the
  // own row in the member list and the server.
  s->set_status_text(long_text);
  std::string kept;
  for (int i = 0; i < 128; ++i) kept += "é";
  EXPECT_EQ(s->presence.status_text.peek(), kept);
  EXPECT_EQ(s->members.online_users.peek()[0].status_text, kept);
  EXPECT_EQ(parsed(qa.drain().at(0))["text"], kept);

  // Blanks only trim to nothing, which clears the text. Servers are told with an explicit null and
  // not an empty string.
  s->set_status_text("   ");
  EXPECT_FALSE(s->presence.status_text.peek());
  EXPECT_FALSE(s->members.online_users.peek()[0].status_text);
  EXPECT_EQ(qa.drain(), std::vector<std::string>{R"({"action":"set_status_text","text":null})"});
}

TEST_F(SendingTest, ManualStatusNoneIsSentAsOnlineAndEndsAutoAway) {
  sign_in_two_servers();
  // The own row is second, so the update has to find it by user id. The other member's status must
  // stay "online".
  s->members.online_users.set({member("other", "O"), member("me", "Me")});
  s->presence.auto_away_active.set(true);
  SocketQueue qa;
  connect("a", qa);
  s->set_manual_status("busy");
  EXPECT_EQ(s->members.online_users.peek()[1].status, "busy");
  EXPECT_EQ(s->members.online_users.peek()[0].status, "online");
  s->set_manual_status(std::nullopt);
  EXPECT_FALSE(s->presence.manual_status.peek());
  EXPECT_FALSE(s->presence.auto_away_active.peek());
  // Both changes are drained together, in the order they were made. Clearing the manual status
  // sends "online", never a null status.
  EXPECT_EQ(qa.drain(), (std::vector<std::string>{R"({"action":"set_presence_status","status":"busy"})",
                                                  R"({"action":"set_presence_status","status":"online"})"}));
}

TEST_F(SendingTest, OwnStatusWithoutASignInStillGoesToEveryServer) {
  // The entry has no sign-in, so no user id tells which member is oneself. The row "me" therefore
  // keeps its status, while the message still reaches the connected queue of "b".
  s->server.servers.set({entry("a")});
  s->server.active_server.set("a");
  s->members.online_users.set({member("me", "Me")});
  SocketQueue qb;
  connect("b", qb);
  s->apply_own_status("away");
  EXPECT_EQ(s->members.online_users.peek()[0].status, "online");
  EXPECT_EQ(qb.drain(), std::vector<std::string>{R"({"action":"set_presence_status","status":"away"})"});
}

TEST_F(SendingTest, VoiceSocketIsTheVoiceServersWithoutFallBack) {
  sign_in_two_servers();
  SocketQueue qa, qb;
  connect("a", qa);
  EXPECT_TRUE(s->voice_ws_tx());  // not in voice: the open server's
  s->voice.voice_server.set("b");
  // The voice server is now "b", which has no queue yet. The result must be empty even though "a"
  // is connected, or voice messages would reach the wrong server.
  EXPECT_FALSE(s->voice_ws_tx());  // its connection is down
  connect("b", qb);
  s->send_voice_ws(Json{{"action", "x"}});
  EXPECT_TRUE(qa.drain().empty());
  EXPECT_EQ(qb.drain(), std::vector<std::string>{R"({"action":"x"})"});
}

TEST_F(SendingTest, AValueThatIsNotUtf8IsDropped) {
  sign_in_two_servers();
  SocketQueue qa;
  connect("a", qa);
  // The bytes 0xff and 0xfe never occur in UTF-8, and by default the JSON library throws when it
  // writes such a string. Both send paths must catch that and queue nothing; an exception that got
  // out would fail the test.
  s->server.send_ws(Json{{"action", std::string("\xff\xfe")}});
  s->server.send_all_ws(Json{{"action", std::string("\xff")}});
  EXPECT_TRUE(qa.drain().empty());
}

}  // namespace
}  // namespace kestrune::testing
