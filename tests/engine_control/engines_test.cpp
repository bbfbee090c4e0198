// The engines' handles a state's copies share, and only they, and the set the
// program's owner attaches.
#include "engine_control/engines.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "state/state_fixture.hpp"
#include "support/own_engines.hpp"

namespace kestrune::testing {
namespace {

using engine_control::transfers::ProgressUpdate;

class EnginesTest : public StateTest {};

TEST_F(EnginesTest, CopiesOfAStateShareTheRunningSessionsAndTheirQueue) {
  const AppState copy = s;
  EXPECT_EQ(&engine_control::engines(copy), &engine_control::engines(s));
  const AppState other = AppState::create(false);
  const auto others = own_engines(other);
  EXPECT_NE(&engine_control::engines(other), &engine_control::engines(s));
  EXPECT_TRUE(engine_control::engines(s).transfers.sessions().by_id.empty());

  ASSERT_TRUE(engine_control::engines(copy).transfers.updates().send(ProgressUpdate{"a", 5, 1.5}));
  auto receiver = engine_control::engines(s).transfers.take_update_receiver();
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(engine_control::engines(copy).transfers.take_update_receiver()) << "the drain takes it once";
  EXPECT_TRUE(engine_control::engines(other).transfers.take_update_receiver()) << "another state has its own";
  auto update = receiver->try_recv();
  ASSERT_TRUE(update);
  EXPECT_EQ(std::get<ProgressUpdate>(*update).bytes, 5u);
}

TEST_F(EnginesTest, TheOwnersSetIsTheStatesWhileAttached) {
  const AppState other = AppState::create(false);
  auto owned = std::make_shared<engine_control::Engines>();
  {
    const engine_control::EnginesAttached attached(other, owned);
    const AppState copy = other;
    EXPECT_EQ(&engine_control::engines(copy), owned.get());
    EXPECT_EQ(&engine_control::engines(other), owned.get());
    EXPECT_NE(&engine_control::engines(s), owned.get()) << "the fixture's state keeps its own";
  }
  EXPECT_EQ(other->engines, nullptr) << "detached, the state has none";
  EXPECT_EQ(owned.use_count(), 1) << "and no longer keeps the owner's set";
}

// A state's engines belong to the thread that attached them: reaching them
// from another thread stops a debug build there, whichever entry point it
// comes through.
using EnginesDeathTest = EnginesTest;

TEST_F(EnginesDeathTest, ReachedFromAnotherThreadStops) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is a debug build's";
#endif
  struct Case {
    const char* entry;
    std::function<void(const AppState&)> reach;
  };
  const Case cases[] = {
      {"engine_control::engines", [](const AppState& state) { (void)engine_control::engines(state); }},
      {"engine_control::EnginesAttached", [](const AppState& state) { (void)own_engines(state); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(std::thread([&] { c.reach(s); }).join(), std::string(c.entry) + " reached off its thread")
        << c.entry;
  }
}

// Another state's engines, attached on a worker thread, are that thread's:
// the worker reaches them, and the thread of the fixture's state is refused.
TEST_F(EnginesDeathTest, EachStatesEnginesAreTheirAttachingThreads) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is a debug build's";
#endif
  const AppState other = AppState::create(false);
  EXPECT_DEATH(
      {
        std::optional<engine_control::EnginesAttached> attached;
        std::thread([&] {
          attached.emplace(other, std::make_shared<engine_control::Engines>());
          (void)engine_control::engines(other);
          std::fprintf(stderr, "reached on the worker\n");
        }).join();
        (void)engine_control::engines(s);
        (void)engine_control::engines(other);
      },
      "reached on the worker(.|\n)*engine_control::engines reached off its thread");
}

// A state that no owner attached engines to has none to hand out: looking
// them up is a fault, not a fresh set for it.
TEST_F(EnginesTest, AStateNoOwnerAttachedIsAFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AppState other = AppState::create(false);
  EXPECT_DEATH((void)engine_control::engines(other), "");
  const auto attached = own_engines(other);
  EXPECT_EQ(&engine_control::engines(other), &attached.engines()) << "an attached state is found";
}

}  // namespace
}  // namespace kestrune::testing
