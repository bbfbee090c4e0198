// One open server end to end against the fake chat server: its data load,
// every family of push events through the real socket into the state, and a
// killed server that shows "Reconnecting" and comes back with its data
// reloaded and nothing applied twice.

#include <atomic>
#include <chrono>

#include "session/server_connection.hpp"
#include "state/state_fixture.hpp"
#include "support/event_frames.hpp"
#include "support/fake_server.hpp"
#include "support/server_data.hpp"
#include "support/watched_clock.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using state::ConnStatus;
using Json = nlohmann::json;

// Each message made here is written by "u1" and not by the signed-in "me", so it counts as
// somebody else's: in a channel that isn't open it can mark the channel unread and end the
// author's typing mark. The keys are those of a new_message event, whose tag send() adds.
Json message(const std::string& id, const std::string& channel, const std::string& content = "hi") {
  return {{"id", id},           {"channel_id", channel},
          {"author_id", "u1"},  {"author_name", "name-u1"},
          {"content", content}, {"created_at", "2024-01-01 10:00:00"}};
}

class ServerFixture : public StateTest {
 protected:
  // Members are built before this body runs, so server_ is already listening and address() is
  // valid. The fake server speaks plain HTTP, so its address has to be entered in the registry,
  // and that comes after the reload so that the entry goes into the registry as reloaded.
  ServerFixture() {
    tls::reload_registry();
    tls::registry()->plain_http.insert(address());
    // The set covers what the tests tell apart: c1 is the channel sign_in() saves by default, c2
    // is a second text channel for unread marks and mentions, and v1 is a voice channel, which
    // can't be restored as the open one.
    data_.channels = {server_channel("c1", "text"), server_channel("c2", "text", 1),
                      server_channel("v1", "voice", 2)};
    data_.users = {server_user("me"), server_user("u1")};
    data_.roles = {models::Role{"r1", "Mods", "#fff", 1, {}}};
    data_.permissions = {"send_messages"};
  }

  std::string address() const { return server_.address(); }
  // Writes state only; nothing connects until a test runs a load or sync_connections(). The saved
  // token is "old". Passing std::nullopt gives an entry with no saved channel. The entry goes in
  // before its address becomes the active one, so the active address refers to an entry that
  // exists.
  void sign_in(std::optional<std::string> last_channel = "c1") {
    auto saved = entry(address(), auth("me", "old"));
    saved.last_channel = std::move(last_channel);
    s->server.servers.set({saved});
    s->server.active_server.set(address());
  }
  // The path must match exactly, so the count for "/api/v1/channels" leaves out
  // "/api/v1/channels/unread". The server's request log covers the whole test, so a test that
  // repeats a step compares with a count taken before it.
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == method && r.path == path;
    return n;
  }
  bool wait_ui(const std::function<bool()>& done) { return rt::run_ui_until(done, 5s); }
  // The condition is never true, so this pumps the UI for the full time. Tests use it before they
  // check that something did not happen, to give an unwanted extra request or event the time to
  // show up.
  void run_for(std::chrono::milliseconds d) {
    rt::run_ui_until([] { return false; }, d);
  }

  // The order of these members matters. use_watched_ is initialised from watched_, so it has to
  // come after it, and since members are destroyed in reverse, the override ends before this
  // fixture lets go of the clock.
  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>(clock_);
  rt::ClockOverride use_watched_{watched_};
  FakeServer server_{FakeServer::Options::plain()};
  ServerData data_;
};

// ---- the open server's data load ----

class OpenServerLoad : public ServerFixture {
 protected:
  // Runs the load of the open server as the connection loop does.
  void load() {
    // Routes are set up again for each call, so a test changes data_ first and then loads. It
    // waits for the task to end and not for some state, so the checks that follow see all that the
    // load applied. A failed ASSERT here leaves load() only; the calling test goes on.
    data_.serve(server_, "me");
    server_.route("POST", "/api/v1/channels/*/read", Reply::status_only(204));
    auto task = rt::spawn(
        session::load_server_data(api::Api{address(), std::string("tok")}, address(), auth("me"), s));
    ASSERT_TRUE(wait_ui([&] { return task.ended(); }));
  }
};

// An empty `restored` means that the load must leave the active channel as it was, not that it
// clears it.
struct RestoreCase {
  const char* name;
  std::optional<std::string> last_channel;
  std::optional<std::string> restored;
};

