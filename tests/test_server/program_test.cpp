// kestrune-test-server as a person or a webview test starts it: its help,
// its refusals, the ready line, serving until told to stop, and a
// certificate kept across restarts so the client's pin still holds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "base/file_write.hpp"
#include "models/server_info.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// The program running with its standard output and error on one pipe.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    // Made before the fork: the child of a threaded process may only exec.
    std::string path = KESTRUNE_TEST_SERVER_PROGRAM;
    // execv wants pointers to writable characters, so the arguments are copied. argv points into
    // `path` and `copies`, and neither may change after this until the exec.
    std::vector<std::string> copies = args;
    std::vector<char*> argv{path.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      execv(path.c_str(), argv.data());
      // Reached only when execv failed. _exit leaves out the exit handlers and buffered output the
      // child inherited from the test process, and finish() then reports 127.
      _exit(127);
    }
    // The parent has to give up its writing end: while it stayed open, read() would never see the
    // end of the output and finish() would wait out the whole time limit.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    // A recorded status means the child was already waited for, and its process id may by now
    // belong to another process, so only an unfinished child is killed. The wait after the kill
    // keeps it from staying a zombie.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // A copy would kill the same child and close the same descriptor a second time.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads until a line equals `line` (true) or the output ends or time runs out (false).
  bool read_until(const std::string& line, std::chrono::milliseconds limit = 60s) {
    // One deadline covers all the reads, so a program that keeps writing other lines can't stretch
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Searches everything read so far, so a line that came earlier is found without reading
      // again. The newline on each side makes it a whole line: "already" does not pass for
      // "ready".
      if (output_.find("\n" + line + "\n") != std::string::npos || output_.starts_with(line + "\n"))
        return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Everything it wrote until it exits; its exit status (-1 when killed by a signal).
  int finish() {
    (void)read_until("\x01never");  // to the end of the output
    // The output is drained before this wait, because a child with more to write than the pipe
    // holds would block and never exit.
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *status_;
  }
  void signal(int number) { kill(pid_, number); }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  // Empty until finish() has waited for the child; the destructor goes by it.
  std::optional<int> status_;
};

// Returns the first group of the first match, so `pattern` needs a group. No match gives an empty
// string, which callers must check for.
std::string first_match(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

TEST(TestServerProgram, HelpNamesTheTestAccountAndTheOptions) {
  Program program({"--help"});
  EXPECT_EQ(program.finish(), 0);
  for (const char* text : {"--port PORT", "--plain", "--push-interval", "--seed", "--identity-port",
                           "--client-config", "\"tester\"", "\"kestrune-test\""})
    EXPECT_NE(program.output().find(text), std::string::npos) << text;
}

TEST(TestServerProgram, RefusesABadArgumentWithTheReasonAndTheUsage) {
  Program program({"--port", "http"});
  // Bad arguments end with 2, a certificate file that can't be used with 1.
  EXPECT_EQ(program.finish(), 2);
  EXPECT_TRUE(
      program.output().starts_with("kestrune-test-server: --port wants a number up to 65535, not \"http\"\n"))
      << program.output();
  EXPECT_NE(program.output().find("usage:"), std::string::npos);
}

TEST(TestServerProgram, ServesUntilTerminated) {
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  tls::reload_registry();
  rt::Runtime runtime(rt::RuntimeOptions{2, 2});

  Program program({"--port", "0", "--plain", "--history", "120"});
  ASSERT_TRUE(program.read_until("ready")) << program.output();
  // Port 0 lets the system choose, so the address can only be learnt from the output. It is
  // printed before "ready", which is why that line is awaited first.
  const std::string address = first_match(program.output(), "on http://(127\\.0\\.0\\.1:[0-9]+)");
  ASSERT_FALSE(address.empty()) << program.output();
  EXPECT_NE(program.output().find("#general holds 120 messages"), std::string::npos);

  const api::Api api = api::Api::create(address);
  auto healthy = rt::block_on_ui(api.health());
  EXPECT_TRUE(healthy) << healthy.error().message();
  auto info = rt::block_on_ui(api.get_server_info());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->name, "Test server");
  auto auth = rt::block_on_ui(api.login("tester", "kestrune-test"));
  EXPECT_TRUE(auth) << auth.error().message();

  // The program has to handle the signal and leave by itself: if SIGTERM killed it, finish() would
  // return -1.
  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(), 0) << program.output();
  EXPECT_NE(program.output().find("kestrune-test-server: stopping"), std::string::npos);
}

