// The transfer's records: a status as logs show it, and the batch entries
// read strictly.

#include "models/transfer_record.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/batch_entry.hpp"

namespace kestrune::transfer {
namespace {

// A cancellation without a reason prints None, while a given one is wrapped in Some. Quotation
// marks inside the detail come out escaped with a backslash, as the last case shows.
TEST(TransferStatus, DebugTextNamesTheVariantAndItsDetail) {
  EXPECT_EQ(debug_text(Status::of(State::Waiting)), "Waiting");
  EXPECT_EQ(debug_text(Status::cancelled()), "Cancelled(None)");
  EXPECT_EQ(debug_text(Status::cancelled("They cancelled")), R"(Cancelled(Some("They cancelled")))");
  EXPECT_EQ(debug_text(Status::failed("No \"route\"")), R"(Failed("No \"route\""))");
}

// A null value and a missing key both read as no value, and the unknown key "x" is ignored.
TEST(BatchEntries, ReadStrictlyWithOptionalSizeAndTime) {
  auto entries =
      batch::read_entries(nlohmann::json::parse(R"([{"p":"a/b.txt","s":5,"m":null},{"p":"a","x":1}])"));
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(*entries,
            (std::vector<batch::Entry>{{"a/b.txt", 5, std::nullopt}, {"a", std::nullopt, std::nullopt}}));
  // Refused in turn: no path, a negative size, a size given as text, and an object where the list
  // should be.
  for (const char* bad : {R"([{"s":5}])", R"([{"p":"a","s":-1}])", R"([{"p":"a","s":"5"}])", R"({"p":"a"})"})
    EXPECT_FALSE(batch::read_entries(nlohmann::json::parse(bad))) << bad;
}

}  // namespace
}  // namespace kestrune::transfer
