// The Stream Deck control API: its messages, and the service on loopback
// with a websocket client: the token file, the handshake with the token, the
// pushes, the actions, refusals, and the bound on connections that owe
// their token.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "desktop/streamdeck.hpp"
#include "net/websocket.hpp"
#include "net/ws_socket.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "support/file_bytes.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace sd = kestrune::desktop::streamdeck;
namespace rt = kestrune::rt;
namespace net = kestrune::net;
using kestrune::models::SoundboardClip;
using kestrune::testing::connect_loopback;
using kestrune::testing::read_file;
using namespace std::chrono_literals;

TEST(StreamDeckMessages, ClientActions) {
  struct Case {
    const char* text;
    int index;  // -1: dropped
  };
  const Case cases[] = {
      {R"({"action":"ToggleMute"})", 0},
      {R"({"action":"ToggleMute","extra":1})", 0},
      {R"({"action":"toggle_mute"})", -1},
      {R"({"action":"ToggleDeafen"})", 1},
      {R"({"id":"x","action":"PlaySoundboard"})", 2},
      {R"({"action":"PlaySoundboard","id":"x","request_id":null})", 2},
      {R"({"action":"PlaySoundboard"})", -1},
      {R"({"action":"PlaySoundboard","id":5})", -1},
      {R"({"action":"PlaySoundboard","id":"x","request_id":7})", -1},
      {R"({"action":"ListSoundboard"})", 3},
      {R"(["ToggleMute"])", -1},
      {R"({"action":"ToggleMute"} {})", -1},
      {"not json", -1},
      {R"({})", -1},
  };
  for (const auto& c : cases) {
    auto parsed = sd::parse_client_action(c.text);
    EXPECT_EQ(parsed ? static_cast<int>(parsed->index()) : -1, c.index) << c.text;
  }
  auto play = sd::parse_client_action(R"({"action":"PlaySoundboard","id":"../x","request_id":"r1"})");
  ASSERT_TRUE(play);
  EXPECT_EQ(std::get<sd::action::PlaySoundboard>(*play).id, "../x");
  EXPECT_EQ(std::get<sd::action::PlaySoundboard>(*play).request_id, "r1");
}

TEST(StreamDeckMessages, ServerMessagesAndTokens) {
  EXPECT_EQ(sd::voice_state(true, false), R"({"deafened":false,"event":"voice_state","muted":true})");
  EXPECT_EQ(sd::soundboard_list({}), R"({"clips":[],"event":"soundboard_list"})");
  EXPECT_EQ(sd::soundboard_list({SoundboardClip{"c1", "Airhorn", "📯", "/f", "u", "t"}}),
            R"({"clips":[{"emoji":"📯","id":"c1","name":"Airhorn"}],"event":"soundboard_list"})");
  EXPECT_EQ(sd::soundboard_result(std::nullopt, true, std::nullopt),
            R"({"event":"soundboard_result","message":null,"ok":true,"request_id":null})");
  EXPECT_EQ(
      sd::soundboard_result("r", false, "not connected to a server"),
      R"({"event":"soundboard_result","message":"not connected to a server","ok":false,"request_id":"r"})");

  EXPECT_EQ(sd::parse_auth(R"(  {"auth":"abc","x":1}  )"), "abc");
  for (const char* bad : {R"({"auth":"abc"} {})", R"({"auth":1})", R"("abc")", ""})
    EXPECT_EQ(sd::parse_auth(bad), std::nullopt) << bad;
  const std::string token = sd::make_token();
  EXPECT_TRUE(std::regex_match(
      token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
  EXPECT_NE(sd::make_token(), token);
  EXPECT_TRUE(sd::token_matches(token, token));
  std::string upper = token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& bad :
       {upper, token + " ", token.substr(0, 35), std::string(" ") + token.substr(1), std::string()})
    EXPECT_FALSE(sd::token_matches(bad, token)) << bad;
}

TEST(StreamDeckService, ReadsThePortTheEnvironmentGives) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"38217", 38217}, {"0", 0},    {"65535", 65535}, {"065535", 65535},
      {"65536", {}},    {"", {}},    {"-1", {}},       {"+80", {}},
      {" 80", {}},      {"80 ", {}}, {"80x", {}},      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sd::read_port(c.text), c.port) << '"' << c.text << '"';
}

