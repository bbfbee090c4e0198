// Names someone else chose, on a transfer's row: the file's and the peer's
// (and a reason the other side gave) show without their control characters;
// the file name keeps its bidirectional override for its element to isolate.
#include "support/outside_names.hpp"
#include "transfers_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::transfers::TransferRow;
using components::transfers::TransferRowPropsWithOwner;

class TransferNames : public TransfersTest {};

TEST_F(TransferNames, FileAndPeerNamesShowWithoutControlCharacters) {
  std::vector<ui::Element> rows;
  for (const Status& status : {Status::of(State::Offered), Status::cancelled(kControlName)}) {
    Transfer t = row(std::to_string(rows.size()), Direction::Receive, status);
    t.file_name = kControlName;
    t.peer_name = kControlName;
    rows.push_back(ui::component(TransferRow, TransferRowPropsWithOwner{s, t, {}}));
  }
  mount_with_dialogs(ui::fragment(std::move(rows)));
  const auto names = dom_.find_all(ui::by_class("transfer-name"));
  ASSERT_EQ(names.size(), 2u);
  for (auto name : names) {
    EXPECT_EQ(dom_.text(name), kControlNameShown);
    EXPECT_EQ(dom_.attr(name, "title"), kControlNameShown);
  }
  // "… wants to send you this", "Cancelled: …": the peer's name and reason in the program's sentences.
  for (auto status : dom_.find_all(ui::by_class("transfer-status"))) {
    const std::string line = dom_.text(status);
    EXPECT_FALSE(has_control_character(line)) << line;
    EXPECT_NE(line.find("Mal[2J"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kestrune::testing
