// An owner of the clipboard that stops answering: the image read gives up
// after its time-out, with a warning, and the clipboard works again once an
// owner answers.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <sstream>

#include "base/log.hpp"
#include "desktop/clipboard.hpp"
#include "rt/runtime.hpp"
#include "support/child_process.hpp"

namespace clipboard = kestrune::desktop::clipboard;
namespace rt = kestrune::rt;
using kestrune::testing::ChildProcess;
using namespace std::chrono_literals;

TEST(ClipboardTimeout, AnOwnerThatDoesNotAnswerIsGivenUp) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  std::ostringstream log;
  kestrune::base::log::install(*kestrune::base::log::Filter::parse("warn"),
                               std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  rt::Runtime runtime;
  ChildProcess peer({KESTRUNE_CLIPBOARD_PEER, "own-image", "2", "2", "00ff00"});
  ASSERT_TRUE(peer.wait_for_output("ready", 20s)) << peer.output();
  // Stopped, it still owns the selection but serves nothing.
  ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  clipboard::ImageLimits limits;
  limits.read_timeout = 300ms;
  EXPECT_FALSE(rt::block_on_ui(clipboard::read_image(limits)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "given up by its own time-out, not GTK's";
  EXPECT_NE(log.str().find("clipboard: the image was not read: deadline has elapsed"), std::string::npos)
      << log.str();
  ASSERT_EQ(::kill(peer.pid(), SIGCONT), 0);

  ChildProcess answering({KESTRUNE_CLIPBOARD_PEER, "own-image", "2", "2", "00ff00"});
  ASSERT_TRUE(answering.wait_for_output("ready", 20s)) << answering.output();
  auto image = rt::block_on_ui(clipboard::read_image());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba.substr(0, 4), std::string("\x00\xff\x00\xff", 4));
}