// Traced for the first case: c2 is saved and is a text channel, so it becomes active, leaves the
// unread set as {"c1"}, loses its 4 mentions and gets one read mark. With v1 saved, the active
// channel stays "before", both channels stay unread, the mentions stay, and no read mark is sent.
TEST_F(OpenServerLoad, OnlyASavedTextChannelIsRestoredAndItIsMarkedReadOnce) {
  const std::vector<RestoreCase> cases = {
      {"text channel", "c2", "c2"},
      {"voice channel", "v1", std::nullopt},
      {"channel gone", "zz", std::nullopt},
      {"none saved", std::nullopt, std::nullopt},
  };
  data_.unread = {"c1", "c2"};
  data_.mentions = R"([{"channel_id":"c1","count":1},{"channel_id":"c2","count":4}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in(c.last_channel);
    // A value that no channel has, so a load that leaves the active channel alone can be told from
    // one that sets or clears it. It also wipes the result of the case before.
    s->chat.active_channel.set("before");
    // The cases share one server and its request log, so each one counts from here.
    const auto reads = count("POST", "/api/v1/channels/c2/read");
    load();
    EXPECT_EQ(s->chat.active_channel.peek(), c.restored.value_or("before"));
    const std::set<std::string> unread =
        c.restored ? std::set<std::string>{"c1"} : std::set<std::string>{"c1", "c2"};
    EXPECT_EQ(s->chat.unread_channels.peek(), unread);
    EXPECT_EQ(s->chat.channel_mentions.peek().contains("c2"), !c.restored);
    if (c.restored) {
      EXPECT_TRUE(wait_ui([&] { return count("POST", "/api/v1/channels/c2/read") == reads + 1; }));
    }
    // The wait above ends at the first read mark, or is skipped when none is due. These 50 ms let
    // a second or unwanted one arrive before the exact count.
    run_for(50ms);
    EXPECT_EQ(count("POST", "/api/v1/channels/c2/read"), reads + (c.restored ? 1 : 0));
  }
}

// The two lists treat a muted channel differently: c2 is dropped from the unread set, which leaves
// {"c1"}, but its 3 mentions are kept.
TEST_F(OpenServerLoad, AMutedChannelIsNotUnreadButKeepsItsMentions) {
  sign_in(std::nullopt);
  data_.unread = {"c1", "c2"};
  data_.mentions = R"([{"channel_id":"c2","count":3}])";
  s->chat.channel_notify.set({{"c2", models::ChannelNotifyLevel::muted}});
  load();
  EXPECT_EQ(s->chat.unread_channels.peek(), std::set<std::string>{"c1"});
  EXPECT_EQ(s->chat.channel_mentions.peek().at("c2"), 3u);
}

