// What a person meets when things go wrong or end: a voice channel on a
// server without a media side, the server going away and coming back, the
// page's renderer dying, and quitting and starting again.
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class Resilience : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    start_server();
    signed_in_before("first", {&*server_});
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }
  // On a port below the ephemeral range: a program that keeps dialling a
  // closed ephemeral port can end up connected to itself on it.
  static void start_server() { server_.emplace(test_server::Options{.port = port_, .plain = true}); }

  static Program& ready() {
    Program& a = app();
    if (a.exists(".channel-btn")) return a;
    EXPECT_TRUE(a.wait_ready()) << a.output();
    EXPECT_TRUE(a.wait_until("return document.querySelectorAll('.channel-btn').length > 3;", 30s))
        << a.text("body");
    return a;
  }
  static bool channel_shows_messages() {
    return app().wait_until("return document.querySelectorAll('.chat-messages .message').length >= 5;", 30s);
  }

  static std::optional<test_server::TestServer> server_;
  static std::uint16_t port_;
};

std::optional<test_server::TestServer> Resilience::server_;
std::uint16_t Resilience::port_ = static_cast<std::uint16_t>(21000 + ::getpid() % 8000);

TEST_F(Resilience, SaysWhyAVoiceChannelCannotBeJoined) {
  Program& a = ready();
  // The server's media side does not answer.
  server_->hold_voice_joins(true);
  step("voice channel");
  ASSERT_TRUE(a.click_text(".channel-btn:not(.channel-text)", "Lounge")) << "no voice channel";
  step("joining");
  EXPECT_TRUE(a.wait_until("return document.body.innerText.includes('Connecting');", 5s))
      << "no connecting state";
  EXPECT_TRUE(
      a.wait_until("return (document.querySelector('.toast-error')?.innerText ?? '').includes('Cannot join "
                   "\u2068Lounge\u2069');",
                   20s))
      << "the failed join is not told: " << a.text(".toast-error");
  server_->hold_voice_joins(false);
  step("told");
}

TEST_F(Resilience, RecoversWhenTheServerComesBack) {
  Program& a = ready();
  ASSERT_TRUE(a.click_text(".channel-btn", "general"));
  ASSERT_TRUE(channel_shows_messages());
  step("server gone");
  server_.reset();
  // Whatever fails below, the journeys after this one find their server.
  struct Restart {
    ~Restart() {
      if (!server_) start_server();
    }
  } restart;
  // The open server says it is trying again; opening it anew says it cannot be reached.
  EXPECT_TRUE(a.wait_until("return document.body.innerText.includes('Reconnecting');", 30s))
      << a.text("body");
  ASSERT_TRUE(a.click(
      ".server-rail .server-btn-wrap .server-btn[aria-label^='127.0.0.1:" + std::to_string(port_) + "']"))
      << "no server in the rail";
  EXPECT_TRUE(a.wait_until("return document.body.innerText.includes('Could not connect to server');", 30s))
      << a.text("body");
  step("server back");
  start_server();
  EXPECT_TRUE(
      a.wait_until("return !document.body.innerText.includes('Could not connect to server') &&"
                   " !document.body.innerText.includes('Cannot reach') &&"
                   " !document.body.innerText.includes('Reconnecting') &&"
                   " document.querySelectorAll('.channel-btn').length > 3;",
                   60s))
      << "the view did not recover by itself: " << a.text("body").substr(0, 300);
  step("recovered");
}

TEST_F(Resilience, ComesBackAfterItsRendererDies) {
  Program& a = ready();
  const auto web = a.web_processes();
  ASSERT_FALSE(web.empty()) << "no web process";
  step("renderer killed");
  for (pid_t p : web) ::kill(p, SIGKILL);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(a.wait_until("return document.querySelectorAll('.channel-btn').length > 3;", 10s))
      << "the window did not come back after its renderer died";
  step("back");
  EXPECT_TRUE(a.running());
}

TEST_F(Resilience, QuitAndStartAgainRestoresTheChannel) {
  Program& a = ready();
  ASSERT_TRUE(a.click_text(".channel-btn", "random")) << "no #random";
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.channel-btn.active')?.textContent.includes('random');"));
  std::this_thread::sleep_for(1s);  // the choice is saved a moment after it is made
  step("quit");
  EXPECT_EQ(a.quit(), 0) << a.output();
  forget_app();
  step("started again");
  Program& b = ready();
  EXPECT_TRUE(
      b.wait_until("return document.querySelector('.channel-btn.active')?.textContent.includes('random');"))
      << "open: " << b.text(".channel-btn.active");
}

}  // namespace
}  // namespace kestrune::testing::journey
