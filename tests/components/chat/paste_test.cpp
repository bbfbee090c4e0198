// Pasting into the composer under Xvfb, with another program owning the
// clipboard: copied files wait in the "Send …?" row and go only on its
// click, streamed from disk; cancelling sends nothing; files of the
// configuration folder, through links too, are never offered or sent; a
// pasted image is uploaded as PNG at once.
#include <gtk/gtk.h>

#include <fstream>
#include <random>

#include "chat_fixture.hpp"
#include "desktop/clipboard.hpp"
#include "support/child_process.hpp"
#include "support/random_bytes.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ui::by_class;

std::string noisy(std::size_t size) { return testing::random_bytes(size, 11); }

class ChatPasteTest : public ChatTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    server_.route("POST", "/api/v1/channels/c1/attachments", [](const Request& r) -> Reply {
      auto parts = r.multipart();
      const std::string name = parts && !parts->empty() ? (*parts)[0].filename.value_or("") : "";
      return Reply::json(json{{"path", "stored/" + name}, {"name", name}}.dump());
    });
    server_.route("POST", "/api/v1/channels/c1/messages",
                  Reply::json(kestrune::json::to_string(msg("n", "me", "")), 201));
    sign_in();
    mount();
  }
  // Another program copies `paths` as a file list.
  void copy_files(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> argv{KESTRUNE_CLIPBOARD_PEER, "own-files"};
    for (const auto& p : paths) argv.push_back(p.string());
    peer_.emplace(argv);
    ASSERT_TRUE(peer_->wait_for_output("ready", 20s)) << peer_->output();
  }
  void paste() { dom_.key_down(composer(), "v", {.ctrl = true}); }
  // Whether `done` comes true within `limit` (for what must not happen).
  bool within(const std::function<bool()>& done, std::chrono::seconds limit) {
    return settle_until(dom_, done, limit);
  }
  [[nodiscard]] std::vector<Request> uploads() const {
    std::vector<Request> out;
    for (const auto& r : sent("POST"))
      if (r.path == "/api/v1/channels/c1/attachments") out.push_back(r);
    return out;
  }
  void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  TempDir files_;  // the user's own files, outside the configuration folder
  std::optional<ChildProcess> peer_;
};

TEST_F(ChatPasteTest, CopiedFilesWaitForTheClickThenGoInOrderFromDisk) {
  const std::string big = noisy((1u << 20) + 77);
  write(files_ / "notes.txt", "alpha");
  write(files_ / "big.bin", big);
  copy_files({files_ / "notes.txt", files_ / "big.bin"});
  paste();
  ASSERT_TRUE(until([&] { return shows("pending-upload"); }));
  EXPECT_EQ(text_of("pending-upload-names"), "Send \u2068notes.txt\u2069, \u2068big.bin\u2069?");
  // Time passes and the row just waits.
  ASSERT_FALSE(within([&] { return !uploads().empty(); }, 1s));

  dom_.click(dom_.get(by_class("pending-upload-send")));
  EXPECT_FALSE(shows("pending-upload"));
  ASSERT_TRUE(until([&] {
    return uploads().size() == 2 && sent("POST").size() == 4 && !shows("upload-status");
  })) << s()->desktop.notice.peek().value_or("-");
  const auto sent_files = uploads();
  const std::pair<std::string, std::string> expected[] = {{"notes.txt", "alpha"}, {"big.bin", big}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto parts = sent_files[i].multipart();
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].filename, expected[i].first);
    EXPECT_TRUE((*parts)[0].body == expected[i].second) << expected[i].first;
  }
  EXPECT_FALSE(s()->desktop.notice.peek().has_value());
}

TEST_F(ChatPasteTest, CancellingThePendingRowSendsNothing) {
  write(files_ / "notes.txt", "alpha");
  copy_files({files_ / "notes.txt"});
  paste();
  ASSERT_TRUE(until([&] { return shows("pending-upload"); }));
  dom_.click(dom_.get(by_class("pending-upload-cancel")));
  EXPECT_FALSE(shows("pending-upload"));
  EXPECT_FALSE(within([&] { return !sent("POST").empty(); }, 1s));
}

TEST_F(ChatPasteTest, FilesOfTheConfigurationFolderAreNeverOfferedNorSent) {
  // dir_ is the configuration folder of this test.
  write(dir_ / "servers.json", R"({"token":"secret"})");
  std::filesystem::create_directory(dir_ / "keys");
  write(dir_ / "keys" / "identity", "secret");
  write(files_ / "ok.txt", "fine");
  std::filesystem::create_symlink(dir_ / "servers.json", files_ / "innocent.txt");
  std::filesystem::create_directory_symlink(dir_ / "keys", files_ / "folder");
  copy_files(
      {dir_ / "servers.json", files_ / "innocent.txt", files_ / "folder" / "identity", files_ / "ok.txt"});
  paste();
  ASSERT_TRUE(until([&] { return shows("pending-upload"); }));
  EXPECT_EQ(text_of("pending-upload-names"), "Send \u2068ok.txt\u2069?");

  // The offered file turns into a link to the folder before the click: what
  // is opened is checked, not the name.
  std::filesystem::remove(files_ / "ok.txt");
  std::filesystem::create_symlink(dir_ / "servers.json", files_ / "ok.txt");
  dom_.click(dom_.get(by_class("pending-upload-send")));
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(*s()->desktop.notice.peek(),
            "\u201c\u2068ok.txt\u2069\u201d is in the program's configuration folder and is not sent.");
  EXPECT_TRUE(uploads().empty());

  // Only refused files: no row, and nothing else pasted.
  copy_files({dir_ / "servers.json", files_ / "innocent.txt"});
  paste();
  EXPECT_FALSE(within([&] { return shows("pending-upload") || !sent("POST").empty(); }, 1s));
}

TEST_F(ChatPasteTest, APastedImageIsUploadedAsPngAtOnce) {
  peer_.emplace(std::vector<std::string>{KESTRUNE_CLIPBOARD_PEER, "own-image", "4", "3", "3366cc"});
  ASSERT_TRUE(peer_->wait_for_output("ready", 20s)) << peer_->output();
  paste();
  ASSERT_TRUE(until([&] { return uploads().size() == 1 && sent("POST").size() == 2; }))
      << s()->desktop.notice.peek().value_or("-");
  auto parts = uploads()[0].multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_TRUE((*parts)[0].filename.value_or("").starts_with("pasted-image-"));
  EXPECT_EQ((*parts)[0].content_type, "image/png");
  const auto pixels = desktop::clipboard::decode_image((*parts)[0].body, 100);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 4u);
  EXPECT_EQ(pixels->height, 3u);
  EXPECT_EQ(pixels->rgba.substr(0, 4), std::string("\x33\x66\xcc\xff", 4));
  EXPECT_FALSE(shows("pending-upload"));
}

}  // namespace
}  // namespace kestrune::testing
