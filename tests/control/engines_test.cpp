// The engines' handles a state's copies share, and only they.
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

}  // namespace
}  // namespace kestrune::testing
