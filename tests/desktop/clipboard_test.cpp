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
    auto png = rt::block_on_ui(clipboard::read_image_png());
    ASSERT_TRUE(png);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 2);
    const guchar* px = gdk_pixbuf_get_pixels(image);
    EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), (std::array<int, 3>{0xff, 0x95, 0x00}));
    g_object_unref(loader);
    EXPECT_TRUE(rt::block_on_ui(clipboard::read_files()).empty()) << "an image is no file list";
  }
  {
    ChildProcess peer({KESTRUNE_CLIPBOARD_PEER, "own-files", "/tmp/a b.txt", "/tmp/ünï.png"});
    ASSERT_TRUE(peer.wait_for_output("ready", 20s)) << peer.output();
    EXPECT_EQ(rt::block_on_ui(clipboard::read_files()), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/ünï.png"}));
    EXPECT_EQ(rt::block_on_ui(clipboard::read_image_png()), std::nullopt);
  }
}