namespace {

// The port of a listener on loopback that the system chose.
std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

struct Service {
  rt::Runtime runtime;
  kestrune::testing::TempDir dir;
  std::filesystem::path config = dir / "missing" / "config";
  // Its own: the system's choice of a free port (0), as the file names it.
  // A port found free beforehand can be taken by another test before the
  // service binds it.
  std::uint16_t port = 0;
  bool muted = false, deafened = false;
  std::vector<SoundboardClip> clips;
  std::vector<std::string> played;
  std::optional<std::string> play_failure;
  std::optional<rt::JoinHandle<void>> task;

  sd::Link link() {
    return {[this] { return muted; },
            [this] { return deafened; },
            [this] { return clips; },
            [this] { muted = !muted; },
            [this] {
              deafened = !deafened;
              muted = deafened;
            },
            [this](std::string id) -> rt::Task<std::optional<std::string>> {
              played.push_back(id);
              co_return play_failure;
            }};
  }
  void start(std::chrono::milliseconds auth_timeout = 5s) {
    sd::Options options;
    options.port = port;
    options.config_dir = config;
    options.auth_timeout = auth_timeout;
    task.emplace(rt::spawn(sd::run(link(), options)));
    ASSERT_TRUE(rt::run_ui_until([&] { return std::filesystem::exists(config / "streamdeck.json"); }, 5s));
    std::smatch m;
    const std::string text = read_file(config / "streamdeck.json");
    static const std::regex port_re("\"port\": ([0-9]+),");
    ASSERT_TRUE(std::regex_search(text, m, port_re)) << text;
    port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
    ASSERT_NE(port, 0);
  }
  std::string token() {
    std::smatch m;
    const std::string text = read_file(config / "streamdeck.json");
    static const std::regex token_re("\"token\": \"([^\"]+)\"");
    return std::regex_search(text, m, token_re) ? m[1].str() : "";
  }
  std::expected<net::Socket, net::OpenError> open(std::optional<std::string> origin = std::nullopt) {
    auto request = net::make_ws_request(fmt::format("ws://127.0.0.1:{}/any/path", port));
    if (origin) (void)request->set_header("Origin", *origin);
    return rt::block_on_ui(net::open(std::move(*request), net::WsConnector{}));
  }
  std::optional<net::Socket> connect() {
    auto opened = open();
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }
  std::optional<net::Frame> next(net::Socket& s, std::chrono::milliseconds limit = 3s) {
    auto first = rt::block_on_ui(
        [](net::Socket& sock, std::chrono::milliseconds l) -> rt::Task<std::optional<net::Frame>> {
          auto r = co_await rt::select(sock.next(), rt::sleep(l));
          if (r.index() == 0) co_return std::get<0>(std::move(r));
          co_return net::Frame{net::Frame::Kind::Pong, "timeout"};
        }(s, limit));
    return first;
  }
  bool send(net::Socket& s, std::string text) { return rt::block_on_ui(s.send_text(std::move(text))); }
};

bool closed(const std::optional<net::Frame>& f) { return !f || f->kind == net::Frame::Kind::Close; }

}  // namespace

