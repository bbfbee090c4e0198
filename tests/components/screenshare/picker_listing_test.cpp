// The picker's listing tasks and effects: a listing every 2 s that keeps the
// selection on a listed source, one snapshot per new source, one at a time,
// a new listing for every kind pressed, and the preferences kept in step.
#include "picker_fixture.hpp"

namespace kestrune::testing {
namespace {

using Kind = models::ScreenShareAudioChoice::Kind;

class PickerListing : public PickerFixture {
 protected:
  [[nodiscard]] std::vector<std::uint64_t> snapped() {
    return scripted_->with([&] { return scripted_->snapped; });
  }
  [[nodiscard]] std::vector<std::string> card_titles() const {
    std::vector<std::string> out;
    for (auto c : cards())
      out.push_back(dom_.attr(c, "title").value_or("") + (dom_.has_class(c, "active") ? "*" : ""));
    return out;
  }
};

TEST_F(PickerListing, KeepsOrMovesTheSelectionAndSnapsEachNewSourceOnce) {
  open();
  loaded();
  EXPECT_EQ(card_titles(), (std::vector<std::string>{"Screen 1*", "Screen 2"}));
  dom_.click(cards()[1]);

  // Still listed: the choice stays. A new source gets its snapshot; the old ones are not asked again.
  scripted_->with([&] {
    scripted_->sources[SourceKind::Screen] = {screen(2, "Screen 2"), screen(3, "Screen 3")};
    scripted_->snapshots[3] = kPng;
    return 0;
  });
  next_pass();
  ASSERT_TRUE(until([&] { return snapped().size() == 3; }));
  settle();
  EXPECT_EQ(card_titles(), (std::vector<std::string>{"Screen 2*", "Screen 3"}));
  EXPECT_EQ(snapped(), (std::vector<std::uint64_t>{1, 2, 3}));

  // Gone: the first listed one is chosen. Back again: it keeps its snapshot.
  scripted_->with([&] {
    scripted_->sources[SourceKind::Screen] = {screen(3, "Screen 3"), screen(1, "Screen 1")};
    return 0;
  });
  next_pass();
  EXPECT_EQ(card_titles(), (std::vector<std::string>{"Screen 3*", "Screen 1"}));
  EXPECT_FALSE(shows("screenshare-thumb-loading"));
  EXPECT_EQ(snapped(), (std::vector<std::uint64_t>{1, 2, 3}));

  // Nothing listed: nothing is chosen, and the desktop's dialog will choose.
  scripted_->with([&] {
    scripted_->sources[SourceKind::Screen] = {};
    return 0;
  });
  next_pass();
  EXPECT_TRUE(cards().empty());
  EXPECT_TRUE(hint_shown("You'll pick the exact screen in the system dialog after Go Live."));
}

TEST_F(PickerListing, ACardLoadsUntilItsSnapshotIsEntered) {
  scripted_->hold(true);
  scripted_->sources[SourceKind::Screen] = {screen(1, "Screen 1")};
  open();
  listed(1);
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_TRUE(dom_.find(ui::by_class("screenshare-thumb-loading"), cards()[0]).has_value());
  scripted_->release();
  ASSERT_TRUE(until([&] { return !shows("screenshare-thumb-loading"); }));
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_tag("img"), cards()[0]), "src"), kPng);
}

TEST_F(PickerListing, PressingAKindCancelsTheRunningListing) {
  scripted_->hold();
  open();
  settle();
  tap("Application");
  scripted_->release();
  ASSERT_TRUE(until([&] { return cards().size() == 2 && !shows("screenshare-thumb-loading"); }));
  EXPECT_EQ(card_titles(), (std::vector<std::string>{"Editor*", "Browser"}));
  // The screens' listing answered too, to no one: none of them was snapped.
  EXPECT_EQ(snapped(), (std::vector<std::uint64_t>{10, 11}));

  // Pressing the same kind again lists again at once.
  const auto before = scripted_->with([&] { return scripted_->listed.size(); });
  tap("Application");
  listed(before + 1);
}

TEST_F(PickerListing, ListingsThatFailGiveNothingAndTheTaskGoesOn) {
  auto failing = ScriptedListers::of(scripted_);
  auto calls = std::make_shared<std::atomic<int>>(0);
  failing.list_sources = [calls, inner = failing.list_sources](SourceKind kind) {
    if (calls->fetch_add(1) == 0) throw std::runtime_error("compositor went away");
    return inner(kind);
  };
  failing.thumbnail = [](std::uint64_t, SourceKind) -> std::optional<std::string> {
    throw std::runtime_error("no frame");
  };
  starters_.capture = failing;
  open();
  ASSERT_TRUE(until([&] { return calls->load() == 1; }));
  settle();
  EXPECT_TRUE(cards().empty());
  // The failure comes back from the blocking pool: the loop may not be asleep
  // yet, so the clock moves on in small steps until the next pass has shown.
  ASSERT_TRUE(until([&] {
    clock_->advance(std::chrono::milliseconds(250));
    return cards().size() == 2 && !shows("screenshare-thumb-loading");
  }));
  // A failed snapshot shows the source's icon.
  EXPECT_TRUE(dom_.find(ui::by_class("large"), cards()[0]).has_value());
}

TEST_F(PickerListing, ApplicationsAreListedAgainEveryTwoSeconds) {
  open();
  loaded();
  tap("Specific");
  ASSERT_TRUE(until([&] { return dom_.find_all(ui::by_class("screenshare-source")).size() == 2; }));
  scripted_->with([&] {
    scripted_->apps.push_back(app(102, "Radio", "radio"));
    return 0;
  });
  clock_->advance(std::chrono::seconds(2));
  ASSERT_TRUE(until([&] { return dom_.find_all(ui::by_class("screenshare-source")).size() == 3; }));
}

TEST_F(PickerListing, TheAudioChoiceIsCopiedIntoThePreference) {
  open();
  loaded();
  tap("Desktop");
  EXPECT_EQ(s->prefs.screenshare_audio.peek().kind, Kind::AllExceptSelf);
  tap("Specific");
  EXPECT_EQ(s->prefs.screenshare_audio.peek().kind, Kind::AllExceptSelf) << "Specific alone picks nothing";
  ASSERT_TRUE(until([&] { return shows("screenshare-source-list"); }));
  dom_.click(dom_.get(ui::by_class("screenshare-source"), dom_.get(ui::by_class("screenshare-source-list"))));
  EXPECT_EQ(s->prefs.screenshare_audio.peek(), (models::ScreenShareAudioChoice{Kind::App, "player"}));
}

}  // namespace
}  // namespace kestrune::testing