// Each list gets a value beforehand, because that is how "kept" and "emptied" can be told apart
// afterwards. Failed unread and soundboard requests leave the old value in place, while failed
// mentions and stickers clear theirs.
TEST_F(OpenServerLoad, EachFailedRequestHasItsOwnEffect) {
  sign_in(std::nullopt);
  s->chat.unread_channels.set({"kept"});
  s->chat.channel_mentions.set({{"c9", 2}});
  models::SoundboardClip clip;
  clip.id = "k1";
  s->voice.soundboard_clips.set({clip});
  s->chat.sticker_packs.set({models::StickerPack{}});
  s->voice.voice_active_since.set({{"v9", clock_->now()}});
  LogCapture log;
  data_.serve(server_, "me");
  for (const char* path : {"/api/v1/channels", "/api/v1/categories", "/api/v1/users", "/api/v1/roles"})
    server_.route("GET", path, Reply::json("not json"));
  // This answer is valid JSON but an object where a list is expected. It ends as the same kind of
  // failure as text that isn't JSON, an answer that couldn't be read, unlike the 500s below, which
  // fail by status. All these routes come after serve(), so they replace the good ones.
  server_.route("GET", "/api/v1/users/me/permissions", Reply::json(R"({"no":"list"})"));
  server_.route("GET", "/api/v1/channels/unread", Reply::status_only(500));
  server_.route("GET", "/api/v1/channels/mentions", Reply::status_only(500));
  server_.route("GET", "/api/v1/soundboard", Reply::status_only(500));
  server_.route("GET", "/api/v1/stickers", Reply::status_only(500));
  auto task =
      rt::spawn(session::load_server_data(api::Api{address(), std::string("tok")}, address(), auth("me"), s));
  ASSERT_TRUE(wait_ui([&] { return task.ended(); }));

  EXPECT_EQ(s->chat.unread_channels.peek(), std::set<std::string>{"kept"});
  EXPECT_NE(log.text().find("failed to load unread channels: "), std::string::npos);
  EXPECT_TRUE(s->chat.channel_mentions.peek().empty());
  EXPECT_EQ(s->voice.soundboard_clips.peek().size(), 1u) << "a failed soundboard keeps the clips";
  EXPECT_TRUE(s->chat.sticker_packs.peek().empty()) << "failed stickers empty the list";
  EXPECT_TRUE(s->voice.voice_active_since.peek().empty()) << "an empty activity list empties the map";
  EXPECT_TRUE(s->chat.channels.peek().empty());
  EXPECT_FALSE(s->server.server_activity.peek().contains(address()))
      << "no snapshot without channels and users";
  // The notice that stays is the permission request's, the last of the five.
  ASSERT_TRUE(s->desktop.notice.peek());
  const api::Api api{address(), std::string("tok")};
  // Asks the same broken route once more to learn the exact error text of the client, so that the
  // log check below doesn't have to spell it out. The notice and the log differ on purpose: the
  // user sees the kind of failure, the log holds the detail.
  auto direct = rt::block_on_ui(api.get_my_permissions("me"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(*s->desktop.notice.peek(),
            "Couldn't load your permissions: the server's answer couldn't be read.")
      << "the kind of failure in words";
  EXPECT_NE(log.text().find("failed to load your permissions: " + direct.error().message()),
            std::string::npos)
      << "the client's text goes to the log: " << log.text();
  // The flag says that the load has run to its end, not that its parts arrived: here it is set
  // although every list request failed.
  EXPECT_TRUE(s->server.server_data_loaded.peek());
}

// The notice of a part that did not load ends with the next load that
// brings that part; a notice that replaced it, or a part failing again,
// stays.
TEST_F(OpenServerLoad, TheNoticeOfAFailedPartEndsOnceALaterLoadBringsIt) {
  // In each case the first load fails on the roles alone, so the roles notice is showing when the
  // second load begins; `notice` is what must show after it. When the channels fail in the second
  // load, the roles arrive and their notice ends, and the notice about the channels is the one
  // left.
  struct Case {
    const char* what;
    const char* failing_then;  // the path that fails in the second load, if any
    const char* other_notice;  // a notice shown between the two loads, if any
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"all loaded", nullptr, nullptr, std::nullopt},
      {"replaced meanwhile", nullptr, "Disconnected from voice by an admin",
       "Disconnected from voice by an admin"},
      {"another part fails", "/api/v1/channels", nullptr,
       "Couldn't load the channels: the server's answer couldn't be read."},
      {"the same part fails again", "/api/v1/roles", nullptr,
       "Couldn't load the roles: the server's answer couldn't be read."},
  };
  sign_in(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts back every good route first, since the case before may have left the channels or the
    // roles broken, and then breaks the roles alone.
    data_.serve(server_, "me");
    server_.route("GET", "/api/v1/roles", Reply::json("not json"));
    auto first = rt::spawn(
        session::load_server_data(api::Api{address(), std::string("tok")}, address(), auth("me"), s));
    ASSERT_TRUE(wait_ui([&] { return first.ended(); }));
    ASSERT_EQ(s->desktop.notice.peek(), "Couldn't load the roles: the server's answer couldn't be read.");
    if (c.other_notice) s->desktop.notice.set(std::string(c.other_notice));

    // The good roles route has to be back before the chosen path is broken. In the other order
    // serve() would overwrite the broken route, and the second load would succeed in full.
    data_.serve(server_, "me");
    if (c.failing_then) server_.route("GET", c.failing_then, Reply::json("not json"));
    auto second = rt::spawn(
        session::load_server_data(api::Api{address(), std::string("tok")}, address(), auth("me"), s));
    ASSERT_TRUE(wait_ui([&] { return second.ended(); }));
    EXPECT_EQ(s->desktop.notice.peek(), c.notice);
    // The next case must start without a notice, so that the one it finds after its first load was
    // set by that load.
    s->desktop.notice.set(std::nullopt);
  }
}

// The dividing line is whom the data belongs to. The activity snapshot and the pending read marks
// are kept per address, so they still apply after the switch. The channels, the roles and the
// loaded flag describe the server that is open, which is now another one, so the load must not
// write them.
TEST_F(OpenServerLoad, OpeningAnotherServerMidLoadKeepsOnlyTheSnapshotAndTheSentReadMarks) {
  sign_in();
  // An entry is a pair of server address and channel. The load sends it as a read mark and takes
  // it off the list.
  s->chat.pending_reads.set({{address(), "c2"}});
  data_.serve(server_, "me");
  Reply slow = Reply::json(json::to_string(data_.roles));
  slow.delay = 300ms;
  server_.route("GET", "/api/v1/roles", slow);
  server_.route("POST", "/api/v1/channels/c2/read", Reply::status_only(204));
  auto task =
      rt::spawn(session::load_server_data(api::Api{address(), std::string("tok")}, address(), auth("me"), s));
  // The switch has to fall in the middle of the load. Once the server has seen the roles request,
  // its answer is still 300 ms away, so the load is waiting when the active server changes below.
  ASSERT_TRUE(wait_ui([&] { return count("GET", "/api/v1/roles") == 1; }));
  s->server.active_server.set("elsewhere");
  ASSERT_TRUE(wait_ui([&] { return task.ended(); }));
  EXPECT_EQ(count("POST", "/api/v1/channels/c2/read"), 1u);
  EXPECT_TRUE(s->chat.pending_reads.peek().empty());
  EXPECT_TRUE(s->server.server_activity.peek().contains(address()));
  EXPECT_TRUE(s->chat.channels.peek().empty());
  EXPECT_TRUE(s->members.roles.peek().empty());
  EXPECT_FALSE(s->server.server_data_loaded.peek());
}

// ---- the live connection ----

class LiveServer : public ServerFixture {
 protected:
  // The base constructor has already filled data_. A test that changes data_ later has to call
  // serve() again for the server to answer with the change, as the reconnect tests do.
  LiveServer() {
    data_.serve(server_, "me");
    server_.websocket("/ws", ws_);
  }
  // Signs in, connects, and waits for the data and the socket.
  void connect() {
    sign_in();
    session::sync_connections(s);
    // The four conditions become true at different moments, and the tests need them all: the
    // loaded data for their checks, ws_tx for queued texts, and a connection open on the server's
    // side for send().
    ASSERT_TRUE(wait_ui([&] {
      return s->server.conn_status() == ConnStatus::Connected && s->server.server_data_loaded.peek() &&
             s->server.ws_tx.peek() && open_connection();
    }));
  }
  // Connections that were lost stay in the server's list with `open` false, so after a reconnect
  // this gives the new one.
  std::optional<ConnectionId> open_connection() const {
    for (const auto& c : server_.connections())
      if (c.open) return c.id;
    return std::nullopt;
  }
  // Needs an open connection, since the optional is dereferenced unchecked; connect() has waited
  // for one. It returns once the server has sent the frame, not once the client has applied it, so
  // tests wait for an effect in the state. Frames of one socket arrive in order, so the effect of
  // the last one shows that those before it were handled.
  void send(const std::string& tag, Json payload) {
    ASSERT_TRUE(server_.send_text(*open_connection(), event_frame(tag, std::move(payload))));
  }
  // True once a task waits until exactly `d` from now on the hand-driven clock. Call it before
  // advancing: a sleep that starts after the clock has moved counts from the later time and would
  // not end when the test expects.
  bool sleeps(rt::Duration d) {
    return wait_ui([&] { return watched_->waits_until(clock_->now() + d); });
  }
  [[nodiscard]] std::vector<std::string> message_ids() const {
    std::vector<std::string> ids;
    for (const auto& m : s->chat.messages.peek()) ids.push_back(m.id);
    return ids;
  }
  // The pointer goes into the state's own list, so look the row up again after pumping the UI,
  // when an event may have changed the list.
  [[nodiscard]] const models::OnlineUser* member_row(const std::string& id) const {
    for (const auto& m : s->members.online_users.peek())
      if (m.id == id) return &m;
    return nullptr;
  }

  WsEndpoint ws_;
};

TEST_F(LiveServer, TheOpenServersDataIsLoadedBeforeTheSocketOpens) {
  connect();
  EXPECT_EQ(s->chat.channels.peek(), data_.channels);
  EXPECT_EQ(s->members.roles.peek(), data_.roles);
  EXPECT_EQ(s->members.my_permissions.peek(), data_.permissions);
  EXPECT_EQ(s->server.server_name.peek(), "Fake");
  EXPECT_EQ(s->chat.active_channel.peek(), "c1");
  EXPECT_EQ(s->members.online_users.peek().size(), 2u);
  EXPECT_TRUE(s->server.server_activity.peek().contains(address()));
  // Every data request came before the upgrade.
  const auto requests = server_.requests();
  // Takes the lowest index among the /ws requests, so that a further upgrade could not move the
  // limit back. The channel and role requests must all lie below it.
  std::size_t upgrade = requests.size();
  for (const auto& r : requests)
    if (r.path == "/ws") upgrade = std::min(upgrade, r.index);
  for (const auto& r : requests) {
    if (r.path.starts_with("/api/v1/channels") || r.path == "/api/v1/roles") {
      EXPECT_LT(r.index, upgrade) << r.path;
    }
  }
}

TEST_F(LiveServer, ChatEventsChangeTheOpenChannel) {
  connect();
  send("new_message", message("m1", "c1"));
  ASSERT_TRUE(wait_ui([&] { return message_ids() == std::vector<std::string>{"m1"}; }));
  send("reaction_added", {{"message_id", "m1"}, {"channel_id", "c1"}, {"emoji", "👍"}, {"user_id", "u1"}});
  send("message_pin_updated", {{"message_id", "m1"}, {"channel_id", "c1"}, {"pinned_at", "t"}});
  send("message_edited", {{"id", "m1"}, {"channel_id", "c1"}, {"content", "edited"}});
  send("user_typing", {{"user_id", "u1"}, {"channel_id", "c2"}});
  send("new_message", message("m2", "c2"));
  // The message in c2 was sent last, so once it has marked c2 unread, the reaction, pin, edit and
  // typing events have been handled as well, and the checks below need no wait of their own.
  ASSERT_TRUE(wait_ui([&] { return s->chat.unread_channels.peek().contains("c2"); }));
  const auto& m1 = s->chat.messages.peek().at(0);
  EXPECT_EQ(m1.content, "edited");
  EXPECT_EQ(m1.pinned_at, "t");
  ASSERT_EQ(m1.reactions.size(), 1u);
  EXPECT_EQ(m1.reactions[0].emoji, "👍");
  EXPECT_FALSE(s->chat.typing_users.peek().contains("c2")) << "the author's message ends the typing mark";
  // The message for c2 marks that channel unread but does not enter the list shown, which belongs
  // to the open channel c1.
  EXPECT_EQ(message_ids(), std::vector<std::string>{"m1"});
}

TEST_F(LiveServer, StructureEventsChangeChannelsCategoriesRolesAndTheServer) {
  connect();
  send("channel_created",
       {{"id", "c3"}, {"name", "new"}, {"kind", "text"}, {"position", 5}, {"created_at", ""}});
  send("category_created", {{"id", "k1"}, {"name", "Cat"}, {"position", 0}, {"created_at", ""}});
  send("role_created",
       {{"id", "r2"}, {"name", "B"}, {"color", "#abc"}, {"position", 2}, {"permissions", Json::array()}});
  send("channel_deleted", {{"id", "c2"}});
  send("server_updated", {{"name", "Renamed"}, {"has_avatar", true}});
  // The rename is the last of the five events, so it stands for all of them. The load gave c1, c2
  // and v1; c3 joins at position 5 and c2 goes, which leaves c1, v1, c3.
  ASSERT_TRUE(wait_ui([&] { return s->server.server_name.peek() == "Renamed"; }));
  std::vector<std::string> ids;
  for (const auto& c : s->chat.channels.peek()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "v1", "c3"}));
  ASSERT_EQ(s->chat.categories.peek().size(), 1u);
  EXPECT_EQ(s->members.roles.peek().size(), 2u);
  EXPECT_TRUE(s->server.server_has_avatar.peek().at(address()));
  // A new role is held by nobody: only the user's own role change asks again.
  send("user_roles_updated", {{"user_id", "me"}, {"role_ids", {"r2"}}});
  // The load asked for the permissions once. The new role r2 added no request, so the second one
  // comes from the change to the user's own roles.
  EXPECT_TRUE(wait_ui([&] { return count("GET", "/api/v1/users/me/permissions") == 2; }))
      << "the role refetch";
  EXPECT_EQ(count("GET", "/api/v1/users/me/permissions"), 2u);
}

