/*
 * Exercises log filters and the loggers that obey them. A filter is parsed from comma-separated
 * directives, or taken from the environment or the defaults, and tells which level holds for a
 * target. install puts a filter and a sink in place for loggers that already exist too, so the
 * logger tests read their own string stream and finish by installing an empty filter. The
 * environment test likewise unsets its variable before it ends.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <stdexcept>

#include <cstdlib>
#include <sstream>

namespace kestrune::base::log {
namespace {

TEST(LogFilter, ParsesDirectives) {
  // A bare level gets the empty target and so covers everything, a bare target means trace, and
  // the space after the comma is dropped.
  auto f = Filter::parse("warn, kestrune_client::ws=debug,kestrune_client::tray");
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->directives(), (std::vector<Directive>{{"", Level::warn},
                                                     {"kestrune_client::ws", Level::debug},
                                                     {"kestrune_client::tray", Level::trace}}));
  EXPECT_TRUE(Filter::parse("")->directives().empty());
  EXPECT_TRUE(Filter::parse("INFO")->directives() == std::vector<Directive>({{"", Level::info}}));
}

TEST(LogFilter, RejectsBadDirectives) {
  // One bad directive fails the whole text: in the first case info alone would parse.
  for (const char* text : {"info,ws=loud", "=info", "a b=info", "kestrune_client::ws=", "[span]=info"})
    EXPECT_FALSE(Filter::parse(text).has_value()) << text;
}

TEST(LogFilter, LongestMatchingTargetWins) {
  // ws::frames matches all three directives and the longest gives off; tray matches only the bare
  // warn, so info, being less severe, is refused.
  Filter f = *Filter::parse("warn,kestrune_client::ws=debug,kestrune_client::ws::frames=off");
  EXPECT_EQ(f.level_for("kestrune_client::tray"), Level::warn);
  EXPECT_EQ(f.level_for("kestrune_client::ws"), Level::debug);
  EXPECT_EQ(f.level_for("kestrune_client::ws::frames"), Level::off);
  EXPECT_TRUE(f.enabled("kestrune_client::ws", Level::debug));
  EXPECT_FALSE(f.enabled("kestrune_client::tray", Level::info));
  // An empty filter lets nothing through.
  EXPECT_FALSE(Filter().enabled("kestrune_client::ws", Level::error));
}

TEST(LogFilter, DefaultsFollowDebugModeAndQuietTheNoiseSuppressor) {
  for (bool debug : {false, true}) {
    Filter f = Filter::defaults(debug);
    EXPECT_EQ(f.enabled("kestrune_client::ws", Level::info), debug);
    EXPECT_TRUE(f.enabled("kestrune_client::ws", Level::warn));
    EXPECT_FALSE(f.enabled("kestrune_client::deep_filter", Level::warn));
    EXPECT_TRUE(f.enabled("kestrune_client::deep_filter", Level::error));
  }
}

TEST(LogFilter, EnvironmentVariableIsAllOrNothing) {
  ::setenv(kFilterVariable, "kestrune_client::ws=trace", 1);
  EXPECT_TRUE(Filter::from_env(false).enabled("kestrune_client::ws", Level::trace));
  // The variable replaces the defaults instead of adding to them: tray has no directive here, so
  // even an error is refused.
  EXPECT_FALSE(Filter::from_env(false).enabled("kestrune_client::tray", Level::error));

  ::setenv(kFilterVariable, "kestrune_client::ws=trace,bogus=nope", 1);
  // One bad directive discards the good one too, and the defaults apply: warn passes, trace
  // doesn't.
  EXPECT_FALSE(Filter::from_env(false).enabled("kestrune_client::ws", Level::trace));
  EXPECT_TRUE(Filter::from_env(false).enabled("kestrune_client::ws", Level::warn));

  ::setenv(kFilterVariable, "", 1);  // set but empty: nothing at all
  EXPECT_FALSE(Filter::from_env(true).enabled("kestrune_client::ws", Level::error));

  ::unsetenv(kFilterVariable);
  EXPECT_TRUE(Filter::from_env(true).enabled("kestrune_client::ws", Level::info));
}

TEST(Logger, WritesTargetLevelAndMessageThroughTheInstalledFilter) {
  static const Logger ws("ws");
  std::ostringstream out;
  // The logger was made as ws, but filters and output know it as kestrune_client::ws.
  install(*Filter::parse("kestrune_client::ws=info"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  ws.debug("ws: hidden {}", 1);
  ws.warn("ws: connection to {} lost", "chat.example:8443");
  std::string text = out.str();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[kestrune_client::ws] [warning] ws: connection to chat.example:8443 lost"),
            std::string::npos)
      << text;

  // A new filter applies to loggers that already exist.
  install(Filter(), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  EXPECT_FALSE(ws.enabled(Level::error));
}

// A catch (...) that goes on says what it caught: the message of a standard
// exception, a plain word for anything else, at the level asked for.
TEST(Logger, ACaughtExceptionIsLoggedWithWhatItSays) {
  static const Logger ws("ws");
  std::ostringstream out;
  install(*Filter::parse("kestrune_client::ws=warn"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  const struct {
    std::function<void()> thrower;
    Level level;
    const char* want;  // none: nothing written
  } cases[] = {
      {[] { throw std::runtime_error("disk full"); }, Level::error, "[error] ws: saving failed: disk full"},
      {[] { throw std::out_of_range("stoi"); }, Level::warn, "[warning] ws: saving failed: stoi"},
      {[] { throw 42; }, Level::error, "[error] ws: saving failed: an exception of no standard type"},
      {[] { throw std::runtime_error("quiet"); }, Level::debug, nullptr},
  };
  for (const auto& c : cases) {
    // Each case must see only its own output, or the last, which expects none, would find the
    // earlier lines.
    out.str("");
    try {
      c.thrower();
    } catch (...) {
      // No exception is passed in; it is found as the one being handled, so the call belongs
      // inside the catch block.
      log_current_exception(ws, "ws: saving failed", c.level);
    }
    if (c.want)
      EXPECT_NE(out.str().find(c.want), std::string::npos) << out.str();
    else
      EXPECT_EQ(out.str(), "");
  }
  // The sink still refers to the local stream, so the filter left behind lets nothing through to
  // it.
  install(Filter(), std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
}

}  // namespace
}  // namespace kestrune::base::log
