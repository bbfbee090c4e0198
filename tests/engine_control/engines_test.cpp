// The engines' handles a state's copies share, and only they, and the set the
// program's owner attaches.
#include "engine_control/engines.hpp"

#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "state/state_fixture.hpp"

namespace kestrune::testing {
namespace {

using engine_control::transfers::ProgressUpdate;

class EnginesTest : public StateTest {};

TEST_F(EnginesTest, CopiesOfAStateShareTheRunningSessionsAndTheirQueue) {
  const AppState copy = s;
  EXPECT_EQ(&engine_control::engines(copy), &engine_control::engines(s));
  const AppState other = AppState::create(false);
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
  const auto lazily_made = &engine_control::engines(s);
  auto owned = std::make_shared<engine_control::Engines>();
  {
    const engine_control::EnginesAttached attached(s, owned);
    const AppState copy = s;
    EXPECT_EQ(&engine_control::engines(copy), owned.get());
    EXPECT_EQ(&engine_control::engines(s), owned.get()) << "the owner's set replaces one made before";
  }
  EXPECT_NE(&engine_control::engines(s), owned.get()) << "detached, the owner's set is no longer reached";
  EXPECT_NE(&engine_control::engines(s), lazily_made) << "nor the one it replaced";
}

// The engines' table and links belong to the UI thread: reaching them from
// another thread while a state has its engines stops a debug build there,
// whichever entry point it comes through.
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
      {"engine_control::EnginesAttached",
       [](const AppState& state) {
         engine_control::EnginesAttached(state, std::make_shared<engine_control::Engines>());
       }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          (void)engine_control::engines(s);
          std::thread([&] { c.reach(s); }).join();
        },
        std::string(c.entry) + " reached off its thread")
        << c.entry;
  }
}

// Once no state has engines the table belongs to nobody: the next thread
// that reaches it takes it over, and only then is the first one refused.
TEST_F(EnginesDeathTest, AnEmptyTableIsTakenOverByTheNextThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is a debug build's";
#endif
  EXPECT_DEATH(
      {
        {
          auto owned = std::make_shared<engine_control::Engines>();
          const engine_control::EnginesAttached attached(s, owned);
        }
        std::thread([&] {
          (void)engine_control::engines(s);  // made now and kept by the table: it is the worker's
          std::fprintf(stderr, "taken over\n");
        }).join();
        (void)engine_control::engines(s);
      },
      "taken over(.|\n)*engine_control::engines reached off its thread");
}

// Outside the tests, a state that no owner attached engines to has none to
// hand out: looking them up is a fault, not a fresh set for it.
TEST_F(EnginesTest, AStateNoOwnerAttachedIsAFaultOutsideTheTests) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AppState other = AppState::create(false);
  EXPECT_DEATH(
      {
        engine_control::make_engines_on_demand(false);
        (void)engine_control::engines(other);
      },
      "");
  auto owned = std::make_shared<engine_control::Engines>();
  const engine_control::EnginesAttached attached(other, owned);
  engine_control::make_engines_on_demand(false);
  EXPECT_EQ(&engine_control::engines(other), owned.get()) << "an attached state is found";
  engine_control::make_engines_on_demand(true);
}

}  // namespace
}  // namespace kestrune::testing