TEST_F(LiveServer, MemberPresenceAndVoiceEventsChangeTheMemberList) {
  connect();
  send("user_online", {{"user_id", "u2"}, {"username", "zed"}, {"role", "member"}});
  send("user_presence_updated", {{"user_id", "u1"}, {"status", "busy"}});
  send("user_joined_voice", {{"user_id", "u1"}, {"channel_id", "v1"}});
  send("username_updated", {{"user_id", "u1"}, {"username", "ann"}});
  // The loaded users are "me" and u1, so the row of u2 comes from its user_online event alone. The
  // rename goes last, so its effect shows that the presence and voice events before it are in too.
  ASSERT_TRUE(wait_ui([&] { return member_row("u1") && member_row("u1")->username == "ann"; }));
  ASSERT_TRUE(member_row("u2"));
  EXPECT_EQ(member_row("u1")->status, "busy");
  EXPECT_EQ(member_row("u1")->voice_channel_id, "v1");
  // The same events feed two places, the rows of the open server and the activity record kept by
  // address, and both have to agree.
  const auto& activity = s->server.server_activity.peek().at(address());
  EXPECT_EQ(activity.in_voice.at("u1"), "v1");
  EXPECT_EQ(activity.statuses.at("u1"), "busy");
  EXPECT_EQ(activity.members.at("u1").first, "ann");
}

