/*
 * Checks that TransferState::create takes its rows from transfers.json and leaves the rest at
 * their defaults, and that copies of a state share their values. The fixture sets
 * KESTRUNE_CONFIG_DIR before create runs, because create loads the file.
 */
#include "state/transfers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace kestrune::state::transfers {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class TransferStateTest : public ::testing::Test {
 protected:
  TempDir root_;
  ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (root_ / "cfg").string()};
  ui::Runtime runtime_;
};

TEST_F(TransferStateTest, StartsFromTheHistoryWithEverythingElseEmpty) {
  std::filesystem::create_directories(root_ / "cfg");
  // Stored as active, so the check below also shows that create applies the loading rule that
  // turns running rows into interrupted ones.
  std::ofstream(root_ / "cfg/transfers.json")
      << R"([{"id":"a","direction":"receive","server":"s","peer_id":"p","peer_name":"P","file_name":"f",)"
         R"("size":3,"status":{"state":"active"},"bytes":1,"started":7}])";
  const TransferState state = TransferState::create();
  ASSERT_EQ(state.rows.peek().size(), 1u);
  EXPECT_EQ(state.rows.peek()[0].status, Status::of(State::Interrupted));
  EXPECT_FALSE(state.panel_open.peek());
  EXPECT_FALSE(state.popover_hidden.peek());
  EXPECT_EQ(state.pending_send.peek(), std::nullopt);
  EXPECT_EQ(state.prefs.peek(), TransferPrefs{});
}

TEST_F(TransferStateTest, CopiesShareTheValues) {
  const TransferState state = TransferState::create();
  const TransferState copy = state;
  EXPECT_EQ(copy, state);
  // Both states hold the same values, so equality must go by shared storage, not by contents.
  EXPECT_NE(TransferState::create(), state);
  copy.panel_open.set(true);
  EXPECT_TRUE(state.panel_open.peek());
}

}  // namespace
}  // namespace kestrune::state::transfers
