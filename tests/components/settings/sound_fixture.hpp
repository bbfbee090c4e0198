#pragma once
// The Sound, Notifications and Keybinds tabs on a headless page: an AppState
// in a fresh configuration directory, a hand-driven clock, fake audio
// devices, a recording sound player and scripted file dialogs.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "components/settings/sound_choice_row.hpp"
#include "desktop/file_chooser.hpp"
#include "engine_control/audio.hpp"
#include "media/device.hpp"
#include "support/fake_audio.hpp"
#include "support/played_sounds.hpp"
#include "support/screen_fixture.hpp"
#include "support/scripted_dialogs.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {

// The sound file dialog as a test scripts it: what it was asked, what it picks.
// A mono 16-bit WAV of `frames` samples at `rate` Hz (a quiet tone), with a
// padding chunk of `padding` bytes before the samples.
inline void write_mono_wav(const std::filesystem::path& file, std::uint32_t frames,
                           std::uint32_t rate = 48000, std::uint32_t padding = 0) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
  };
  const std::uint32_t data = frames * 2;
  const std::uint32_t pad_chunk = padding > 0 ? 8 + padding : 0;
  out.write("RIFF", 4);
  u32(4 + 24 + pad_chunk + 8 + data);
  out.write("WAVE", 4);
  out.write("fmt ", 4);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  if (padding > 0) {
    out.write("JUNK", 4);
    u32(padding);
    for (std::uint32_t i = 0; i < padding; ++i) out.put('\0');
  }
  out.write("data", 4);
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((i % 48) < 24 ? 3000 : -3000));
}

// Header bytes of write_mono_wav with a padding chunk.
inline constexpr std::uint32_t kPaddedWavHeader = 44 + 8;

// Mounts a tab with the sound dialogs provided to it.
struct TabHostProps {
  state::AppState state;
  ui::Element (*tab)(const state::AppState&);
  ui::Signal<bool> shown;
  bool operator==(const TabHostProps&) const = default;
};

class SoundSettingsTest : public ScreenTest {
 protected:
  SoundSettingsTest() {
    host_->add("Speakers", false, true, {2, 48000});
    host_->add("Microphone", true, false, {1, 48000});
  }
  void mount_tab(ui::Element (*tab)(const state::AppState&)) {
    dom_.renderer().provide_root_context(components::settings::SoundFileDialogs{dialogs_});
    shown_ = ui::create_signal(true);
    mount(ui::component(TabHost, TabHostProps{s, tab, shown_}));
  }
  static ui::Element TabHost(const TabHostProps& p) {
    using namespace ui::html;
    return div({cls("tab-host")}, ui::when(p.shown.get(), [&] { return ui::component(p.tab, p.state); }));
  }
  // Runs the UI loop for `d` of real time (pool jobs end meanwhile), then settles.
  void idle(std::chrono::milliseconds d) {
    rt::run_ui_until([] { return false; }, d);
    settle();
  }
  void unmount_tab() {
    shown_.set(false);
    settle();
  }

  // The element whose own text is `text` (a button, a span).
  [[nodiscard]] ui::NodeId tagged(const std::string& tag, const std::string& text) const {
    return dom_.get(ui::by_tag(tag) && ui::by_text(text));
  }
  [[nodiscard]] bool has(const std::string& tag, const std::string& text) const {
    return dom_.find(ui::by_tag(tag) && ui::by_text(text)).has_value();
  }
  [[nodiscard]] ui::NodeId titled(const std::string& title) const {
    return dom_.get(ui::by_attr("title", title));
  }
  // The switch of the row whose text is `text`.
  [[nodiscard]] ui::NodeId switch_of(const std::string& text) const {
    const auto row = dom_.parent(tagged("span", text));
    return dom_.get(ui::by_tag("input"), row);
  }
  // The range input and value text of the settings row labelled `label`.
  [[nodiscard]] ui::NodeId row_of(const std::string& label) const {
    return dom_.parent(tagged("label", label));
  }

  // The state's audio engine opens its devices here.
  std::shared_ptr<FakeAudioHost> host_ = [this] {
    auto host = std::make_shared<FakeAudioHost>();
    engine_control::audio(s).system.host = host;
    return host;
  }();
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  ui::Signal<bool> shown_;
};

}  // namespace kestrune::testing
