// The Sound tab's device lists: names by bytes without repeats, each
// direction from its own enumeration, nothing for a failed one, and of
// listings that overlap only the newest is stored.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "components/settings/device_lists.hpp"
#include "components/settings/sound_tab.hpp"
#include "engine_control/audio_devices.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using engine_control::DeviceLists;
using engine_control::list_audio_devices;
using Names = std::vector<std::string>;

// A host whose listings wait until the test lets each one go, in any order.
class GatedHost final : public media::Host {
 public:
  explicit GatedHost(std::shared_ptr<FakeAudioHost> inner) : inner_(std::move(inner)) {}
  // Each call takes the next number and blocks until that number is released. The wait gives up
  // the mutex, so the test can go on calling answer() and release(). Released numbers stay in the
  // set, so a release that comes before the call is not lost. There is no timeout: a test must
  // release every listing it starts.
  Result<std::vector<std::shared_ptr<media::Device>>> devices() override {
    std::unique_lock lock(mutex_);
    const int mine = started_++;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_.contains(mine); });
    return names_for(mine);
  }
  std::shared_ptr<media::Device> default_input() override { return nullptr; }
  std::shared_ptr<media::Device> default_output() override { return nullptr; }

  // Listing n (two enumerations each) answers with `devices`.
  void answer(int listing, std::vector<std::shared_ptr<media::Device>> devices) {
    std::lock_guard lock(mutex_);
    answers_[listing] = std::move(devices);
  }
  // Lets both enumerations of a listing go: listing 1 releases numbers 2 and 3. All waiters are
  // woken because they share one condition variable but wait for different things.
  void release(int listing) {
    std::lock_guard lock(mutex_);
    released_.insert(2 * listing);
    released_.insert(2 * listing + 1);
    changed_.notify_all();
  }
  // Counts enumerations begun, not finished. Gives false after ten seconds, so a listing that
  // never starts fails the test instead of hanging it.
  bool wait_started(int enumerations) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= enumerations; });
  }

 private:
  // Numbers 0 and 1 belong to listing 0, 2 and 3 to listing 1. This holds only while listings run
  // one after the other, as interleaved ones would mix their numbers. Runs with the mutex held; a
  // listing without an answer yields an empty list.
  std::vector<std::shared_ptr<media::Device>> names_for(int enumeration) { return answers_[enumeration / 2]; }
  std::shared_ptr<FakeAudioHost> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::set<int> released_;
  std::map<int, std::vector<std::shared_ptr<media::Device>>> answers_;
};

class DeviceListsTest : public SoundSettingsTest {
 protected:
  std::shared_ptr<FakeAudioDevice> device(std::string name, bool in, bool out) {
    return std::make_shared<FakeAudioDevice>(std::move(name), in, out, media::StreamConfig{1, 48000});
  }
  // The search is limited to the group around the "Devices" heading, so an equal label elsewhere
  // on the tab is not picked up. The result includes the "System Default" entry.
  [[nodiscard]] Names options(const std::string& label) const {
    const auto group = dom_.parent(dom_.parent(dom_.get(ui::by_tag("h3") && ui::by_text("Devices"))));
    const auto row = dom_.parent(dom_.get(ui::by_tag("label") && ui::by_text(label), group));
    Names out;
    for (auto o : dom_.find_all(ui::by_tag("option"), row)) out.push_back(dom_.text(o));
    return out;
  }
};

TEST_F(DeviceListsTest, NamesSortByBytesWithoutRepeatsInEachDirection) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add("b", true, false, {1, 48000});
  host->add("B", true, true, {1, 48000});
  host->add("a", true, false, {1, 48000});
  host->add("a", true, false, {1, 48000});  // two devices of one name: one entry
  host->add("Zed out", false, true, {2, 48000});
  // "B" (0x42) sorts before "a" (0x61), which an order that ignores case would not give. "B" works
  // in both directions and so appears in both lists.
  EXPECT_EQ(list_audio_devices(*host), (DeviceLists{Names{"B", "a", "b"}, Names{"B", "Zed out"}}));
}

