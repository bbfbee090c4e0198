// Where no desktop portal answers (no bus, nobody owning its name, or its
// chooser failing), the fallback chooser is asked the same question; a
// portal that answers, or a user who cancels it, is never second-guessed.
#include <gtest/gtest.h>

#include "desktop/file_chooser.hpp"
#include "rt/runtime.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::desktop::file_chooser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = Choice::Mode;
using One = std::optional<fs::path>;  // one chosen path, none when closed

const fs::path kFromGtk = "/home/u/from-gtk";

rt::Task<Chosen> record(std::vector<Choice>* asked, Choice choice) {
  asked->push_back(std::move(choice));
  co_return std::vector<fs::path>{kFromGtk};
}

template <class T>
std::optional<T> run(rt::Task<T> task) {
  auto handle = rt::spawn(rt::Runtime::current().ui(), std::move(task));
  if (!rt::run_ui_until([&] { return handle.ended(); }, 10s)) return std::nullopt;
  return handle.take();
}

struct FallbackTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  std::vector<Choice> asked;
  Chooser fallback = [this](Choice c) { return record(&asked, std::move(c)); };
  std::shared_ptr<Dialogs> dialogs = desktop_dialogs(fallback);

  // Every kind of question, each answered by the fallback with the same question.
  void expect_every_question_falls_back() {
    asked.clear();
    const std::vector<FileFilter> audio{{"Audio", {"*.wav", "*.ogg"}}};
    const std::optional<Chosen> many(Chosen(std::vector<fs::path>{kFromGtk}));
    const std::optional<One> one{One{kFromGtk}};
    EXPECT_EQ(run(dialogs->pick_to_send("Send to ada", false)), many);
    EXPECT_EQ(run(dialogs->pick_to_send("Send to ada", true)), many);
    EXPECT_EQ(run(dialogs->choose_folder("Receive into")), one);
    EXPECT_EQ(run(dialogs->save_file("notes.pdf")), one);
    EXPECT_EQ(run(dialogs->open_file(audio)), one);
    const std::vector<Choice> expected{
        {.mode = Mode::open_many, .title = "Send to ada"},
        {.mode = Mode::folder, .title = "Send to ada"},
        {.mode = Mode::folder, .title = "Receive into"},
        {.mode = Mode::save, .title = "Save file", .current_name = "notes.pdf"},
        {.mode = Mode::open_one, .filters = audio},
    };
    EXPECT_EQ(asked, expected);
  }
};

TEST_F(FallbackTest, NoPortalOrNoBusAsksTheFallback) {
  {
    testing::SessionBus bus;  // nobody owns the portal's name
    ASSERT_FALSE(bus.address().empty());
    expect_every_question_falls_back();
  }
  testing::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  expect_every_question_falls_back();
}

TEST_F(FallbackTest, ThePortalsOwnAnswerStands) {
  testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  struct Case {
    std::uint32_t code;
    const char* uri;
    One picked;
    bool fell_back;
  };
  for (const Case c : {Case{0, "file:///home/u/a.txt", "/home/u/a.txt", false},
                       Case{1, "", std::nullopt, false}, Case{2, "", kFromGtk, true}}) {
    SCOPED_TRACE(c.code);
    asked.clear();
    testing::FileChooserPortal portal(c.code, c.uri);
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(run(portal_open_file("", {}, fallback)), std::optional<One>(c.picked));
    EXPECT_EQ(portal.asked().size(), 1u);
    EXPECT_EQ(asked.size(), c.fell_back ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kestrune::desktop::file_chooser
