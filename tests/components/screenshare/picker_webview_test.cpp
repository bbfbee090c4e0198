// The share picker in the real window against the seeded test server: in
// Lounge, the card's Go Live opens "Stream Settings" over the chat with
// scripted screens and windows (their snapshots made by the capture layer's
// own PNG writer), Application lists the windows, the bitrate list floats
// above the panel, and Start Listen Party hands the share to its thread and
// closes the panel while the card turns to the running party. Screenshots land in the
// build tree (share_picker.png, share_picker_select.png).
#include <iostream>

#include "components/screenshare/go_live.hpp"
#include "components/screenshare/picker_tasks.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/share_sources.hpp"
#include "screenshare/capture_linux.hpp"
#include "support/fake_audio.hpp"
#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
namespace picker = components::screenshare;
namespace capture = screenshare::capture;
namespace send = screenshare::send;
using namespace std::chrono_literals;

// A 640 x 360 picture: a diagonal gradient of the two colours and a bar.
std::string snapshot(std::array<std::uint8_t, 3> from, std::array<std::uint8_t, 3> to) {
  // Four bytes per pixel, row by row without padding: 640 * 360 * 4 = 921600 bytes.
  capture::Frame::Rgba frame{640, 360, std::vector<std::uint8_t>(640 * 360 * 4)};
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      // t runs from 0 at the top left to 998 / 1000 at the bottom right. At x = 300, y = 200 it is
      // 0.5, so a channel going from 30 to 120 becomes 75. The difference is computed as int, so a
      // channel may also fall.
      const double t = (x + y) / double(frame.width + frame.height);
      auto* px = &frame.data[(y * frame.width + x) * 4];
      for (int c = 0; c < 3; ++c) px[c] = std::uint8_t(from[c] + t * (to[c] - from[c]));
      // The bar is drawn over the gradient. Its bounds are exclusive: columns 41 to 399 and rows
      // 41 to 69.
      if (y > 40 && y < 70 && x > 40 && x < 400) px[0] = px[1] = px[2] = 235;
      px[3] = 255;
    }
  }
  return capture::platform::thumbnail_data_url(frame).value();
}

// Replaces what the app reaches outside itself: audio devices, the capture listings and the start
// of a share. The rest runs as in the real window, so the test can drive the page and then look at
// what was handed over in shares.
class PickerWebview : public SeededAppTest {
 protected:
  // The members below have default initializers, which run before this body, so host, mic and
  // speakers already exist here.
  PickerWebview() {
    mic->run_in_real_time();
    speakers->run_in_real_time();
    host->set_default_input(mic);
    host->set_default_output(speakers);
    // The shared pointers are copied into the closure instead of capturing this, so the app's
    // hooks share ownership of the fakes, and what they record is visible to the test.
    outside_fakes_ = [host = host, shares = shares](app::Outside& outside) {
      outside.audio.host = host;
      outside.starters->capture = listers();
      // Records the inputs and reports success at once, so the app goes on as if the share had
      // started. Keeping the inputs also keeps the event channel through which the test later ends
      // the party.
      outside.starters->share = [shares](send::SendInputs in) -> Result<void> {
        shares->push_back(std::move(in));
        return {};
      };
    };
  }
  static engine_control::CaptureListers listers() {
    // The keys are the ids of the sources listed below. Window 12 has no entry, so its lookup
    // gives nullopt and its card has no image: three cards, two images.
    auto snaps = std::make_shared<std::map<std::uint64_t, std::string>>(std::map<std::uint64_t, std::string>{
        {1, snapshot({30, 60, 160}, {120, 200, 255})},
        {2, snapshot({20, 120, 90}, {200, 230, 120})},
        {10, snapshot({90, 30, 120}, {240, 120, 160})},
        {11, snapshot({160, 90, 20}, {250, 210, 120})},
    });
    engine_control::CaptureListers l;
    // Screens carry kind 0 and windows kind 1. Editor comes first and has a process id, so it
    // becomes the selected window and brings the App audio button with it.
    l.list_sources = [](capture::SourceKind kind) {
      if (kind == capture::SourceKind::Screen)
        return std::vector<capture::CaptureSource>{{.label = "HDMI-A-1", .id = 1, .kind = 0},
                                                   {.label = "eDP-1", .id = 2, .kind = 0}};
      return std::vector<capture::CaptureSource>{
          {.label = "Editor — main.cpp", .pid = 4242, .id = 10, .kind = 1},
          {.label = "Browser — Kestrune docs", .pid = 77, .id = 11, .kind = 1},
          {.label = "Terminal", .id = 12, .kind = 1},
      };
    };
    // The kind is ignored and only the id is looked up, so ids must differ across screens and
    // windows.
    l.thumbnail = [snaps](std::uint64_t id, capture::SourceKind) -> std::optional<std::string> {
      auto found = snaps->find(id);
      if (found == snaps->end()) return std::nullopt;
      return found->second;
    };
    l.list_apps = [] {
      return std::vector<screenshare::app_audio::AppAudioSource>{
          {.label = "Music Player", .key = "player", .id = 100},
          {.label = "Browser", .key = "browser", .id = 101}};
    };
    return l;
  }