TEST_F(DeviceListsTest, AFailedEnumerationOffersOnlyTheSystemDefault) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add("Mic", true, false, {1, 48000});
  host->fail_listing(true);
  EXPECT_EQ(list_audio_devices(*host), DeviceLists{});
  engine_control::audio(s).system.host = host;
  mount_tab(components::settings::SoundTab);
  // The expected options are also those shown before any listing ends, so there is no change to
  // wait for. The pause gives a wrong result time to appear.
  idle(std::chrono::seconds(1));
  EXPECT_EQ(options("Input"), Names{"System Default"});
  EXPECT_EQ(options("Output"), Names{"System Default"});
}

TEST_F(DeviceListsTest, TheSavedDeviceShowsUntilTheListArrives) {
  auto gated = std::make_shared<GatedHost>(host_);
  engine_control::audio(s).system.host = gated;
  gated->answer(0, {device("USB Mic", true, false), device("Headset", true, true)});
  s->voice.audio_settings.update([](models::AudioSettings& a) { a.input_device = "Headset"; });
  mount_tab(components::settings::SoundTab);
  // The listing is still held, so "Headset" can only come from the saved settings.
  EXPECT_EQ(options("Input"), (Names{"System Default", "Headset"}));
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_tag("option") && ui::by_text("Headset")), "selected"));
  gated->release(0);
  // Three entries, not four: the saved device is now in the list and must not appear twice.
  ASSERT_TRUE(until([&] { return options("Input").size() == 3; }));
  EXPECT_EQ(options("Input"), (Names{"System Default", "Headset", "USB Mic"}));
  EXPECT_EQ(options("Output"), (Names{"System Default", "Headset"}));
}

TEST_F(DeviceListsTest, OfOverlappingListingsTheNewestIsKept) {
  auto gated = std::make_shared<GatedHost>(host_);
  engine_control::audio(s).system.host = gated;
  gated->answer(0, {device("First", true, false)});
  gated->answer(1, {device("Second", true, false)});
  mount_tab(components::settings::SoundTab);
  // The listing begun by the mount must take number 0 before the click asks for another, or the
  // answers would go to the wrong listings.
  ASSERT_TRUE(gated->wait_started(1));
  dom_.click(dom_.get(ui::by_attr("title", "Refresh device list")));
  // The first listing ends while the second still runs: its result is old news.
  gated->release(0);
  ASSERT_TRUE(gated->wait_started(3));  // the pool has gone on to the second listing
  // The first listing has ended, but its result may still be on its way to the page. The pause
  // lets it arrive, so the check below can show that it was dropped.
  idle(std::chrono::milliseconds(200));
  EXPECT_EQ(options("Input"), Names{"System Default"});
  gated->release(1);
  ASSERT_TRUE(until([&] { return options("Input").size() == 2; }));
  EXPECT_EQ(options("Input"), (Names{"System Default", "Second"}));
}

TEST_F(DeviceListsTest, LeavingTheTabBeforeTheListingEndsWritesNothing) {
  auto gated = std::make_shared<GatedHost>(host_);
  engine_control::audio(s).system.host = gated;
  gated->answer(0, {device("Gone", true, false)});
  gated->answer(1, {device("Back", true, false)});
  mount_tab(components::settings::SoundTab);
  ASSERT_TRUE(gated->wait_started(1));
  // The tab goes away while its listing is blocked, so the result comes back with no page to
  // receive it.
  unmount_tab();
  gated->release(0);
  idle(std::chrono::milliseconds(300));
  shown_.set(true);
  settle();
  gated->release(1);
  ASSERT_TRUE(until([&] { return options("Input").size() == 2; }));
  // "Gone" alone would also make two options, so the count waited for above is not enough and the
  // names are compared.
  EXPECT_EQ(options("Input"), (Names{"System Default", "Back"}));
}

}  // namespace
}  // namespace kestrune::testing
