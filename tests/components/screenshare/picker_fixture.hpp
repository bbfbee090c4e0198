#pragma once
// The share picker on a headless page: listers that answer from scripted
// lists (and can be held, to stand for a slow desktop), a hand-driven clock
// for the 2 s listings, hardware reports of several kinds, and a share
// starter that keeps what Go Live handed it instead of starting a thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/screenshare/go_live.hpp"
#include "components/screenshare/picker_tasks.hpp"
#include "components/screenshare/screen_share_popover.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/share_sources.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {

namespace picker = components::screenshare;
namespace send = ::kestrune::screenshare::send;
namespace hw = models::hw_probe;
using picker::SourceKind;

// Scripted capture listings. Every job takes the lock; `hold()` makes the
// listings wait until `release()`.
struct ScriptedListers {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<SourceKind, std::vector<screenshare::capture::CaptureSource>> sources;
  std::map<std::uint64_t, std::optional<std::string>> snapshots;  // missing id: no snapshot
  std::vector<screenshare::app_audio::AppAudioSource> apps;
  std::vector<SourceKind> listed;      // each listing pass, by kind
  std::vector<std::uint64_t> snapped;  // each snapshot asked for, by id
  bool held = false;                   // listings wait
  bool snaps_held = false;             // snapshots wait

  void hold(bool snapshots = false) {
    std::lock_guard lock(mutex);
    (snapshots ? snaps_held : held) = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
      snaps_held = false;
    }
    changed.notify_all();
  }
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  static engine_control::CaptureListers of(const std::shared_ptr<ScriptedListers>& self) {
    engine_control::CaptureListers l;
    l.list_sources = [self](SourceKind kind) {
      std::unique_lock lock(self->mutex);
      self->changed.wait(lock, [&] { return !self->held; });
      self->listed.push_back(kind);
      return self->sources[kind];
    };
    l.thumbnail = [self](std::uint64_t id, SourceKind) {
      std::unique_lock lock(self->mutex);
      self->changed.wait(lock, [&] { return !self->snaps_held; });
      self->snapped.push_back(id);
      auto found = self->snapshots.find(id);
      return found == self->snapshots.end() ? std::nullopt : found->second;
    };
    l.list_apps = [self] {
      std::lock_guard lock(self->mutex);
      return self->apps;
    };
    return l;
  }
};

inline screenshare::capture::CaptureSource screen(std::uint64_t id, std::string label) {
  return {.label = std::move(label),
          .icon = std::nullopt,
          .pid = std::nullopt,
          .id = id,
          .kind = 0,
          .flag = false};
}
inline screenshare::capture::CaptureSource window(std::uint64_t id, std::string label,
                                                  std::optional<std::uint32_t> pid = std::nullopt,
                                                  std::optional<std::string> icon = std::nullopt,
                                                  bool elevated = false) {
  return {
      .label = std::move(label), .icon = std::move(icon), .pid = pid, .id = id, .kind = 1, .flag = elevated};
}
inline screenshare::app_audio::AppAudioSource app(std::uint64_t id, std::string label, std::string key,
                                                  std::optional<std::string> icon = std::nullopt) {
  return {.label = std::move(label), .icon = std::move(icon), .key = std::move(key), .id = id};
}

// A tiny PNG's data URL, as the capture layer makes them.
inline const std::string kPng = "data:image/png;base64,iVBORw0KGgo=";

// A GPU of the probe's report; `video` sets both H.264 encode and decode.
inline hw::GpuInfo gpu(std::string name, bool video, hw::GpuKind kind = hw::GpuKind::Discrete,
                       std::optional<std::uint32_t> max_lines = std::nullopt) {
  hw::GpuInfo g;
  g.name = std::move(name);
  g.kind = kind;
  g.encode_h264 = video;
  g.decode_h264 = video;
  if (max_lines) g.max_encode = std::make_pair(*max_lines * 16 / 9, *max_lines);
  return g;
}
inline hw::HwReport report(std::vector<hw::GpuInfo> gpus, std::optional<std::size_t> encoder = std::nullopt,
                           std::optional<std::string> error = std::nullopt) {
  return {.gpus = std::move(gpus), .encoder = encoder, .decoder = std::nullopt, .error = std::move(error)};
}

// What Go Live handed to the share's thread, kept by the test.
struct StartedShares {
  std::vector<send::SendInputs> inputs;
  std::vector<bool> registered_first;  // the inbox was registered when the thread started
  bool fail = false;
};

