// Dropped files larger than one read of the page: they arrive whole and
// unchanged, and a file whose bytes no longer match the size the drop
// announced is told as changed instead of being sent.
#include <fmt/format.h>

#include <random>

#include "chat_fixture.hpp"
#include "support/random_bytes.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;
using ui::EventKind;

// Sending a dropped file takes two POSTs, the upload and then the message, so both routes are
// answered before the pane is mounted.
class ChatDropTest : public ChatTest {
 protected:
  void SetUp() override {
    server_.route("POST", "/api/v1/channels/c1/attachments", Reply::json(R"({"path":"p","name":"stored"})"));
    server_.route("POST", "/api/v1/channels/c1/messages",
                  Reply::json(kestrune::json::to_string(msg("n", "me", "")), 201));
    sign_in();
    mount();
  }
  // announced and bytes are separate so that they can disagree. The bytes are registered under a
  // fresh token, 1 for the first drop, before the event that names it fires.
  void drop(const std::string& name, std::uint64_t announced, std::string bytes) {
    dom_.set_dropped_file(++token_, std::move(bytes));
    dom_.fire(dom_.get(by_class("chat-input-bar")), EventKind::drop,
              {.files = {{name, "", announced, token_}}});
  }
  [[nodiscard]] std::vector<Request> uploads() const {
    std::vector<Request> out;
    for (const auto& r : sent("POST"))
      if (r.path == "/api/v1/channels/c1/attachments") out.push_back(r);
    return out;
  }
  std::uint64_t token_ = 0;
};

TEST_F(ChatDropTest, AFileOfManySlicesArrivesWhole) {
  // 2,097,152 + 4,321 = 2,101,473 bytes: an odd length, so no even slice size divides it and the
  // last slice is a short one.
  const std::string bytes = testing::random_bytes((2u << 20) + 4321, 5);
  drop("big.bin", bytes.size(), bytes);
  ASSERT_TRUE(until([&] { return uploads().size() == 1 && sent("POST").size() == 2; }))
      << s()->desktop.notice.peek().value_or("-");
  auto parts = uploads()[0].multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].body.size(), bytes.size());
  // Compared inside EXPECT_TRUE, so that a mismatch does not print both two-megabyte strings.
  EXPECT_TRUE((*parts)[0].body == bytes);
}

TEST_F(ChatDropTest, AFileThatNoLongerHasItsAnnouncedSizeIsNotSent) {
  struct Case {
    const char* name;
    std::uint64_t announced;
    std::size_t actual;
  };
  // One file falls short, 1,048,581 bytes against 3,145,728 announced; the other is a single byte
  // too long.
  const Case cases[] = {{"shorter.bin", 3u << 20, (1u << 20) + 5}, {"longer.bin", 10, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the wait below sees this file's notice.
    s()->desktop.notice.set(std::nullopt);
    drop(c.name, c.announced, std::string(c.actual, 'x'));
    ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
    EXPECT_EQ(
        *s()->desktop.notice.peek(),
        fmt::format("Couldn't read \u201c\u2068{}\u2069\u201d: the file changed while it was read", c.name));
  }
  EXPECT_TRUE(uploads().empty());
}

}  // namespace
}  // namespace kestrune::testing
