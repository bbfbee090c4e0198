// The desktop's pick of what to send, against a FileChooser portal of the
// test's own on a private session bus: "multiple" for files, "directory" for
// a folder, the title, every chosen file in order, and a cancel.
#include <gtest/gtest.h>

#include "desktop/file_chooser.hpp"
#include "rt/runtime.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/session_bus.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::optional<std::optional<std::vector<fs::path>>> run_pick(bool folder) {
  auto dialogs = desktop::file_chooser::desktop_dialogs();
  auto handle = rt::spawn(rt::Runtime::current().ui(), dialogs->pick_to_send("Send to ada", folder));
  if (!rt::run_ui_until([&] { return handle.ended(); }, 5s)) return std::nullopt;
  return handle.take();
}

TEST(SendPickPortal, FilesOrAFolderWithEveryChosenPath) {
  SessionBus bus;
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  {
    FileChooserPortal portal(0, "");
    ASSERT_TRUE(portal.ok());
    portal.answer_uris({"file:///home/u/a.txt", "file:///home/u/b%20c.txt"});
    auto picked = run_pick(false);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, (std::vector<fs::path>{"/home/u/a.txt", "/home/u/b c.txt"}));
    portal.answer_uris({"file:///home/u/album"});
    picked = run_pick(true);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, std::vector<fs::path>{"/home/u/album"});
    const auto asked = portal.asked();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& a : asked) {
      EXPECT_EQ(a.method, "OpenFile");
      EXPECT_EQ(a.title, "Send to ada");
      EXPECT_FALSE(a.filters.has_value());
      EXPECT_FALSE(a.current_folder);
    }
    EXPECT_EQ(asked[0].multiple, true);
    EXPECT_FALSE(asked[0].directory.has_value());
    EXPECT_EQ(asked[1].directory, true);
    EXPECT_FALSE(asked[1].multiple.has_value());
  }
  {
    FileChooserPortal cancelled(1, "");
    ASSERT_TRUE(cancelled.ok());
    auto picked = run_pick(false);
    ASSERT_TRUE(picked);
    EXPECT_FALSE(picked->has_value());
  }
}

}  // namespace
}  // namespace kestrune::testing