TEST_F(LiveServer, StreamSoundboardEmojiAndStickerEventsChangeTheirLists) {
  connect();
  send("new_producer",
       {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "video"}, {"title", "T"}});
  send("stream_updated", {{"producer_id", "p1"}, {"title", "Live"}});
  send("soundboard_created", {{"id", "k1"},
                              {"name", "horn"},
                              {"emoji", ""},
                              {"file_path", ""},
                              {"uploaded_by", ""},
                              {"created_at", ""}});
  send("emoji_created", {{"id", "e1"}, {"name", "party"}, {"created_at", ""}});
  send("stickers_updated", {{"packs", {{{"id", "p"}, {"name", "P"}, {"stickers", Json::array()}}}}});
  ASSERT_TRUE(wait_ui([&] { return s->chat.sticker_packs.peek().size() == 1; }));
  // The two maps have different keys: the video producers are found by the user who sends, the
  // live streams by the producer's id. The later stream_updated replaced the title "T" with
  // "Live".
  EXPECT_EQ(s->streams.video_producers.peek().at("u1"), "p1");
  EXPECT_EQ(s->streams.live_streams.peek().at("p1").title, "Live");
  ASSERT_EQ(s->voice.soundboard_clips.peek().size(), 1u);
  EXPECT_EQ(s->voice.soundboard_clips.peek()[0].name, "horn");
  ASSERT_EQ(s->chat.custom_emojis.peek().size(), 1u);
  EXPECT_EQ(s->chat.custom_emojis.peek()[0].name, "party");
}

