// The engines' handles a state's copies share, and only they, and the set the
// program's owner attaches.
#include "control/engines.hpp"

#include <variant>

#include "state/state_fixture.hpp"

namespace kestrune::testing {
namespace {

using control::transfers::ProgressUpdate;

class EnginesTest : public StateTest {};

TEST_F(EnginesTest, CopiesOfAStateShareTheRunningSessionsAndTheirQueue) {
  const AppState copy = s;
  EXPECT_EQ(&control::engines(copy), &control::engines(s));
  const AppState other = AppState::new_(false);
  EXPECT_NE(&control::engines(other), &control::engines(s));
  EXPECT_TRUE(control::engines(s).transfers.sessions().by_id.empty());

  ASSERT_TRUE(control::engines(copy).transfers.updates().send(ProgressUpdate{"a", 5, 1.5}));
  auto receiver = control::engines(s).transfers.take_update_receiver();
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(control::engines(copy).transfers.take_update_receiver()) << "the drain takes it once";
  EXPECT_TRUE(control::engines(other).transfers.take_update_receiver()) << "another state has its own";
  auto update = receiver->try_recv();
  ASSERT_TRUE(update);
  EXPECT_EQ(std::get<ProgressUpdate>(*update).bytes, 5u);
}

TEST_F(EnginesTest, TheOwnersSetIsTheStatesWhileAttached) {
  const auto lazily_made = &control::engines(s);
  auto owned = std::make_shared<control::Engines>();
  {
    const control::EnginesAttached attached(s, owned);
    const AppState copy = s;
    EXPECT_EQ(&control::engines(copy), owned.get());
    EXPECT_EQ(&control::engines(s), owned.get()) << "the owner's set replaces one made before";
  }
  EXPECT_NE(&control::engines(s), owned.get()) << "detached, the owner's set is no longer reached";
  EXPECT_NE(&control::engines(s), lazily_made) << "nor the one it replaced";
}

// Outside the tests, a state that no owner attached engines to has none to
// hand out: looking them up is a fault, not a fresh set for it.
TEST_F(EnginesTest, AStateNoOwnerAttachedIsAFaultOutsideTheTests) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AppState other = AppState::new_(false);
  EXPECT_DEATH(
      {
        control::make_engines_on_demand(false);
        (void)control::engines(other);
      },
      "");
  auto owned = std::make_shared<control::Engines>();
  const control::EnginesAttached attached(other, owned);
  control::make_engines_on_demand(false);
  EXPECT_EQ(&control::engines(other), owned.get()) << "an attached state is found";
  control::make_engines_on_demand(true);
}

}  // namespace
}  // namespace kestrune::testing
