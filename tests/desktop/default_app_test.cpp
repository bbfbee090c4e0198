// Opening with the desktop's default application: a failure is said in
// words, whether xdg-open is missing or finds nothing to open the target
// with. A stand-in xdg-open on PATH plays the desktop.
#include "desktop/default_app.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace kestrune::testing {
namespace {

// Opens `target` with PATH holding only `bin`, and waits on the GLib main
// context for the failure, or for the opener to end without one.
std::optional<std::string> open_with(const std::filesystem::path& bin, const std::string& target) {
  const ScopedEnv path("PATH", bin.string());
  std::optional<std::string> failure;
  desktop::default_app::open(target, "the link", [&](std::string why) { failure = std::move(why); });
  // The stand-in ends at once; a second's worth of main-loop turns is plenty.
  for (int turn = 0; turn < 200 && !failure; ++turn) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return failure;
}

void write_opener(const std::filesystem::path& bin, int exit_code) {
  const auto script = bin / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nexit " << exit_code << "\n";
  ::chmod(script.c_str(), 0755);
}

TEST(DefaultApp, AFailedOpenIsSaidInWords) {
  struct Case {
    std::optional<int> exit_code;  // none: no xdg-open at all
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {std::nullopt, "Couldn't open the link: this desktop has no xdg-open to open it with."},
      {3, "Couldn't open the link: no application for it is set up on this desktop."},
      {4, "Couldn't open the link: the application for it didn't start."},
      {2, "Couldn't open the link: it isn't there any more."},
      {0, std::nullopt},
  };
  for (const auto& c : cases) {
    const TempDir bin;
    if (c.exit_code) write_opener(bin.path(), *c.exit_code);
    EXPECT_EQ(open_with(bin.path(), "https://example.org/"), c.failure) << c.exit_code.value_or(-1);
  }
}

}  // namespace
}  // namespace kestrune::testing