class PickerFixture : public ScreenTest {
 protected:
  PickerFixture() {
    scripted_->sources[SourceKind::Screen] = {screen(1, "Screen 1"), screen(2, "Screen 2")};
    scripted_->sources[SourceKind::Window] = {window(10, "Editor", 4242), window(11, "Browser", 77)};
    scripted_->snapshots = {{1, kPng}, {2, kPng}, {10, kPng}, {11, std::nullopt}};
    scripted_->apps = {app(100, "Player", "player"), app(101, "Browser", "browser")};
    dom_.on_script("window.innerHeight", [](ui::PageScript& page) { page.finish(ui::Json(800)); });
  }
  ~PickerFixture() override { scripted_->release(); }

  void open(std::string channel = "v") {
    mount(ui::component(
        picker::ScreenSharePopover,
        picker::ScreenSharePopoverProps{std::move(channel), s, ui::Callback<>([n = closed_] { ++*n; })}));
  }
  // Waits until the listing's pass of `kind` has run `passes` times in all.
  void listed(std::size_t passes) {
    ASSERT_TRUE(until([&] { return scripted_->with([&] { return scripted_->listed.size() >= passes; }); }));
    // The answer reaches the page a moment after the listing returned (later still on a busy machine):
    // wait for the cards to show what the last pass listed.
    (void)settle_until(
        dom_,
        [&] {
          const auto want = scripted_->with([&] {
            std::vector<std::string> labels;
            for (const auto& source : scripted_->sources[scripted_->listed.back()])
              labels.push_back(source.label);
            return labels;
          });
          std::vector<std::string> shown;
          for (auto c : cards()) shown.push_back(dom_.attr(c, "title").value_or(""));
          return shown == want;
        },
        std::chrono::seconds(3));
  }
  // The listing's first pass, snapshots included.
  void loaded() {
    listed(1);
    ASSERT_TRUE(until([&] { return !dom_.find(ui::by_class("screenshare-thumb-loading")).has_value(); }));
  }
  void next_pass() {
    const auto before = scripted_->with([&] { return scripted_->listed.size(); });
    clock_->advance(std::chrono::seconds(2));
    listed(before + 1);
  }

  [[nodiscard]] ui::NodeId button_named(const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text));
  }
  [[nodiscard]] std::optional<ui::NodeId> find_button(const std::string& text) const {
    return dom_.find(ui::by_tag("button") && ui::by_text(text));
  }
  void tap(const std::string& text) { dom_.click(button_named(text)); }
  [[nodiscard]] bool is_active(const std::string& text) const {
    return dom_.has_class(button_named(text), "active");
  }
  [[nodiscard]] std::vector<ui::NodeId> cards() const {
    return dom_.find_all(ui::by_class("screenshare-thumb-card"));
  }
  [[nodiscard]] std::vector<std::string> hints() const {
    std::vector<std::string> out;
    for (auto node : dom_.find_all(ui::by_class("screenshare-hint"))) out.push_back(dom_.text(node));
    return out;
  }
  [[nodiscard]] bool hint_shown(const std::string& text) const {
    const auto all = hints();
    return std::ranges::find(all, text) != all.end();
  }
  [[nodiscard]] std::vector<std::string> section_labels() const {
    std::vector<std::string> out;
    for (auto node : dom_.find_all(ui::by_class("screenshare-label"))) out.push_back(dom_.text(node));
    return out;
  }
  [[nodiscard]] ui::NodeId go_button() const { return dom_.get(ui::by_class("screenshare-go-live")); }

  ScopedEnv no_gst_{"KESTRUNE_GST_ENCODE", std::nullopt};
  std::shared_ptr<ScriptedListers> scripted_ = std::make_shared<ScriptedListers>();
  std::shared_ptr<int> closed_ = std::make_shared<int>(0);
  // Go Live's thread is not started: what it was handed is kept here.
  std::shared_ptr<StartedShares> started_ = std::make_shared<StartedShares>();
  // The state's engines list the scripted sources and keep the shares.
  engine_control::Starters& starters_ = [this]() -> engine_control::Starters& {
    auto& starters = engines().starters;
    starters.capture = ScriptedListers::of(scripted_);
    starters.share = [started = started_, sessions = engine_control::audio(s).media_sessions](
                         send::SendInputs in) -> Result<void> {
      if (started->fail) return std::unexpected(Error("failed to spawn screenshare-send thread"));
      {
        std::lock_guard lock(sessions->mutex);
        started->registered_first.push_back(sessions->inboxes.contains(in.session_id));
      }
      started->inputs.push_back(std::move(in));
      return {};
    };
    return starters;
  }();
};

}  // namespace kestrune::testing
