#pragma once
// A private Wayland desktop for the KWin capture tests: a temporary
// XDG_RUNTIME_DIR with the fake KWin's socket named by WAYLAND_DISPLAY, and
// neither WAYLAND_SOCKET nor the switch KESTRUNE_KWIN_CAPTURE set.

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_kwin.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {

class KwinDesktop : public ::testing::Test {
 protected:
  // A fresh fake KWin in place of the test's earlier one.
  void start(FakeKwin::Options options) {
    kwin.reset();
    kwin = std::make_unique<FakeKwin>(std::move(options), runtime.path());
  }
  void TearDown() override {
    // Stream threads are detached: each must have let go of its connection
    // before the compositor and the environment go away.
    if (kwin) EXPECT_TRUE(kwin->wait_for_clients(0)) << kwin->clients() << " clients still connected";
  }

  TempDir runtime;
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv display_env{"WAYLAND_DISPLAY", "wayland-kwin-test"};
  ScopedEnv socket_env{"WAYLAND_SOCKET", std::nullopt};
  ScopedEnv switch_env{"KESTRUNE_KWIN_CAPTURE", std::nullopt};
  std::unique_ptr<FakeKwin> kwin;
};

}  // namespace kestrune::testing