TEST(StreamDeckService, TokenFileHandshakePushesAndActions) {
  Service s;
  s.clips = {SoundboardClip{"c1", "Horn", "📯", "/a", "u", "t"}};
  s.start();
  const std::string token = s.token();
  ASSERT_EQ(token.size(), 36u);
  EXPECT_EQ(read_file(s.config / "streamdeck.json"),
            fmt::format("{{\n  \"port\": {},\n  \"token\": \"{}\"\n}}", s.port, token));
  struct stat st {};
  ASSERT_EQ(::stat((s.config / "streamdeck.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto a = s.connect();
  auto b = s.connect();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(s.send(*a, "  {\"auth\":\"" + token + "\"}\n"));
  ASSERT_TRUE(s.send(*b, "{\"auth\":\"" + token + "\"}"));
  for (auto* c : {&*a, &*b}) {
    EXPECT_EQ(s.next(*c)->data, R"({"deafened":false,"event":"voice_state","muted":false})");
    EXPECT_EQ(s.next(*c)->data,
              R"({"clips":[{"emoji":"📯","id":"c1","name":"Horn"}],"event":"soundboard_list"})");
  }

  // A toggle through the API comes back by the voice check, to both clients.
  ASSERT_TRUE(s.send(*a, R"({"action":"ToggleDeafen"})"));
  for (auto* c : {&*a, &*b})
    EXPECT_EQ(s.next(*c)->data, R"({"deafened":true,"event":"voice_state","muted":true})");
  s.muted = false;  // muted in the window
  for (auto* c : {&*a, &*b})
    EXPECT_EQ(s.next(*c)->data, R"({"deafened":true,"event":"voice_state","muted":false})");

  ASSERT_TRUE(s.send(*a, R"({"action":"ListSoundboard"})"));
  EXPECT_EQ(s.next(*a)->data,
            R"({"clips":[{"emoji":"📯","id":"c1","name":"Horn"}],"event":"soundboard_list"})");
  ASSERT_TRUE(s.send(*a, R"({"action":"PlaySoundboard","id":"c1","request_id":"r9"})"));
  EXPECT_EQ(s.next(*a)->data, R"({"event":"soundboard_result","message":null,"ok":true,"request_id":"r9"})");
  s.play_failure = "play soundboard clip failed: 404 Not Found";
  ASSERT_TRUE(s.send(*a, R"({"action":"PlaySoundboard","id":"../../admin"})"));
  EXPECT_EQ(
      s.next(*a)->data,
      R"({"event":"soundboard_result","message":"play soundboard clip failed: 404 Not Found","ok":false,"request_id":null})");
  EXPECT_EQ(s.played, (std::vector<std::string>{"c1", "../../admin"}));
  ASSERT_TRUE(s.send(*a, R"({"action":"toggle_mute"})"));  // ignored, no reply
  // A change of a field the list does not carry still pushes a new list.
  s.clips[0].file_path = "/b";
  EXPECT_EQ(s.next(*b, 3s)->data,
            R"({"clips":[{"emoji":"📯","id":"c1","name":"Horn"}],"event":"soundboard_list"})");
  EXPECT_EQ(s.next(*a, 3s)->data,
            R"({"clips":[{"emoji":"📯","id":"c1","name":"Horn"}],"event":"soundboard_list"})");

  // A ping from an authenticated client ends its connection.
  ASSERT_TRUE(rt::block_on_ui(a->send_ping("x")));
  auto after = s.next(*a);
  if (after && after->kind == net::Frame::Kind::Pong && after->data == "x")
    after = s.next(*a);  // the library's answer
  EXPECT_TRUE(closed(after));
}

TEST(StreamDeckService, RefusesWrongLateOrBinaryTokens) {
  Service s;
  s.start(300ms);
  const std::string token = s.token();
  struct Case {
    const char* name;
    std::function<void(Service&, net::Socket&)> act;
  };
  const Case cases[] = {
      {"wrong token",
       [](Service& sv, net::Socket& c) { sv.send(c, R"({"auth":"00000000-0000-4000-8000-000000000000"})"); }},
      {"upper case",
       [&](Service& sv, net::Socket& c) {
         std::string up = token;
         for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         sv.send(c, "{\"auth\":\"" + up + "\"}");
       }},
      {"second value", [&](Service& sv, net::Socket& c) { sv.send(c, "{\"auth\":\"" + token + "\"} {}"); }},
      {"binary frame",
       [&](Service&, net::Socket& c) {
         (void)rt::block_on_ui(c.send_binary("{\"auth\":\"" + token + "\"}"));
       }},
      {"nothing in time", [](Service&, net::Socket&) {}},
  };
  for (const auto& c : cases) {
    auto client = s.connect();
    ASSERT_TRUE(client) << c.name;
    c.act(s, *client);
    EXPECT_TRUE(closed(s.next(*client, 3s))) << c.name;
  }
  // The token still works afterwards.
  auto good = s.connect();
  ASSERT_TRUE(good);
  ASSERT_TRUE(s.send(*good, "{\"auth\":\"" + token + "\"}"));
  EXPECT_EQ(s.next(*good)->data, R"({"deafened":false,"event":"voice_state","muted":false})");
}

TEST(StreamDeckService, BoundsConnectionsThatOweTheirToken) {
  Service s;
  s.start();
  std::vector<int> idle;
  for (std::size_t i = 0; i < sd::kMaxUnauthenticated; ++i) idle.push_back(connect_loopback(s.port));
  rt::run_ui_until([] { return false; }, 300ms);
  EXPECT_FALSE(s.connect()) << "a connection beyond the bound is refused";
  ::close(idle.back());
  idle.pop_back();
  std::optional<net::Socket> client;
  ASSERT_TRUE(rt::run_ui_until([&] { return (client = s.connect()).has_value(); }, 5s));
  ASSERT_TRUE(s.send(*client, "{\"auth\":\"" + s.token() + "\"}"));
  EXPECT_EQ(s.next(*client)->data, R"({"deafened":false,"event":"voice_state","muted":false})");
  for (int fd : idle) ::close(fd);
}

TEST(StreamDeckService, RefusesUpgradesFromWebPages) {
  Service s;
  s.start();
  for (const char* origin :
       {"http://evil.example", "https://127.0.0.1:38217", "null", "chrome-extension://abc"}) {
    auto opened = s.open(origin);
    ASSERT_FALSE(opened) << origin;
    EXPECT_EQ(opened.error().status, std::optional<unsigned>(403)) << origin << ": " << opened.error().text;
  }
  auto plugin = s.connect();
  ASSERT_TRUE(plugin);
  ASSERT_TRUE(s.send(*plugin, "{\"auth\":\"" + s.token() + "\"}"));
  EXPECT_EQ(s.next(*plugin)->data, R"({"deafened":false,"event":"voice_state","muted":false})");
}

// Clients that open the websocket, never give the token and never answer the
// close frame: at the deadline each socket is cut and its slot is free again.
TEST(StreamDeckService, CutsSilentConnectionsAtTheirDeadline) {
  Service s;
  s.start(300ms);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::vector<int> silent;
  for (std::size_t i = 0; i < sd::kMaxUnauthenticated; ++i) {
    silent.push_back(connect_loopback(s.port));
    ASSERT_GE(silent.back(), 0);
    ASSERT_EQ(::send(silent.back(), upgrade.data(), upgrade.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(upgrade.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  // Each silent socket reads its answer, the close frame, then its end.
  for (int fd : silent) {
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < 2s) {
      rt::run_ui_until([] { return false; }, 20ms);
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    EXPECT_TRUE(ended) << "a silent connection is still open after its deadline";
  }
  std::optional<net::Socket> plugin;
  ASSERT_TRUE(rt::run_ui_until([&] { return (plugin = s.connect()).has_value(); }, 1s));
  ASSERT_TRUE(s.send(*plugin, "{\"auth\":\"" + s.token() + "\"}"));
  EXPECT_EQ(s.next(*plugin)->data, R"({"deafened":false,"event":"voice_state","muted":false})");
  for (int fd : silent) ::close(fd);
}

// An action sent right behind the token is served, although the first voice
// check is due at the same moment.
TEST(StreamDeckService, TheFirstActionAfterTheTokenIsNeverDropped) {
  Service s;
  s.start();
  const std::string token = s.token();
  for (int round = 1; round <= 20; ++round) {
    auto client = s.connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(s.send(*client, "{\"auth\":\"" + token + "\"}"));
    ASSERT_TRUE(s.send(*client, R"({"action":"ToggleMute"})"));
    const bool was_muted = round % 2 == 0;
    EXPECT_EQ(s.next(*client)->data,
              fmt::format(R"({{"deafened":false,"event":"voice_state","muted":{}}})", was_muted));
    EXPECT_EQ(s.next(*client)->data, R"({"clips":[],"event":"soundboard_list"})");
    EXPECT_EQ(s.next(*client, 1s)->data,
              fmt::format(R"({{"deafened":false,"event":"voice_state","muted":{}}})", !was_muted))
        << "round " << round;
    ASSERT_EQ(s.muted, !was_muted) << "round " << round;
  }
}

TEST(StreamDeckService, PortTakenLeavesTheFileAlone) {
  Service s;
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  s.port = port_of(blocker);
  std::filesystem::create_directories(s.config);
  std::ofstream(s.config / "streamdeck.json") << "old";
  sd::Options options;
  options.port = s.port;
  options.config_dir = s.config;
  rt::block_on_ui(sd::run(s.link(), options));  // ends at once
  EXPECT_EQ(read_file(s.config / "streamdeck.json"), "old");
  ::close(blocker);
}

TEST(StreamDeckService, DroppingItClosesTheListenerAndCutsItsConnections) {
  Service s;
  s.start();
  const std::string token = s.token();
  auto client = s.connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(s.send(*client, "{\"auth\":\"" + token + "\"}"));
  EXPECT_EQ(s.next(*client)->data, R"({"deafened":false,"event":"voice_state","muted":false})");
  EXPECT_EQ(s.next(*client)->data, R"({"clips":[],"event":"soundboard_list"})");

  // Its owner's scope ends (the program's desktop services at the quit).
  s.task.reset();
  EXPECT_TRUE(closed(s.next(*client))) << "the connection outlived its service";
  const int late = connect_loopback(s.port);
  EXPECT_LT(late, 0) << "the port still takes connections";
  if (late >= 0) ::close(late);
}
