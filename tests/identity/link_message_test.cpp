// Device-link messages: the exact bytes written and what the reader takes.
#include <gtest/gtest.h>

#include <string>

#include "identity/link_message.hpp"

namespace kestrune::testing {
namespace {

namespace dl = identity::device_link;

TEST(LinkMessageTest, WritesCompactJsonTagFirst) {
  // Each case runs both ways: the message must give exactly these bytes, and the bytes must give
  // the message back. The member order is part of what is fixed, with the tag in front.
  struct Case {
    dl::Msg msg;
    std::string bytes;
  };
  const Case cases[] = {
      {dl::Hello{1, "A Linux computer", "00"},
       R"({"t":"hello","v":1,"device":"A Linux computer","commit":"00"})"},
      {dl::Hello{1, "say \"hi\"\n", "c"}, R"({"t":"hello","v":1,"device":"say \"hi\"\n","commit":"c"})"},
      {dl::Key{"ab"}, R"({"t":"key","pk":"ab"})"},
      {dl::Reveal{"cd"}, R"({"t":"reveal","pk":"cd"})"},
      {dl::Bundle{"n=", "c=="}, R"({"t":"bundle","nonce":"n=","ct":"c=="})"},
      {dl::Refused{}, R"({"t":"refused"})"},
      {dl::Done{}, R"({"t":"done"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dl::encode(c.msg), c.bytes);
    EXPECT_EQ(dl::decode(c.bytes), c.msg) << c.bytes;
  }
}

TEST(LinkMessageTest, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  // The tag need not come first when reading, so the reader cannot settle the kind of message from
  // the first member alone.
  EXPECT_EQ(dl::decode(R"({"v":1,"commit":"y","t":"hello","device":"x"})"), dl::Msg(dl::Hello{1, "x", "y"}));
  EXPECT_EQ(dl::decode(R"({"t":"done","extra":5})"), dl::Msg(dl::Done{}));
  // White space after the object is allowed, while other characters after it are refused in the
  // test below.
  EXPECT_EQ(dl::decode("{\"t\":\"done\"}\n"), dl::Msg(dl::Done{}));
  // An unknown member is skipped whole, nested values included.
  EXPECT_EQ(dl::decode(R"({"pk":"AB","t":"key","more":{"x":[null]}})"), dl::Msg(dl::Key{"AB"}));
  // Values are the handshake's business: another version and a short key still read.
  EXPECT_EQ(dl::decode(R"({"t":"hello","v":2,"device":"x","commit":"y"})"), dl::Msg(dl::Hello{2, "x", "y"}));
  // The greatest 32-bit version still reads; 4294967296, one more, is among the refused cases
  // below. Empty texts count as present.
  EXPECT_EQ(dl::decode(R"({"t":"hello","v":4294967295,"device":"","commit":""})"),
            dl::Msg(dl::Hello{4294967295u, "", ""}));
}

TEST(LinkMessageTest, RejectsWhatIsNotExactlyOneMessage) {
  // Unknown members are harmless, but a known one given twice, left out or of the wrong type
  // refuses the message. The version must be written as a whole number from 0 to 4294967295, so
  // 1.0 fails although its value is whole.
  const std::string cases[] = {
      R"({"t":"Done"})",  // tags are case-sensitive
      R"({"t":"other"})",
      R"({"pk":"ab"})",                                      // no tag
      R"({"t":"done","t":"done"})",                          // tag twice
      R"({"t":"key","pk":"a","pk":"b"})",                    // member twice
      R"({"t":"key"})",                                      // member missing
      R"({"t":"hello","commit":"y","device":"x"})",          // no version
      R"({"t":"hello","v":1.0,"device":"x","commit":"y"})",  // a fraction is no version
      R"({"t":"hello","v":-1,"device":"x","commit":"y"})",
      R"({"t":"hello","v":4294967296,"device":"x","commit":"y"})",
      R"({"t":"hello","v":"1","device":"x","commit":"y"})",
      R"({"t":"key","pk":null})",
      R"({"t":"bundle","nonce":5,"ct":"x"})",
      R"({"t":"done"}x)",  // trailing characters
      R"({"t":"done"}{"t":"done"})",
      R"(["done"])",  // an object only
      R"("done")",
      "{\"t\":\"key\",\"pk\":\"\xff\"}",  // invalid UTF-8
      "",
      "{\"t\":\"done\"",
  };
  // Nothing is returned in part: a payload either gives one complete message or none.
  for (const std::string& payload : cases) EXPECT_FALSE(dl::decode(payload)) << payload;
}

}  // namespace
}  // namespace kestrune::testing
