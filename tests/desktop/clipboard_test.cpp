// The clipboard under Xvfb: a copy with no display warns and does nothing,
// copies land (the last one wins) and another program reads them unchanged,
// and an image and a file list offered by another program are pasted.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.hpp"
#include "desktop/clipboard.hpp"
#include "rt/runtime.hpp"
#include "support/child_process.hpp"

namespace clipboard = kestrune::desktop::clipboard;
namespace rt = kestrune::rt;
using kestrune::testing::ChildProcess;
using namespace std::chrono_literals;

TEST(Clipboard, CopiesReachOtherPrograms) {
  std::ostringstream log;
  kestrune::base::log::install(*kestrune::base::log::Filter::parse("warn"),
                               std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  // Before the display is open there is no clipboard: a warning, nothing else.
  clipboard::set_text("too early");
  EXPECT_NE(log.str().find("clipboard unavailable: "), std::string::npos) << log.str();
  EXPECT_NE(log.str().find("kestrune_client::clipboard::desktop"), std::string::npos);

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  rt::Runtime runtime;
  const std::string text = "second — ünïcødé ✓ 😀";
  clipboard::copy_button("first")();
  clipboard::set_text(text);
  EXPECT_EQ(rt::block_on_ui(clipboard::read_text()), text);

  // Another program asks the X server; our main loop serves the selection.
  ChildProcess peer({KESTRUNE_CLIPBOARD_PEER, "read-text"});
  ASSERT_TRUE(rt::run_ui_until([&] { return !peer.running(); }, 20s));
  EXPECT_EQ(peer.wait_exit(1s), 0);
  EXPECT_EQ(peer.output(), text + "\n");
  EXPECT_EQ(log.str().find("copy failed"), std::string::npos) << log.str();
}

TEST(Clipboard, PastesAnImageAndAFileListOfAnotherProgram) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  rt::Runtime runtime;
  {
    ChildProcess peer({KESTRUNE_CLIPBOARD_PEER, "own-image", "3", "2", "ff9500"});
    ASSERT_TRUE(peer.wait_for_output("ready", 20s)) << peer.output();
    auto image = rt::block_on_ui(clipboard::read_image());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    ASSERT_EQ(image->rgba.size(), 3u * 2u * 4u);
    const auto* px = reinterpret_cast<const unsigned char*>(image->rgba.data());
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ((std::array<int, 4>{px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]}),
                (std::array<int, 4>{0xff, 0x95, 0x00, 0xff}))
          << "pixel " << i;
    // The owner offers PNG among its types; that is what is read.
    auto encoded = rt::block_on_ui(clipboard::read_encoded_image(5s, 1 << 20));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->mime_type, "image/png");
    EXPECT_TRUE(rt::block_on_ui(clipboard::read_files()).empty()) << "an image is no file list";
  }
  {
    ChildProcess peer({KESTRUNE_CLIPBOARD_PEER, "own-files", "/tmp/a b.txt", "/tmp/ünï.png"});
    ASSERT_TRUE(peer.wait_for_output("ready", 20s)) << peer.output();
    EXPECT_EQ(rt::block_on_ui(clipboard::read_files()),
              (std::vector<std::string>{"/tmp/a b.txt", "/tmp/ünï.png"}));
    EXPECT_FALSE(rt::block_on_ui(clipboard::read_image())) << "a file list is no image";
  }
}