TEST_F(LiveServer, AKilledServerShowsReconnectingAndComesBackWithItsDataReloadedOnce) {
  connect();
  send("new_message", message("m1", "c1"));
  ASSERT_TRUE(wait_ui([&] { return message_ids().size() == 1; }));
  const auto first = *open_connection();

  // The server comes back with a channel more.
  data_.channels.push_back(server_channel("c3", "text", 3));
  // The longer channel list must be in place before the sockets drop, so that the reload can't
  // read the old one. drop_all() cuts the connections but the server goes on answering, so the
  // first attempt to reconnect succeeds.
  data_.serve(server_, "me");
  server_.drop_all();
  ASSERT_TRUE(wait_ui([&] { return s->server.conn_status() == ConnStatus::Reconnecting; }));
  EXPECT_EQ(static_cast<int>(s->server.conn_status()), 3);
  EXPECT_FALSE(s->server.ws_tx.peek()) << "nothing can be sent on a lost socket";
  EXPECT_FALSE(s->server.ws_tx_by_server.peek().contains(address()));
  EXPECT_FALSE(s->server.server_activity.peek().contains(address())) << "the activity record is forgotten";
  EXPECT_EQ(s->chat.channels.peek().size(), 3u) << "the screens keep showing the old data meanwhile";

  // A loss within 10 s of connecting waits the first delay.
  ASSERT_TRUE(sleeps(1s));
  clock_->advance(1s);
  // The old data stays on screen during the outage, so Connected by itself doesn't show a reload.
  // The fourth channel does, and the changed id shows that the socket is a new one.
  ASSERT_TRUE(wait_ui([&] {
    return s->server.conn_status() == ConnStatus::Connected && s->server.ws_tx.peek() && open_connection() &&
           *open_connection() != first && s->chat.channels.peek().size() == 4;
  }));
  EXPECT_EQ(server_.connections().size(), 2u);
  // One refresh for each of the two connections: the token is renewed before every attempt, also
  // on a reconnect.
  EXPECT_EQ(count("POST", "/api/v1/auth/refresh"), 2u);
  EXPECT_EQ(count("GET", "/api/v1/channels"), 2u) << "one load per connection";
  EXPECT_TRUE(s->server.server_activity.peek().contains(address()));

  // Nothing is applied twice: the old message stays once, the new one comes once,
  // and a text queued now leaves on the new socket only, once.
  send("new_message", message("m2", "c1"));
  ASSERT_TRUE(wait_ui([&] { return message_ids().size() == 2; }));
  run_for(50ms);
  EXPECT_EQ(message_ids(), (std::vector<std::string>{"m1", "m2"}));
  s->server.send_all_ws(Json{{"action", "typing"}, {"channel_id", "c1"}});
  // Looks through the closed connections as well, so a text that had gone out on the old socket
  // would fail the check on the id.
  auto typing_frames = [&] {
    std::size_t typing = 0;
    for (const auto& c : server_.connections())
      for (const auto& f : c.frames) {
        if (f.data.find("typing") == std::string::npos) continue;
        ++typing;
        EXPECT_NE(c.id, first);
      }
    return typing;
  };
  ASSERT_TRUE(wait_ui([&] { return typing_frames() > 0; }));
  run_for(50ms);
  EXPECT_EQ(typing_frames(), 1u);
}

