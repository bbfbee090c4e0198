#pragma once
// What a journey with a screen share needs besides the programs: a PipeWire
// daemon of its own, a test video source on it, and a desktop portal on the
// journey desktop's bus that grants that source (the programs look for the
// portal there). Made once per suite, after JourneyTest::SetUpTestSuite().
//
//   static void SetUpTestSuite() { JourneyTest::SetUpTestSuite(); stage_.emplace(desktop().bus_address()); }
//   void SetUp() override { if (auto why = stage_->skip_reason()) GTEST_SKIP() << *why; ASSERT_TRUE(...); }

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/native_windows.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/screencast_portal.hpp"
#include "support/temp_dir.hpp"
#include "support/video_source.hpp"

namespace kestrune::testing::journey {

class ShareStage {
 public:
  explicit ShareStage(const std::string& bus_address) {
    pipewire_.emplace();
    if (!pipewire_->ready()) return;
    source_.emplace(TestVideoSource::Options{.width = 640, .height = 360});
    const auto node = source_->wait_for_node();
    if (!node) return;
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_address);
    portal_.emplace(ScreenCastPortal::Options{.streams = {*node}});
  }
  ~ShareStage() {
    portal_.reset();
    bus_env_.reset();
    source_.reset();
    pipewire_.reset();
  }
  ShareStage(const ShareStage&) = delete;
  ShareStage& operator=(const ShareStage&) = delete;

  // Why the machine cannot run a share at all (a package missing), for a skip.
  [[nodiscard]] std::optional<std::string> skip_reason() const {
    if (auto missing = pipewire_->missing()) return *missing + " is not installed";
    return native_windows_missing();
  }
  [[nodiscard]] ScreenCastPortal& portal() { return *portal_; }
  // Checks that the stage came up, as a test's first assertions.
  void expect_ready() const {
    ASSERT_TRUE(pipewire_->ready()) << pipewire_->report();
    ASSERT_TRUE(source_ && portal_ && portal_->ok()) << "no test screen or portal";
  }

 private:
  std::optional<PipeWireDaemon> pipewire_;
  std::optional<TestVideoSource> source_;
  std::optional<ScopedEnv> bus_env_;
  std::optional<ScreenCastPortal> portal_;
};

}  // namespace kestrune::testing::journey
