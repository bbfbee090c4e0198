// The save dialog against a FileChooser portal of the test's own on a private
// session bus: what the portal is asked (name, filters, no folder), the
// chosen path, a cancel, an answer that overtakes the call's reply and a
// portal that picks its own request path; GTK's chooser where no portal runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "components/markup/file_card.hpp"
#include "desktop/file_chooser.hpp"
#include "rt/runtime.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/session_bus.hpp"

namespace kestrune::components::markup {
namespace {

using namespace std::chrono_literals;

using Filters = testing::FileChooserPortal::Filters;
using Order = testing::FileChooserPortal::Order;

// The dialog's answer, or a failure when it never comes (the limit only
// ends a test that would hang: every answer here comes at once).
std::optional<std::optional<std::filesystem::path>> run_dialog(const std::string& suggested,
                                                               desktop::file_chooser::Chooser fallback = {}) {
  auto handle = rt::spawn(rt::Runtime::current().ui(), save_dialog(suggested, std::move(fallback)));
  if (!rt::run_ui_until([&] { return handle.ended(); }, 30s)) return std::nullopt;
  return handle.take();
}

const Filters kPdf{{"PDF file", {{0, "*.pdf"}}}, {"All files", {{0, "*"}}}};

TEST(SaveDialogPortal, AsksWithTheNameAndFiltersAndReturnsThePick) {
  struct Case {
    const char* suggested;
    std::uint32_t code;
    const char* uri;
    Order order;
    std::optional<Filters> filters;
    std::optional<std::filesystem::path> picked;
    const char* offered = nullptr;  // the name the portal proposes, when not `suggested`
  } cases[] = {
      {"Report.PDF", 0, "file:///home/u/report", Order::after_reply, kPdf, "/home/u/report.pdf"},
      {"Report.PDF", 0, "file:///home/u/report.txt", Order::after_reply, kPdf, "/home/u/report.txt"},
      {"notes", 0, "file:///home/u/notes", Order::after_reply, std::nullopt, "/home/u/notes"},
      {"report. pdf", 0, "file:///home/u/r", Order::after_reply, std::nullopt, "/home/u/r"},
      {"photo.jpeg", 0, "file:///tmp/a%20b", Order::after_reply,
       Filters{{"JPEG file", {{0, "*.jpeg"}}}, {"All files", {{0, "*"}}}}, "/tmp/a b.jpeg"},
      {"Report.PDF", 1, "", Order::after_reply, kPdf, std::nullopt},  // cancelled
      {"Report.PDF", 2, "", Order::after_reply, kPdf, std::nullopt},  // the portal's own failure
      {"Report.PDF", 0, "file:///home/u/quick", Order::before_reply, kPdf, "/home/u/quick.pdf"},
      {"Report.PDF", 0, "file:///home/u/old", Order::own_path, kPdf, "/home/u/old.pdf"},
      // A sender's name proposes only a clean base name, and the extension
      // and filter come from it, never from a directory of the sender's path.
      {"/etc/cron.d/x", 0, "file:///home/u/dl/x", Order::after_reply, std::nullopt, "/home/u/dl/x", "x"},
      {"../../.bashrc", 0, "file:///home/u/dl/b", Order::after_reply,
       Filters{{"BASHRC file", {{0, "*.bashrc"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/b.bashrc",
       ".bashrc"},
      {"invoice\u202Efdp.exe", 0, "file:///home/u/dl/inv", Order::after_reply,
       Filters{{"EXE file", {{0, "*.exe"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/inv.exe",
       "invoice[U+202E]fdp.exe"},
      {" a\nb\x01\u2066.txt\t", 0, "file:///home/u/dl/c", Order::after_reply,
       Filters{{"TXT file", {{0, "*.txt"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/c.txt",
       "ab[U+2066].txt"},
      {"x/..", 0, "file:///home/u/dl/d", Order::after_reply, std::nullopt, "/home/u/dl/d", "download"},
      {"x/", 0, "file:///home/u/dl/e", Order::after_reply, std::nullopt, "/home/u/dl/e", "download"},
      {"bad\xff.zip", 0, "file:///home/u/dl/f", Order::after_reply,
       Filters{{"ZIP file", {{0, "*.zip"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/f.zip", "bad\uFFFD.zip"},
  };
  rt::Runtime runtime;
  testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.suggested) + " " + c.uri);
    testing::FileChooserPortal portal(c.code, c.uri, c.order);
    ASSERT_TRUE(portal.ok());
    const auto answer = run_dialog(c.suggested);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(*answer, c.picked);
    const auto asked = portal.asked();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].method, "SaveFile");
    EXPECT_EQ(asked[0].title, "");
    EXPECT_EQ(asked[0].current_name, c.offered ? c.offered : c.suggested);
    EXPECT_FALSE(asked[0].current_folder);
    EXPECT_EQ(asked[0].filters, c.filters);
  }
}

// Without a portal GTK's own chooser asks, proposing the same clean name.
TEST(SaveDialogPortal, NoPortalOrNoBusAsksGtksChooser) {
  rt::Runtime runtime;
  std::vector<std::string> proposed;
  const desktop::file_chooser::Chooser gtk = [&proposed](desktop::file_chooser::Choice choice) {
    proposed.push_back(choice.current_name);
    return []() -> rt::Task<desktop::file_chooser::Chosen> { co_return std::nullopt; }();
  };
  {
    testing::SessionBus bus;  // nobody owns the portal's name
    ASSERT_FALSE(bus.address().empty());
    const auto answer = run_dialog("Report.PDF", gtk);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
  }
  testing::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const auto answer = run_dialog("Report.PDF", gtk);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_EQ(proposed, (std::vector<std::string>{"Report.PDF", "Report.PDF"}));
}

}  // namespace
}  // namespace kestrune::components::markup