// What make demo starts: the identity server beside the chat server, and a
// configuration folder the program opens signed in.
TEST(TestServerProgram, ServesAnIdentityServerBesideItAndWritesASignedInConfiguration) {
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", (dir.path() / "mine").string());
  tls::reload_registry();
  rt::Runtime runtime(rt::RuntimeOptions{2, 2});

  // Kept apart from "mine", the folder this test process uses, so what is found here was written
  // by the program.
  const auto client = dir.path() / "client";
  Program program({"--port", "0", "--plain", "--history", "50", "--identity-port", "0", "--client-config",
                   client.string()});
  ASSERT_TRUE(program.read_until("ready")) << program.output();
  const std::string identity =
      first_match(program.output(), "identity server on http://(127\\.0\\.0\\.1:[0-9]+)");
  ASSERT_FALSE(identity.empty()) << program.output();
  // The first contact finds each of them plain.
  ASSERT_TRUE(rt::block_on_ui(api::Api::create(identity).health()));
  auto challenge = rt::block_on_ui(api::Api::create(identity).key_challenge());
  EXPECT_TRUE(challenge) << challenge.error().message();

  auto saved = kestrune::base::files::read(client / "servers.json");
  ASSERT_TRUE(saved);
  const auto servers = nlohmann::json::parse(*saved);
  ASSERT_EQ(servers.size(), 1u);
  const std::string address = first_match(program.output(), "on http://(127\\.0\\.0\\.1:[0-9]+)");
  EXPECT_EQ(servers[0].value("address", ""), address);
  ASSERT_TRUE(rt::block_on_ui(api::Api::create(address).health()));
  // No login is made: the token from the file is all this client has, so a list of channels shows
  // that the file alone is enough.
  const api::Api signed_in{address, servers[0]["auth"].value("token", "")};
  auto channels = rt::block_on_ui(signed_in.list_channels());
  EXPECT_TRUE(channels && !channels->empty()) << "the saved sign-in works";

  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(), 0) << program.output();
}

TEST(TestServerProgram, KeepsItsCertificateAcrossRestartsAndLeavesABadFileAlone) {
  TempDir dir;
  // The folder "kept" does not exist yet, so the first start has to make it as well as the file.
  const std::filesystem::path cert = dir.path() / "kept" / "cert.pem";
  std::string fingerprints[2];
  // The first round creates the certificate and the second must load it from the same path. Each
  // program has exited before the next one starts.
  for (auto& fingerprint : fingerprints) {
    Program program({"--port", "0", "--history", "10", "--cert", cert.string()});
    ASSERT_TRUE(program.read_until("ready")) << program.output();
    // 95 characters are 32 pairs of hexadecimal digits with 31 colons between them.
    fingerprint = first_match(program.output(), "certificate fingerprint: ([0-9A-F:]{95})\n");
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0);
  }
  // Checked first, since two fingerprints that were both not found would be equal as well.
  EXPECT_FALSE(fingerprints[0].empty());
  EXPECT_EQ(fingerprints[0], fingerprints[1]);
  struct stat info {};
  ASSERT_EQ(stat(cert.c_str(), &info), 0);
  // The mask leaves out the file type bits. 0600 lets the owner alone read the file, which also
  // holds the private key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::filesystem::path bad = dir.path() / "bad.pem";
  {
    std::FILE* file = std::fopen(bad.c_str(), "w");
    std::fputs("not a certificate", file);
    std::fclose(file);
  }
  Program refused({"--port", "0", "--cert", bad.string()});
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_NE(refused.output().find("holds no certificate and private key"), std::string::npos)
      << refused.output();
  // The file is read back to show that the refusal did not replace it with a new certificate.
  std::FILE* file = std::fopen(bad.c_str(), "r");
  char text[64] = {};
  ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
  std::fclose(file);
  EXPECT_STREQ(text, "not a certificate");
}

}  // namespace
}  // namespace kestrune::testing
