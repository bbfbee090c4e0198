// The root component in the real window: with a saved server pointing at the
// seeded test server, the page shows the frame with that server's name, and
// after that server went away and came back it shows it again by itself. The
// screenshot lands in the build tree (app_root_frame.png).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(SeededAppTest, ASavedServerOpensIntoTheFrameWithItsName) {
  const std::string name = server().world().info.name;
  std::string shown;
  rt::run_ui_until(
      [&] {
        auto answer = rt::block_on_ui(
            page_result("return document.querySelector('.panel-header-name')?.textContent ?? '';"));
        shown = answer ? answer->get<std::string>() : "";
        return shown == name;
      },
      60s);
  EXPECT_EQ(shown, name) << "the open server's frame, connected";
  auto page = rt::block_on_ui(page_result(
      "return {app: !!document.querySelector('.app[data-theme]'), rail: "
      "!!document.querySelector('.server-rail'),"
      " chat: !!document.querySelector('.chat-pane'), welcome: !!document.querySelector('.welcome')};"));
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)["app"].get<bool>());
  EXPECT_TRUE((*page)["rail"].get<bool>());
  EXPECT_TRUE((*page)["chat"].get<bool>());
  EXPECT_FALSE((*page)["welcome"].get<bool>());

  // The picture, once the page has painted.
  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "app_root_frame.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

// A port below the ephemeral range that nothing listens on now.
std::uint16_t quiet_port() {
  for (std::uint16_t port = static_cast<std::uint16_t>(20000 + ::getpid() % 8000); port < 32000; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

class ServerRestartTest : public SeededAppTest {
 protected:
  ServerRestartTest() { port_ = quiet_port(); }
};

TEST_F(ServerRestartTest, TheOpenServerComesBackByItselfWhenItsServerDoes) {
  const std::string name = server().world().info.name;
  const std::string view =
      "return {welcome: document.querySelector('.welcome')?.textContent ?? '',"
      " toast: document.querySelector('.toast-error span')?.textContent ?? '',"
      " reconnecting: !!document.querySelector('.reconnect-banner'),"
      " header: document.querySelector('.panel-header-name')?.textContent ?? '',"
      " rows: document.querySelectorAll('.channel-panel .channel-btn').length};";
  auto frame = page_until(view, [&](const ui::Json& p) { return p["header"].get<std::string>() == name; });
  ASSERT_TRUE(frame && (*frame)["header"].get<std::string>() == name);

  // Gone: the chat stays with the reconnect banner. The user opens the server
  // again from the rail while it is away, which starts over.
  stop_server();
  auto lost = page_until(view, [](const ui::Json& p) { return p["reconnecting"].get<bool>(); });
  ASSERT_TRUE(lost && (*lost)["reconnecting"].get<bool>());
  ASSERT_TRUE(page("document.querySelector('.server-btn.active')?.click(); return true;"));
  auto down = page_until(view, [](const ui::Json& p) {
    return p["welcome"].get<std::string>().find("Could not connect to server.") != std::string::npos &&
           !p["toast"].get<std::string>().empty();
  });
  ASSERT_TRUE(down);
  EXPECT_TRUE((*down)["toast"].get<std::string>().starts_with("Cannot reach ")) << (*down)["toast"];

  start_server_again();
  auto back = page_until(
      view,
      [&](const ui::Json& p) { return p["header"].get<std::string>() == name && p["rows"].get<int>() > 0; },
      std::chrono::seconds(40));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["header"].get<std::string>(), name) << "still the error screen: " << (*back)["welcome"];
  EXPECT_EQ((*back)["toast"].get<std::string>(), "") << "the toast went with the outage";
}

}  // namespace
}  // namespace kestrune::testing