// The own status text at each connection of the socket: only a text the user
// set in this session goes out again, and only while no server has reported
// another since (the same user set it on another device). Until the user sets
// one, the open server's record is the one shown.
TEST_F(LiveServer, AReconnectAnnouncesOnlyTheStatusTextSetHereAndStillShown) {
  // The constructor has already served data_ without this text, so the changed user "me" has to be
  // served again before connecting.
  data_.users[0].status_text = "held by the server";
  data_.serve(server_, "me");
  // Written straight into the state, unlike set_status_text() below, so it is shown but doesn't
  // count as a text the user set in this session.
  s->presence.status_text.set("from an earlier session");
  connect();
  EXPECT_EQ(s->presence.status_text.peek(), "held by the server");
  // The status texts the open connection was sent, up to a typing notice sent
  // now: the loop sends queued texts only after the greeting.
  auto announced = [&] {
    // The typing frame marks the end of what is looked at, so an empty result means that nothing
    // came before it, not that the wait was too short. The search stops at the first typing frame,
    // so this works once per connection. Each poll reads the frames from the start, hence the
    // clear(). dump() keeps the JSON quotes, which is why the expected text has them too.
    const auto id = *open_connection();
    s->server.send_all_ws(Json{{"action", "typing"}, {"channel_id", "c1"}});
    std::vector<std::string> texts;
    EXPECT_TRUE(wait_ui([&] {
      texts.clear();
      for (const auto& c : server_.connections()) {
        if (c.id != id) continue;
        for (const auto& f : c.frames) {
          // With exceptions turned off, data that isn't JSON gives a discarded value, which is not
          // an object and is skipped. Ping frames are in the same list.
          const auto value = Json::parse(f.data, nullptr, false);
          if (!value.is_object()) continue;
          if (value.value("action", "") == "typing") return true;
          if (value.value("action", "") == "set_status_text") texts.push_back(value["text"].dump());
        }
      }
      return false;
    }));
    return texts;
  };
  // A loss soon after connecting waits the growing delay: 1 s, then 2 s.
  auto reconnect = [&](rt::Duration delay) {
    // `delay` must be the one the loop has reached. The clock moves by the delays alone, so no
    // connection here lasts the 10 s that would reset it, and the second call has to pass 2 s.
    const auto before = *open_connection();
    server_.drop_all();
    ASSERT_TRUE(wait_ui([&] { return s->server.conn_status() == ConnStatus::Reconnecting; }));
    ASSERT_TRUE(sleeps(delay));
    clock_->advance(delay);
    ASSERT_TRUE(wait_ui([&] {
      return s->server.conn_status() == ConnStatus::Connected && open_connection() &&
             *open_connection() != before && s->server.ws_tx.peek();
    }));
  };
  EXPECT_EQ(announced(), std::vector<std::string>{}) << "a text of an earlier session";

  s->set_status_text("from A");
  reconnect(1s);
  // A failed ASSERT inside a lambda leaves the lambda only, so the test has to stop itself.
  // Otherwise announced() would dereference a connection that may not exist.
  if (HasFatalFailure()) return;
  EXPECT_EQ(announced(), std::vector<std::string>{R"("from A")"});
  EXPECT_EQ(s->presence.status_text.peek(), "from A") << "a text set here is not the load's to replace";

  // The same user sets another text on another device: it shows here, and the
  // next connection leaves the server's text alone.
  send("user_status_text_updated", {{"user_id", "me"}, {"text", "from C"}});
  // The event has to be applied before the sockets drop. Otherwise the reconnect could still find
  // "from A" as the text shown and announce it again.
  ASSERT_TRUE(wait_ui([&] { return s->presence.status_text.peek() == "from C"; }));
  reconnect(2s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(announced(), std::vector<std::string>{});
  EXPECT_EQ(s->presence.status_text.peek(), "from C");
}

// ---- a server that goes away and comes back ----

// The server process dies, so its port refuses every connection, and is
// started again on the same port with the same certificate, as the seeded
// test server is: the pin of the first contact holds.
class ServerGoneAndBack : public StateTest {
 protected:
  // port_ is 0 for the first start. The port the server was given is then kept, so that every
  // later start takes the same one and address() stays the same.
  ServerGoneAndBack() {
    tls::reload_registry();
    data_.channels = {server_channel("c1", "text")};
    data_.users = {server_user("me")};
    start_server();
    port_ = server_->port();
  }
  // A new FakeServer begins without routes, requests or connections, so all routes are set up
  // again here, and counts taken from it begin at zero. Without plain() it uses the certificate,
  // so no plain HTTP entry is needed.
  void start_server() {
    FakeServer::Options options;
    options.certificate = certificate_;
    options.port = port_;
    server_.emplace(options);
    data_.serve(*server_, "me");
    server_->websocket("/ws");
  }
  void kill_server() { server_.reset(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void open_and_connect() {
    s->server.servers.set({entry(address(), auth("me", "old"))});
    s->server.active_server.set(address());
    session::sync_connections(s);
  }
  // The channel count tells loads apart: data from before the outage stays in the state, so a test
  // adds a channel while the server is down and then waits for the larger number.
  bool connected_and_loaded(std::size_t channels) const {
    return s->server.conn_status() == ConnStatus::Connected && s->server.server_data_loaded.peek() &&
           s->server.ws_tx.peek() && s->chat.channels.peek().size() == channels;
  }
  // The task has handled the failed probe and waits `d` before the next one.
  bool sleeps(rt::Duration d) {
    return rt::run_ui_until([&] { return watched_->waits_until(clock_->now() + d); }, 5s);
  }
  bool wait_ui(const std::function<bool()>& done) { return rt::run_ui_until(done, 5s); }
  // Compares the beginning only, because the reason for the failure follows it and is left open.
  bool notice_starts(const std::string& prefix) const {
    return s->desktop.notice.peek() && s->desktop.notice.peek()->starts_with(prefix);
  }

  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>(clock_);
  rt::ClockOverride use_watched_{watched_};
  // Made once per test and handed to every start. A new certificate at the restart would not match
  // the pin from the first contact.
  Certificate certificate_ = make_self_signed();
  std::uint16_t port_ = 0;
  std::optional<FakeServer> server_;
  ServerData data_;
};

TEST_F(ServerGoneAndBack, TheOpenServerDownAtStartConnectsByItselfWhenItComesBackAndClearsItsNotice) {
  // First contact pins the certificate; then the server is gone.
  open_and_connect();
  ASSERT_TRUE(wait_ui([&] { return connected_and_loaded(1); }));
  // The connection is ended on purpose first, so what follows is a fresh start against a closed
  // port. That gives Failed and the notice, where losing a live connection would give
  // Reconnecting.
  session::drop_connection(s, address());
  kill_server();

  // A start, or the Retry button, while the server is down.
  session::sync_connections(s);
  ASSERT_TRUE(wait_ui([&] { return s->server.conn_status() == ConnStatus::Failed; }));
  const std::string unreachable = "Cannot reach " + address() + ": ";
  ASSERT_TRUE(notice_starts(unreachable)) << s->desktop.notice.peek().value_or("no notice");
  for (auto delay : {1s, 2s}) {
    ASSERT_TRUE(sleeps(delay)) << "no retry after " << delay.count() << " s";
    clock_->advance(delay);
  }
  // The probes after 1 s and 2 s failed too, so the wait has doubled to 4 s. Being in that wait
  // also shows that the last failure was handled before the status is checked.
  ASSERT_TRUE(sleeps(4s));
  EXPECT_EQ(s->server.conn_status(), ConnStatus::Failed) << "the error screen stays while the server is away";

  data_.channels.push_back(server_channel("c2", "text", 1));
  start_server();
  clock_->advance(4s);
  ASSERT_TRUE(wait_ui([&] { return connected_and_loaded(2); }));
  EXPECT_FALSE(s->desktop.notice.peek()) << "the toast went with the outage";
}

TEST_F(ServerGoneAndBack, AKilledServerReconnectsWhenItComesBackAndItsSocketNoticeGoesWithTheOutage) {
  open_and_connect();
  ASSERT_TRUE(wait_ui([&] { return connected_and_loaded(1); }));
  // Here the server dies under a live connection, so the status is Reconnecting and not Failed.
  kill_server();
  ASSERT_TRUE(wait_ui([&] { return s->server.conn_status() == ConnStatus::Reconnecting; }));
  for (auto delay : {1s, 2s, 4s}) {
    ASSERT_TRUE(sleeps(delay)) << "no retry after " << delay.count() << " s";
    clock_->advance(delay);
  }
  ASSERT_TRUE(sleeps(8s));
  EXPECT_EQ(s->server.conn_status(), ConnStatus::Reconnecting)
      << "the chat stays with the reconnect indicator";

  // Back, but its first handshake still fails.
  data_.channels.push_back(server_channel("c2", "text", 1));
  start_server();
  auto handshakes = std::make_shared<std::atomic<int>>(0);
  WsEndpoint refusing_once;
  // fetch_add() returns the value from before, so the first handshake sees 0 and gets a 503, and
  // later ones are let through. The shared counter also tells the test how many there were.
  refusing_once.check = [handshakes](const Request&) -> std::optional<Reply> {
    if (handshakes->fetch_add(1) == 0) return Reply::status_only(503);
    return std::nullopt;
  };
  // Replaces the endpoint that start_server() set, before the clock moves and the next attempt
  // begins.
  server_->websocket("/ws", refusing_once);
  clock_->advance(8s);
  ASSERT_TRUE(wait_ui([&] { return s->desktop.notice.peek() == "WebSocket connect failed"; }));
  // Reaching the server is not enough to reset the delay: the handshake failed, so 8 s grows to 16
  // s.
  ASSERT_TRUE(sleeps(16s));
  clock_->advance(16s);
  ASSERT_TRUE(wait_ui([&] { return connected_and_loaded(2) && handshakes->load() == 2; }));
  EXPECT_FALSE(s->desktop.notice.peek());
}

TEST_F(ServerGoneAndBack, ANoticeAboutAnotherServerStaysWhenThisOneComesBack) {
  open_and_connect();
  ASSERT_TRUE(wait_ui([&] { return connected_and_loaded(1); }));
  kill_server();
  ASSERT_TRUE(wait_ui([&] { return s->server.conn_status() == ConnStatus::Reconnecting; }));
  ASSERT_TRUE(sleeps(1s));
  const std::string other = "Cannot reach 10.0.0.9:443: connection refused";
  s->desktop.notice.set(other);
  start_server();
  clock_->advance(1s);
  // The channel count is 1 both before and after the outage, so it can't show the reconnect. The
  // new server object starts with an empty connection list, so one connection in it does.
  ASSERT_TRUE(wait_ui([&] { return connected_and_loaded(1) && server_->connections().size() == 1; }));
  EXPECT_EQ(s->desktop.notice.peek(), other);
}

}  // namespace
}  // namespace kestrune::testing
