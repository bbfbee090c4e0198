// The picker's listing as the program runs it: KWin capture is probed once
// per process, on the first listing, and keeps that answer; a listing whose
// compositor has gone lists nothing, with one warning.
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.hpp"
#include "kwin_fixture.hpp"
#include "screenshare/kwin.hpp"

namespace kwin = kestrune::screenshare::kwin;
namespace capture = kestrune::screenshare::capture;
using kestrune::testing::KwinDesktop;
using kestrune::testing::ScopedEnv;

class KwinAvailable : public KwinDesktop {};

// One test for the whole binary run: the first listing decides for the process.
TEST_F(KwinAvailable, ProbedOnceByTheFirstListing) {
  std::ostringstream log;
  kestrune::base::log::install(*kestrune::base::log::Filter::parse("info"),
                               std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  start({.outputs = {{.name = "DP-1", .description = "Left"}}});
  const auto screens = kwin::list_sources(capture::SourceKind::Screen, nullptr);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].label, "Left");
  EXPECT_EQ(kwin->connections(), 2);  // the probe's, then the listing's
  {
    // Switching it off later changes nothing until the program restarts.
    ScopedEnv off("KESTRUNE_KWIN_CAPTURE", "0");
    EXPECT_EQ(kwin::list_sources(capture::SourceKind::Screen, nullptr), screens);
    EXPECT_EQ(kwin->connections(), 3);
  }
  const std::string line = "screenshare: KWin direct capture available";
  EXPECT_NE(log.str().find(line), std::string::npos) << log.str();
  EXPECT_EQ(log.str().find(line), log.str().rfind(line)) << "probed more than once";

  // The compositor gone: nothing listed, one warning; the ids listed before still resolve.
  ASSERT_TRUE(kwin->wait_for_clients(0));
  kwin.reset();
  EXPECT_TRUE(kwin::list_sources(capture::SourceKind::Window, nullptr).empty());
  EXPECT_NE(log.str().find("screenshare: listing KWin sources failed: cannot connect to Wayland at "),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("kestrune_client::screenshare::capture::platform"), std::string::npos)
      << log.str();
  EXPECT_EQ(kwin::target(screens[0].id), kwin::Target::output("DP-1"));
  kestrune::base::log::install(kestrune::base::log::Filter());
}
