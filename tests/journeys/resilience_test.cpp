// What a person meets when things go wrong or end: a voice channel on a
// server without a media side, the server going away and coming back, the
// page's renderer dying, and quitting and starting again.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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
  // Kills the page's web processes, marking the page first: the page loaded
  // again lacks the mark, so a wait after this sees the new page, not the
  // old one still answering while its process dies.
  static void kill_renderer(Program& a) {
    const auto web = a.web_processes();
    ASSERT_FALSE(web.empty()) << "no web process";
    ASSERT_EQ(a.page("window.__beforeTheKill = true; return true;"), Json(true)) << a.last_error();
    a.expect_web_process_end();  // the page's, whichever of them it is
    for (pid_t p : web) ::kill(p, SIGKILL);
  }
  static constexpr const char* kNewPage = "!window.__beforeTheKill";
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
  step("renderer killed");
  ASSERT_NO_FATAL_FAILURE(kill_renderer(a));
  EXPECT_TRUE(a.wait_until(
      std::string("return ") + kNewPage + " && document.querySelectorAll('.channel-btn').length > 3;", 10s))
      << "the window did not come back after its renderer died";
  // The page answering is not yet the person seeing it.
  EXPECT_TRUE(a.painted(".channel-btn", 30s)) << "the page came back but the screen does not show it";
  step("back");
  EXPECT_TRUE(a.running());
}

// The renderer dies while the person reads a long channel back: the page
// loaded again shows that channel, settled at its newest messages.
TEST_F(Resilience, ALongChannelReadBackComesBackAfterItsRendererDies) {
  Program& a = ready();
  step("read back in general");
  ASSERT_TRUE(a.click_text(".channel-btn", "general")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 30s));
  const auto list = a.rect(".chat-messages");
  ASSERT_TRUE(list);
  constexpr const char* kRows = "return document.querySelectorAll('.chat-messages [data-kkey]').length;";
  const auto rows_at_first = a.page(kRows).value_or(Json(0)).get<int>();
  for (int turn = 0; turn < 40 && a.page(kRows).value_or(Json(0)).get<int>() <= rows_at_first; ++turn) {
    desktop().wheel(list->centre(), -10);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(a.page(kRows).value_or(Json(0)).get<int>(), rows_at_first) << "no older page came in";

  step("renderer killed");
  ASSERT_NO_FATAL_FAILURE(kill_renderer(a));
  ASSERT_TRUE(
      a.wait_until(std::string("return ") + kNewPage +
                       " && document.querySelector('.channel-btn.active')?.textContent.includes('general')"
                       " && document.querySelectorAll('.chat-messages .message').length >= 10;",
                   30s))
      << "the page did not come back on #general: " << a.text(".channel-btn.active");
  EXPECT_TRUE(a.painted(".chat-messages", 30s)) << "the page came back but the screen does not show it";
  step("back in general");
  constexpr const char* kGap =
      "const l = document.getElementById('chat-messages');"
      " return l ? { gap: l.scrollHeight - l.scrollTop - l.clientHeight, top: l.scrollTop,"
      " rows: l.querySelectorAll('[data-kkey]').length } : null;";
  const bool settled = a.wait_until(
      "const l = document.getElementById('chat-messages');"
      " return !!l && l.scrollHeight - l.scrollTop - l.clientHeight <= 2;",
      10s);
  std::printf("resilience: after the reload the list %s at its newest messages: %s\n",
              settled ? "settled" : "did not settle", a.page(kGap).value_or(Json()).dump().c_str());
  EXPECT_TRUE(settled) << "the list stays away from the newest messages: "
                       << a.page(kGap).value_or(Json()).dump();
}

TEST_F(Resilience, QuitAndStartAgainRestoresTheChannel) {
  Program& a = ready();
  // The close button right after the click, well within the list writer's
  // quiet period: the choice reaches the program first (both clicks go
  // through the page in order), and only quit's own save can keep it.
  step("choose random and quit");
  ASSERT_TRUE(a.click_text(".channel-btn", "random")) << "no #random";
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
