// The tray without a tray host: on a private session bus where no
// StatusNotifierWatcher runs, the warning is logged once, the window's close
// is switched to quitting, and show requests still reach the window.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.hpp"
#include "desktop/tray.hpp"
#include "rt/runtime.hpp"
#include "support/session_bus.hpp"

namespace tray = kestrune::desktop::tray;
namespace rt = kestrune::rt;
using namespace std::chrono_literals;

TEST(TrayWithoutHost, ClosingTheWindowQuits) {
  std::ostringstream log;
  kestrune::base::log::install(*kestrune::base::log::Filter::parse("warn"),
                               std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  rt::Runtime runtime;
  int presents = 0;
  bool close_quits = false;
  tray::setup({.present = [&] { ++presents; }, .close_quits = [&] { close_quits = true; }, .quit = [] {}});
  ASSERT_TRUE(rt::run_ui_until([&] { return close_quits; }, 20s));
  EXPECT_FALSE(tray::TRAY_SHOWING);
  const std::string text = log.str();
  const std::string warning = "tray: no system tray available (";
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "logged more than once";
  EXPECT_NE(text.find("closing the window will quit"), std::string::npos);
  EXPECT_NE(text.find("kestrune_client::tray::sni"), std::string::npos);

  // Badges are dropped; show requests still work.
  EXPECT_TRUE(tray::TRAY_BADGE_TX.send(true));
  EXPECT_TRUE(tray::TRAY_ACTION_TX.send(tray::TrayAction{}));
  EXPECT_TRUE(rt::run_ui_until([&] { return presents == 1; }, 5s));
}
