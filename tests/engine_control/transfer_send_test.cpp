// Opening a send against a fake server's settings, and the pick job over
// real files.

#include "engine_control/transfer_send.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine_control/transfer_engine.hpp"
#include "json/write.hpp"
#include "models/server_info.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"
#include "ui/reactive.hpp"

namespace kestrune::engine_control::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;
using testing::TempDir;
using testing::write_file;

// Runs open_send against a local server whose settings answer each test chooses through serve().
// The outcome shows up in one of two places, notices_ or pending_send, and open() waits for
// either.
class OpenSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs after env_ has pointed the configuration at this test's directory, and before the pin,
    // so the pin is added to the registry that the request will use.
    tls::reload_registry();
    ASSERT_TRUE(tls::pin_if_unknown(server_.address(), server_.fingerprint()));
    host_.notice = [this](std::string text) { notices_.push_back(std::move(text)); };
    host_.server_name = [] { return std::string("Home"); };
    // Knows a picture for one user only, which lets the tests see a request with an avatar and one
    // without.
    host_.avatar_url = [](const std::string& user) -> std::optional<std::string> {
      if (user == "u-pic") return "/avatars/u-pic.png";
      return std::nullopt;
    };
  }

  // May be called again within a test to change what the server answers next. Without a value, the
  // settings describe a server that says nothing about transfers.
  void serve(std::optional<models::ServerTransferInfo> transfers) {
    models::ServerInfo info;
    info.name = "Home";
    info.registration_mode = "open";
    info.transfers = transfers;
    server_.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
  }

  // Runs open_send to its mark: a pending request or a notice.
  void open(const std::string& address, const std::string& peer) {
    // The answer comes later through the UI loop, so the call alone proves nothing. Both marks
    // must be clear beforehand: a leftover notice or request would end the wait below at once.
    open_send(host_, address, peer, "Peer " + peer);
    // A failed ASSERT in a helper returns from the helper only; the test goes on, so callers check
    // the result themselves.
    ASSERT_TRUE(rt::run_ui_until(
        [&] { return !notices_.empty() || host_.transfers.pending_send.peek().has_value(); }, 10s));
  }

  TempDir dir_;
  testing::ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (dir_ / "cfg").string()};
  rt::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  ui::Runtime ui_;
  FakeServer server_;
  Host host_{.transfers = TransferState::create()};
  std::vector<std::string> notices_;
};

TEST_F(OpenSendTest, AServerWithoutTransfersShowsANoticeAndNoRequest) {
  struct Case {
    const char* what;
    std::optional<models::ServerTransferInfo> transfers;
    bool reachable;
    const char* notice;
  };
  // The three flags of ServerTransferInfo are enabled, relay only and batches, in this order. The
  // last case sets the other two to show that the first one alone decides.
  const Case cases[] = {
      {"no transfers object", std::nullopt, true, "This server doesn't support sending files yet"},
      {"unreachable", std::nullopt, false, "This server doesn't support sending files yet"},
      {"turned off, whatever else it says", models::ServerTransferInfo{false, true, true}, true,
       "Sending files is turned off on this server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notices_.clear();
    if (c.reachable) serve(c.transfers);
    // The unreachable case uses a port where no server is expected, so a route left from the case
    // before cannot answer it.
    open(c.reachable ? server_.address() : "127.0.0.1:1", "u-pic");
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_.front(), c.notice);
    EXPECT_FALSE(host_.transfers.pending_send.peek());
  }
}