  // Must stay declared before mic and speakers, whose initializers call host->add(); members are
  // initialized in the order of declaration.
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeAudioDevice> mic = host->add("Mic", true, false, {1, 48000});
  std::shared_ptr<FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
  // The share's thread is not started: its events are sent from here.
  std::shared_ptr<std::vector<send::SendInputs>> shares = std::make_shared<std::vector<send::SendInputs>>();
};

// One continuous walk in which each step needs the page state left by the last. ASSERT guards the
// steps and EXPECT the details, so a wrong detail does not hide the later ones.
TEST_F(PickerWebview, PicksAWindowAndGoesLive) {
  // Search and click are one script, and it returns true as soon as the row was found. That ends
  // the polling, so the row is clicked once.
  auto clicked = page_until(
      "const row = [...document.querySelectorAll('.channel-panel .channel-btn')]"
      ".find(b => b.textContent.includes('Lounge')); row?.click(); return !!row;",
      [](const ui::Json& v) { return v.get<bool>(); });
  ASSERT_TRUE(clicked && clicked->get<bool>()) << "no Lounge in the channel list";
  // Waits longer than the other steps, because the card's button only appears once the call has
  // been entered.
  auto go = page_until(
      "const b = [...document.querySelectorAll('.voice-card-btn')].find(b => b.textContent === 'Go Live');"
      " b?.click(); return !!b;",
      [](const ui::Json& v) { return v.get<bool>(); }, 60s);
  ASSERT_TRUE(go && go->get<bool>()) << "no Go Live on the voice card";

  // Counts images, not cards, so it goes on only when the snapshots of both screens have arrived.
  auto shown = page_until(
      "const p = document.querySelector('.screenshare-panel'); if (!p) return null;"
      " return {cards: p.querySelectorAll('.screenshare-thumb-card img').length};",
      [](const ui::Json& v) { return v.is_object() && v["cards"] == 2; }, 30s);
  ASSERT_TRUE(shown && shown->is_object()) << "the picker did not open";
  ASSERT_TRUE(
      page("[...document.querySelectorAll('.screenshare-opt')].find(b => b.textContent === "
           "'Application').click(); return true;"));
  // Everything is measured in a single script, so the sizes and the selection belong to the same
  // moment. The hit test takes the point in the middle of the panel, 20 pixels below its top edge,
  // and asks whether the topmost element there belongs to the panel.
  auto windows = page_until(
      "const p = document.querySelector('.screenshare-panel'); const r = p.getBoundingClientRect();"
      " const go = p.querySelector('.screenshare-go-live').getBoundingClientRect();"
      " return {cards: p.querySelectorAll('.screenshare-thumb-card').length,"
      " images: p.querySelectorAll('.screenshare-thumb img').length,"
      " active: p.querySelector('.screenshare-thumb-card.active')?.title ?? '',"
      " audio: [...p.querySelectorAll('.screenshare-opt.active')].map(b => b.textContent),"
      " width: r.width, top: r.top, bottom: r.bottom, go_bottom: go.bottom,"
      " on_top: document.elementFromPoint(r.left + r.width / 2, r.top + 20)?.closest('.screenshare-panel') "
      "!= null,"
      " inner: window.innerHeight};",
      [](const ui::Json& v) { return v.is_object() && v["cards"] == 3 && v["images"] == 2; }, 30s);
  ASSERT_TRUE(windows && windows->is_object());
  const auto& w = *windows;
  std::cout << "picker: " << w.dump() << "\n";
  EXPECT_EQ(w["active"], "Editor — main.cpp");
  EXPECT_NEAR(w["width"].get<double>(), 640, 0.5);
  EXPECT_GE(w["top"].get<double>(), 32) << "below the title bar";
  EXPECT_LE(w["go_bottom"].get<double>(), w["inner"].get<double>()) << "Go Live is on screen";
  EXPECT_TRUE(w["on_top"].get<bool>()) << "something covers the panel: " << w.dump();
  // The list holds every active option button in the panel, source and quality included, so App is
  // searched for and not compared with the whole.
  EXPECT_NE(std::ranges::find(w["audio"], "App"), w["audio"].end()) << w.dump();

  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "share_picker.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // The bitrate list floats over everything, inside the window.
  ASSERT_TRUE(page("document.querySelector('.screenshare-select-trigger').click(); return true;"));
  // Only a list with the class "floating" counts. Its hit point lies 10 pixels inside the top left
  // corner, which shows that neither the panel nor the title bar covers it.
  auto list = page_until(
      "const l = document.querySelector('.screenshare-select-list.floating'); if (!l) return null;"
      " const r = l.getBoundingClientRect();"
      " return {options: l.children.length, top: r.top, bottom: r.bottom, inner: window.innerHeight,"
      " on_top: document.elementFromPoint(r.left + 10, r.top + 10)?.closest('.screenshare-select-list') != "
      "null};",
      [](const ui::Json& v) { return v.is_object(); }, 20s);
  ASSERT_TRUE(list && list->is_object()) << "the bitrate list did not open";
  EXPECT_EQ((*list)["options"], 8);
  EXPECT_TRUE((*list)["on_top"].get<bool>()) << list->dump();
  EXPECT_GE((*list)["top"].get<double>(), 32);
  EXPECT_LE((*list)["bottom"].get<double>(), (*list)["inner"].get<double>());
  ASSERT_TRUE(screenshot(fs::path(KESTRUNE_SHOT_DIR) / "share_picker_select.png"));
  // Picks a value other than the default, so the 8000 checked in the share's config can only have
  // come from this click.
  ASSERT_TRUE(
      page("[...document.querySelectorAll('.screenshare-select-list .screenshare-source')]"
           ".find(b => b.textContent === '8.0 Mbps').click(); return true;"));

  // This machine's GPU codes no video (the line says so), so the share that
  // starts is a listen party; its thread is the test's.
  ASSERT_TRUE(
      page("[...document.querySelectorAll('.screenshare-opt')].find(b => b.textContent === "
           "'Audio Only').click(); return true;"));
  auto party = page_until(
      "const b = document.querySelector('.screenshare-go-live'); return {text: b.textContent, off: "
      "b.disabled};",
      [](const ui::Json& v) { return v["text"] == "Start Listen Party"; }, 20s);
  ASSERT_TRUE(party && (*party)["text"] == "Start Listen Party") << (party ? party->dump() : "");
  // A listen party needs no video encoder, so the button must be enabled whatever the GPU can do.
  EXPECT_FALSE((*party)["off"].get<bool>());
  ASSERT_TRUE(page("document.querySelector('.screenshare-go-live').click(); return true;"));
  // Reads the panel and the card's buttons together, so the buttons checked below are those at the
  // moment the panel was first seen gone.
  auto live = page_until(
      "return {panel: !!document.querySelector('.screenshare-panel'),"
      " buttons: [...document.querySelectorAll('.voice-card-btn')].map(b => b.textContent)};",
      [](const ui::Json& v) { return !v["panel"].get<bool>(); }, 20s);
  ASSERT_TRUE(live && !(*live)["panel"].get<bool>()) << "the picker stayed open";
  // One click must start exactly one share. This is an ASSERT because the first element is used
  // next.
  ASSERT_EQ(shares->size(), 1u);
  const auto& config = (*shares)[0].config;
  EXPECT_TRUE(config.is_listen_party());
  // The quality settings travel with the config even though a listen party sends no video.
  EXPECT_EQ(config.settings.bitrate_kbps, 8000u);
  // No event has been sent by the share so far: the card shows the running party from the
  // successful start alone.
  EXPECT_NE(std::ranges::find((*live)["buttons"], "End Party"), (*live)["buttons"].end()) << live->dump();

  // The party ends: the card offers Go Live again.
  (*shares)[0].events.send(send::send_event::Ended{});
  // With no real thread behind the share, the Ended event sent above is what brings Go Live back.
  auto ended = page_until(
      "return [...document.querySelectorAll('.voice-card-btn')].some(b => b.textContent === 'Go Live');",
      [](const ui::Json& v) { return v.get<bool>(); }, 20s);
  EXPECT_TRUE(ended && ended->get<bool>());

  // The call ends before the window does, as a person leaves it.
  ASSERT_TRUE(page(
      "document.querySelector('.voice-status-actions button[title=\"Disconnect\"]').click(); return true;"));
  // The card's disappearance is the sign that the call was left, so the test does not finish while
  // still in it.
  auto left = page_until(
      "return !document.querySelector('.voice-status-card');",
      [](const ui::Json& v) { return v.get<bool>(); }, 20s);
  EXPECT_TRUE(left && left->get<bool>());
}

}  // namespace
}  // namespace kestrune::testing
