// The program when its X server goes away under it (the server killed, the
// session's display gone): it takes the ordered quit and exits with status
// 0, with a theme chosen just before saved, the call's voice-resume record
// gone and the window's size written. The program runs on an X server of
// this test's own, which the test kills; the test itself talks to the
// program's page through the page probe only, never to that server.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/streamdeck.hpp"
#include "support/child_process.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/update_stand_in.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One script at a time through the program's page probe (webview/page_probe.hpp).
class PageProbe {
 public:
  explicit PageProbe(fs::path socket) : socket_(std::move(socket)) {}
  ~PageProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  PageProbe(const PageProbe&) = delete;
  PageProbe& operator=(const PageProbe&) = delete;

  // The script's value, or none (no probe yet, a failed script).
  std::optional<Json> run(const std::string& script) {
    if (fd_ < 0 && !connect()) return std::nullopt;
    const std::string line = Json{{"script", script}}.dump() + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
      return drop();
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      char chunk[65536];
      if (::poll(&p, 1, 10'000) <= 0) return drop();
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return drop();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const Json answer = Json::parse(buffer_.substr(0, end), nullptr, false);
    buffer_.erase(0, end + 1);
    if (!answer.is_object() || !answer.value("ok", false)) return std::nullopt;
    return answer.value("value", Json());
  }
  // Runs `script` until it gives true.
  bool until(const std::string& script, std::chrono::seconds limit = 60s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (auto v = run(script); v && *v == true) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  bool connect() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
    drop();
    return false;
  }
  std::nullopt_t drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    return std::nullopt;
  }
  fs::path socket_;
  int fd_ = -1;
  std::string buffer_;
};

// An X server of the test's own; its number once it accepts clients.
struct OwnXServer {
  ChildProcess server{
      {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}};
  std::string display() {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      const std::string out = server.output();
      const auto digits = out.find_first_of("0123456789");
      if (digits != std::string::npos && out.find('\n', digits) != std::string::npos)
        return ":" + std::to_string(std::stoi(out.substr(digits)));
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DisplayLoss, TakesTheOrderedQuitWithTheFilesWritten) {
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test_server::TestServer server({.plain = true});
  TempDir dir;
  const fs::path config = dir / "config";
  fs::create_directories(config);
  fs::create_directories(dir / "home");
  std::ofstream(config / "servers.json") << Json::array({server.saved_sign_in("tester")}).dump(2);
  std::ofstream(dir / "home" / ".asoundrc") << "pcm.!default { type null }\n";  // a sound card that is there

  UpdateStandIn updates;
  OwnXServer x;
  const std::string display = x.display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << x.server.output();
  const fs::path probe_socket = dir / "probe.sock";
  ChildProcess program(
      {KESTRUNE_PROGRAM},
      {"DISPLAY=" + display, "KESTRUNE_CONFIG_DIR=" + config.string(), "HOME=" + (dir / "home").string(),
       "XDG_DATA_HOME=" + (dir / "data").string(), "XDG_CONFIG_HOME=" + (dir / "xdg-config").string(),
       "KESTRUNE_PAGE_PROBE=" + probe_socket.string(), "KESTRUNE_LOG=info", "NO_COLOR=1",
       updates.environment(), std::string(desktop::streamdeck::kPortVariable) + "=0"});
  ASSERT_TRUE(program.wait_for_output("window: page ready", 90s)) << program.output();
  PageProbe page(probe_socket);

  // In a call: its record is written behind the join.
  ASSERT_TRUE(page.until(
      "const b = [...document.querySelectorAll('.channel-btn')].find(e => e.textContent.includes('Lounge'));"
      " if (!b) return false; b.click(); return true;"))
      << program.output();
  const fs::path resume = config / "voice_resume.json";
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !fs::exists(resume) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(resume)) << "the call left no resume record\n" << program.output();

  // A theme chosen, and the display gone well within the preferences' quiet period.
  ASSERT_TRUE(page.until(
      "document.querySelector(\".user-card-actions button[title='User Settings']\")?.click();"
      " document.querySelector(\".us-nav-item[title='Themes']\")?.click();"
      " return [...document.querySelectorAll('.theme-option')].some(e => e.textContent.trim() === 'Ruby');"));
  ASSERT_EQ(page.run("[...document.querySelectorAll('.theme-option')]"
                     ".find(e => e.textContent.trim() === 'Ruby').click(); return true;"),
            Json(true));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::kill(x.server.pid(), SIGKILL), 0);

  EXPECT_EQ(program.wait_exit(30s), 0) << program.output();
  EXPECT_NE(program.output().find("quit: the display is gone"), std::string::npos) << program.output();
  const Json prefs = Json::parse(file_text(config / "prefs.json"), nullptr, false);
  ASSERT_TRUE(prefs.is_object()) << file_text(config / "prefs.json");
  EXPECT_EQ(prefs.value("theme", ""), "ruby") << "the theme chosen before the loss was not saved";
  EXPECT_FALSE(fs::exists(resume)) << "the call is rejoined at the next start";
  const Json window = Json::parse(file_text(config / "window.json"), nullptr, false);
  EXPECT_TRUE(window.is_object() && window.contains("width"))
      << "window.json: " << file_text(config / "window.json");
}

}  // namespace
}  // namespace kestrune::testing
