/*
 * Runs invite link texts through parse and bare addresses through is_address, comparing each
 * result with a fixed expectation. The custom scheme form is pinned case by case, and the web form
 * is then held to the same answers. An empty optional stands for a refused link.
 */
#include "models/invite_link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::models::invite_link {
namespace {

struct Case {
  std::string text;
  std::optional<JoinLink> expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(InviteLinkParse, SchemeForm) {
  check({
      {"kestrune://join/10.0.0.5:8443", JoinLink{"10.0.0.5:8443", std::nullopt}},
      {"kestrune://join/10.0.0.5:8443/ab12", JoinLink{"10.0.0.5:8443", "AB12"}},
      {"kestrune://join/10.0.0.5:8443/ab12///", JoinLink{"10.0.0.5:8443", "AB12"}},
      {"kestrune://join/[::1]:8443/x9", JoinLink{"[::1]:8443", "X9"}},
      {"KESTRUNE://JOIN/Chat.Example.org", JoinLink{"Chat.Example.org", std::nullopt}},
      {"Kestrune://Join/host/c0De", JoinLink{"host", "C0DE"}},
      {" \t\nkestrune://join/host/code\n ", JoinLink{"host", "CODE"}},
      {"\u3000kestrune://join/host\u2003", JoinLink{"host", std::nullopt}},  // Unicode spaces
      {"kestrune://join/", std::nullopt},
      {"kestrune://join////", std::nullopt},
      {"kestrune://join//abc", std::nullopt},  // empty address
      {"kestrune:/join/host", std::nullopt},
      {"other://join/host", std::nullopt},
      {"kestrune://join/ho st", std::nullopt},
      {"kestrune://join/host/co de", std::nullopt},
      {"", std::nullopt},
      {"kestrune://joi", std::nullopt},
  });
}

// A code holds at most 32 ASCII letters or digits: 32 pass, 33 are refused.
TEST(InviteLinkParse, CodeLimits) {
  const std::string code32(32, 'a');
  check({
      {"kestrune://join/h/" + code32, JoinLink{"h", std::string(32, 'A')}},
      {"kestrune://join/h/" + code32 + "a", std::nullopt},
      {"kestrune://join/h/ab-c", std::nullopt},
      {"kestrune://join/h/ab_c", std::nullopt},
      {"kestrune://join/h/\xc3\xa9t\xc3\xa9", std::nullopt},
      {"kestrune://join/h/ab/cd", std::nullopt},
  });
}

TEST(InviteLinkParse, WebFormMatchesSchemeForm) {
  const std::string web(kWebPrefix);
  std::string upper_web;
  for (char c : web) upper_web += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The tails mix accepted and refused ones; for "", "/x" and "h/ab-c" both sides must be empty.
  for (const char* tail : {"10.0.0.5:8443", "10.0.0.5:8443/ab12///", "[::1]:8443/x9", "", "/x", "h/ab-c"}) {
    const auto scheme = parse(std::string(kSchemePrefix) + tail);
    EXPECT_EQ(parse(web + tail), scheme) << tail;
    EXPECT_EQ(parse(upper_web + tail), scheme) << tail;
  }
  EXPECT_EQ(parse("https://elsewhere.example/join#host"), std::nullopt);
}

TEST(InviteLinkIsAddress, Rules) {
  struct AddressCase {
    std::string text;
    bool ok;
  };
  // The length limit is 255. Neither the port's range nor doubled dots are checked, so
  // "a..b:99999" passes.
  const AddressCase cases[] = {
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {"-host", false},
      {".host", false},
      {":8443", false},
      {"[::1]:8443", true},
      {"a..b:99999", true},
      {"h\xc3\xa9", false},
      {"host/x", false},
      {"host name", false},
      {"Host-1.example:443", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_address(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace kestrune::models::invite_link
