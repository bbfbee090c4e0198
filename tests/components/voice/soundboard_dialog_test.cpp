// "Browse for a file" against a FileChooser portal of the test's own on a
// private session bus: one file, one "Audio" filter, no title or folder, and
// the picked path (or nothing, for a cancel or a failure) in the path field.

#include <gtest/gtest.h>

#include "soundboard_fixture.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/session_bus.hpp"

namespace kestrune::testing {
namespace {

class SoundboardFileDialogTest : public SoundboardTest {
 protected:
  void SetUp() override {
    sign_in();
    s->members.my_permissions.set({"manage_soundboard"});
    dialogs_.reset();  // the program's own portal dialog
    mount_panel();
    dom_.click(button_titled("Add clip"));
  }
  [[nodiscard]] std::string path_field() const { return dom_.value(input_placeholder("/path/to/sound.mp3")); }

  SessionBus bus_;
};

TEST_F(SoundboardFileDialogTest, ThePortalIsAskedForOneAudioFile) {
  ASSERT_FALSE(bus_.address().empty());
  const FileChooserPortal::Filters audio{
      {"Audio", {{0, "*.mp3"}, {0, "*.wav"}, {0, "*.ogg"}, {0, "*.flac"}}}};
  struct Case {
    std::uint32_t code;
    const char* uri;
    FileChooserPortal::Order order;
    const char* field;  // after the dialog
  } cases[] = {
      {0, "file:///home/u/Sounds/air%20horn.ogg", FileChooserPortal::Order::after_reply,
       "/home/u/Sounds/air horn.ogg"},
      {0, "file:///home/u/quick.wav", FileChooserPortal::Order::before_reply, "/home/u/quick.wav"},
      {0, "file:///home/u/old.flac", FileChooserPortal::Order::own_path, "/home/u/old.flac"},
      {1, "", FileChooserPortal::Order::after_reply, "/home/u/old.flac"},  // cancelled: unchanged
      {2, "", FileChooserPortal::Order::after_reply, "/home/u/old.flac"},  // the portal failed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    FileChooserPortal portal(c.code, c.uri, c.order);
    ASSERT_TRUE(portal.ok());
    dom_.click(button_titled("Browse for a file"));
    ASSERT_TRUE(until([&] { return !portal.asked().empty(); }));
    if (c.code == 0) {
      ASSERT_TRUE(until([&] { return path_field() == c.field; })) << path_field();
    } else {
      rt::run_ui_until([] { return false; }, std::chrono::milliseconds(300));
      settle();
      EXPECT_EQ(path_field(), c.field);
    }
    const auto asked = portal.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "OpenFile");
    EXPECT_EQ(asked[0].title, "");
    EXPECT_FALSE(asked[0].current_folder);
    EXPECT_EQ(asked[0].multiple, false);
    EXPECT_FALSE(asked[0].directory);
    EXPECT_EQ(asked[0].filters, audio);
  }
}

}  // namespace
}  // namespace kestrune::testing