TEST_F(OpenSendTest, AnEnabledServerSetsTheRequestWithItsAbilities) {
  serve(models::ServerTransferInfo{true, true, false});
  open(server_.address(), "u-pic");
  ASSERT_TRUE(notices_.empty());
  EXPECT_EQ(host_.transfers.pending_send.peek(), (SendRequest{.server = server_.address(),
                                                              .server_name = "Home",
                                                              .peer_id = "u-pic",
                                                              .peer_name = "Peer u-pic",
                                                              .avatar_url = "/avatars/u-pic.png",
                                                              .relay_only = true,
                                                              .batches = false}));

  // A still-pending request is replaced; a member without an avatar has none.
  serve(models::ServerTransferInfo{true, false, true});
  // Calls open_send directly because open() would return at once: the first request is still
  // pending. Waiting for the new peer id tells the two apart, and the old request keeps the
  // optional filled meanwhile.
  open_send(host_, server_.address(), "u-plain", "Plain");
  ASSERT_TRUE(
      rt::run_ui_until([&] { return host_.transfers.pending_send.peek()->peer_id == "u-plain"; }, 10s));
  const auto& second = *host_.transfers.pending_send.peek();
  EXPECT_EQ(second.avatar_url, std::nullopt);
  EXPECT_FALSE(second.relay_only);
  EXPECT_TRUE(second.batches);
}

TEST(PickTest, SingleFilesStaySingleAndEverythingElseIsABatch) {
  TempDir dir;
  // The sizes differ so that each sum names its files: 5 + 2 + 0 = 7 for the three files, 1 + 2 =
  // 3 for the tree. The empty file adds no bytes but still counts as one.
  write_file(dir / "a.txt", "12345");
  write_file(dir / "b.txt", "xy");
  write_file(dir / "c.txt", "");
  write_file(dir / "tree/one", "1");
  write_file(dir / "tree/sub/two", "22");
  fs::create_symlink(dir / "a.txt", dir / "link");

  struct Case {
    const char* what;
    std::vector<fs::path> paths;
    std::string name;
    // No value means a single file, sent as it is; a number means a batch of that many files.
    std::optional<std::uint32_t> files;
    std::uint64_t size;
  };
  // The link keeps its own name but has the size of its target. The path "tree/" has an empty
  // filename() in the standard library, so the folder's name must be found another way. In the
  // tree only the two files count, not the folder "sub".
  const Case cases[] = {
      {"one regular file", {dir / "a.txt"}, "a.txt", std::nullopt, 5},
      {"a link to a file is the file", {dir / "link"}, "link", std::nullopt, 5},
      {"a folder", {dir / "tree"}, "tree", 2, 3},
      {"a folder named with a trailing slash", {dir / "tree/"}, "tree", 2, 3},
      {"three files", {dir / "a.txt", dir / "b.txt", dir / "c.txt"}, "a.txt and 2 more", 3, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto picked = pick_paths(c.paths);
    ASSERT_TRUE(picked) << picked.error().message();
    EXPECT_EQ(picked->name, c.name);
    // The paths come back as given, trailing slash included; only the shown name is tidied.
    EXPECT_EQ(picked->paths, c.paths);
    EXPECT_EQ(picked->files, c.files);
    EXPECT_EQ(picked->size, c.size);
    // The batch exists exactly when there is a count, so code may test either one.
    EXPECT_EQ(picked->batch != nullptr, c.files.has_value());
    if (picked->batch) {
      EXPECT_EQ(picked->batch->files, *c.files);
    }
  }
}

TEST(PickTest, AMissingPathNamesItselfAndTheSystemError) {
  TempDir dir;
  const fs::path gone = dir / "gone.bin";
  auto picked = pick_paths({gone});
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), "Can't read " + gone.string() + ": No such file or directory");

  write_file(dir / "here", "x");
  // One unreadable path fails the whole pick, and the error names that path, not the readable one
  // before it.
  auto batch = pick_paths({dir / "here", gone});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "Can't read " + gone.string() + ": No such file or directory");
}

TEST(PickTest, NamesWithBrokenUtf8AreShownWithReplacements) {
  // Valid UTF-8 passes unchanged. The byte FF never occurs in UTF-8, so it becomes U+FFFD, which
  // is EF BF BD in bytes. The root has no last component and gives an empty name.
  EXPECT_EQ(display_name(fs::path("/x/caf\xC3\xA9")), "caf\xC3\xA9");
  EXPECT_EQ(display_name(fs::path("/x/bad\xFFname")), "bad\xEF\xBF\xBDname");
  EXPECT_EQ(display_name(fs::path("/")), "");
}

}  // namespace
}  // namespace kestrune::engine_control::transfers
