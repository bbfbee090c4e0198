// A new user's first start: the welcome screen, then a plain server and a
// TLS server (first contact) added and signed in to.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/journey/journey.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class FirstStart : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    plain_.emplace(test_server::Options{.plain = true});
    tls_.emplace(test_server::Options{.seed = {.seed = 2}});
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    plain_.reset();
    tls_.reset();
  }

  // Adds a server from the rail's "+" (or the welcome screen's field) and
  // signs in as `user` with the seeded password.
  static void add_and_sign_in(const std::string& address, const std::string& user, bool from_welcome) {
    Program& a = app();
    if (from_welcome) {
      // The field has the focus already: no click before typing.
      desktop().type(address);
      ASSERT_TRUE(a.wait_until(
          "return document.querySelector('.welcome-start input')?.value === " + js(address) + ";", 5s))
          << "the typing went elsewhere: " << a.text(".welcome");
      desktop().key("Return");
    } else {
      ASSERT_TRUE(a.click(".server-btn.add-btn")) << a.last_error();
      ASSERT_TRUE(a.type_into(".add-server-popover input", address)) << a.last_error();
      desktop().key("Return");
    }
    // The sign-in dialog offers an identity first; a password account is one click further.
    ASSERT_TRUE(a.click_text(".modal button", "Use a password account")) << "no sign-in dialog";
    ASSERT_TRUE(a.rect(".modal input[placeholder=Username]")) << "no password form";
    // The user name takes the typing as soon as the form shows.
    desktop().type(user);
    ASSERT_TRUE(a.wait_until(
        "return document.querySelector('.modal input[placeholder=Username]')?.value === " + js(user) + ";",
        5s))
        << "the user name field did not take the typing; the focus is on "
        << a.page("return document.activeElement?.outerHTML.slice(0, 160) ?? 'nothing';").value_or("?").dump()
        << ", the field has "
        << a.page("return document.querySelector('.modal input[placeholder=Username]')?.value;")
               .value_or("?")
               .dump();
    ASSERT_TRUE(a.type_into(".modal input[placeholder=Password]", "kestrune-test"));
    desktop().key("Return");
    // Over plain HTTP the form warns first; Login again sends the password anyway.
    if (a.rect(".auth-unencrypted", {}, 3s)) ASSERT_TRUE(a.click(".modal .primary-btn"));
    EXPECT_TRUE(
        a.wait_until("return !document.querySelector('.modal') &&"
                     " document.querySelectorAll('.channel-btn').length > 3;",
                     30s))
        << a.text("body");
  }

  static std::optional<test_server::TestServer> plain_, tls_;
};

std::optional<test_server::TestServer> FirstStart::plain_;
std::optional<test_server::TestServer> FirstStart::tls_;

TEST_F(FirstStart, ShowsTheWelcomeScreen) {
  step("start");
  ASSERT_TRUE(app().wait_ready()) << app().output();
  ASSERT_TRUE(app().wait_until("return !!document.querySelector('.welcome-start input');"))
      << app().text("body");
  step("welcome");
  EXPECT_NE(app().text(".welcome").find("Welcome to Kestrune"), std::string::npos);
  EXPECT_NE(app().text(".welcome").find("Enter a server address, or paste an invite link."),
            std::string::npos);
  const auto window = app().window_rect();
  const auto field = app().rect(".welcome-start input");
  ASSERT_TRUE(window && field);
  EXPECT_TRUE(field->inside(*window)) << describe(*field) << " outside " << describe(*window);
  EXPECT_TRUE(window->inside({0, 0, Desktop::kWidth, Desktop::kHeight})) << describe(*window);
  // A person sees the page itself, not an empty frame, soon after it starts.
  bool painted = false;
  for (auto until = std::chrono::steady_clock::now() + 20s;
       !painted && std::chrono::steady_clock::now() < until;) {
    painted = desktop().capture(*window).colours() > 20u;
    if (!painted) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(painted) << "the window shows nothing 20 s after the page was ready";

  step("typed at once");
  // A new user starts typing without clicking the field first.
  desktop().type("chat.example");
  EXPECT_TRUE(
      app().wait_until("return document.querySelector('.welcome-start input').value === 'chat.example';", 5s))
      << "the field has: "
      << app().page("return document.querySelector('.welcome-start input').value;").value_or("?").dump()
      << ", the focus is on "
      << app()
             .page("return document.activeElement?.outerHTML.slice(0, 120) ?? 'nothing';")
             .value_or("?")
             .dump();
  // Left empty for the journey that adds a server from here.
  desktop().key("ctrl+a");
  desktop().key("BackSpace");
  EXPECT_TRUE(app().wait_until("return document.querySelector('.welcome-start input').value === '';", 5s));
}

TEST_F(FirstStart, AddsAPlainServerAndSignsIn) {
  step("address typed");
  add_and_sign_in(plain_->address(), "tester", true);
  step("signed in");
  EXPECT_TRUE(app().wait_until(
      "return [...document.querySelectorAll('.channel-btn')].some(b => b.textContent.includes('general'));"));
}

TEST_F(FirstStart, AddsATlsServerOnFirstContact) {
  step("second server");
  add_and_sign_in(tls_->address(), "tester", false);
  step("signed in");
  EXPECT_TRUE(
      app().wait_until("return document.querySelectorAll('.server-rail .server-btn-wrap').length >= 2;"))
      << app().text(".server-rail");
}

// The start before the window: the program up to the display it lacks here.
std::vector<std::string> no_display_start(const TempDir& dir, std::vector<std::string> more) {
  std::vector<std::string> env = {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=" + dir.path().string(),
                                  "KESTRUNE_CONFIG_DIR=" + (dir.path() / "config").string(),
                                  "XDG_RUNTIME_DIR=" + dir.path().string()};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// The program a journey drives (another build's, as Program takes it).
std::string program_path() {
  const char* other = std::getenv("KESTRUNE_JOURNEY_PROGRAM");
  return other && *other ? other : KESTRUNE_JOURNEY_PROGRAM;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Its two hundred libraries are loaded and linked once per start (a start
// of its own image again cost about 100 ms), and WebKit's allocator takes
// the C library's heap all the same, from the first image on.
TEST(StartOfTheProgram, LoadsItsLibrariesOnceWithWebKitOnTheCHeap) {
  TempDir dir;
  {
    ChildProcess program({program_path()}, no_display_start(dir, {"LD_DEBUG=statistics"}));
    ASSERT_TRUE(program.wait_exit(30s)) << program.output();
    EXPECT_EQ(count_of(program.output(), "total startup time in dynamic loader"), 1u) << program.output();
  }
  const std::filesystem::path gdb = "/usr/bin/gdb";
  if (!std::filesystem::exists(gdb)) GTEST_SKIP() << "no gdb to ask WebKit which heap it took";
  ChildProcess asked({gdb.string(), "-q", "-batch", "-nx", "-ex", "set breakpoint pending on", "-ex",
                      "break pas_system_heap_is_enabled", "-ex", "run", "-ex", "finish", "-ex",
                      "print (int) $al", "--args", program_path()},
                     no_display_start(dir, {}));
  ASSERT_TRUE(asked.wait_exit(60s)) << asked.output();
  EXPECT_NE(asked.output().find("$1 = 1"), std::string::npos) << "WebKit kept its own heap:\n"
                                                              << asked.output();
}

}  // namespace
}  // namespace kestrune::testing::journey
