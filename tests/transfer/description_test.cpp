// The reader of the other side's direct-path description: what it takes,
// and the bounds it holds a peer to before the ICE agent sees anything.

#include "transfer/quic/description.hpp"

#include <gtest/gtest.h>

namespace kestrune::transfer::quic {
namespace {

using Json = nlohmann::json;

// The base that the cases below alter one member at a time. Its password has 22 characters, the
// shortest length accepted.
Json valid() {
  return Json{{"candidates", Json::array({"candidate:1 1 udp 2130706175 192.168.1.20 50412 typ host"})},
              {"fingerprint", std::string(64, 'a')},
              {"pwd", "Wq3ZrT8yPb2LmN5kVx7Hs1"},
              {"ufrag", "aB3dE5gH7jK9mN1p"}};
}

TEST(DescriptionTest, ReadsWhatItWritesAndRefusesWhatIsOutOfBounds) {
  auto d = Description::from_json(valid());
  ASSERT_TRUE(d);
  // Writing and reading back must give an equal value, so no member may be lost or changed on the
  // way.
  EXPECT_EQ(Description::from_json(d->to_json()), d);

  const std::string line = "candidate:1 1 udp 2130706175 192.168.1.20 50412 typ host";
  struct Case {
    const char* what;
    const char* key;
    Json value;
    bool ok;
  };
  // The limits are tried on both sides: 4 to 256 characters for ufrag, at least 22 and at most 256
  // for the password, 32 candidates of up to 512 bytes. The colon case is 21 + 1 = 22 characters
  // long, so its length is fine and only the colon can refuse it. The 512 letters "c" pass because
  // a candidate's length is checked here, not its grammar.
  const Case cases[] = {
      {"ufrag of 4 characters", "ufrag", "ab+/", true},
      {"ufrag of 3 characters", "ufrag", "abc", false},
      {"ufrag of 256 characters", "ufrag", std::string(256, 'u'), true},
      {"ufrag of 257 characters", "ufrag", std::string(257, 'u'), false},
      {"ufrag with a space", "ufrag", "abcd efgh", false},
      {"ufrag not a string", "ufrag", 1234, false},
      {"password of 22 characters", "pwd", std::string(22, 'p'), true},
      {"password of 21 characters", "pwd", std::string(21, 'p'), false},
      {"password of 257 characters", "pwd", std::string(257, 'p'), false},
      {"password with a colon (the STUN user separator)", "pwd", std::string(21, 'p') + ":", false},
      {"no candidates", "candidates", Json::array(), true},
      {"32 candidates", "candidates", Json(std::vector<std::string>(32, line)), true},
      {"33 candidates", "candidates", Json(std::vector<std::string>(33, line)), false},
      {"a candidate of 512 bytes", "candidates", Json::array({std::string(512, 'c')}), true},
      {"a candidate of 513 bytes", "candidates", Json::array({std::string(513, 'c')}), false},
      {"a candidate that is not text", "candidates", Json::array({7}), false},
      {"candidates not a list", "candidates", line, false},
      {"a fingerprint of 65 characters", "fingerprint", std::string(65, 'a'), false},
      {"a fingerprint not a string", "fingerprint", Json::array(), false},
  };
  for (const auto& c : cases) {
    // A fresh copy each time, so a refusal can come only from the one member replaced.
    auto value = valid();
    value[c.key] = c.value;
    EXPECT_EQ(Description::from_json(value).has_value(), c.ok) << c.what;
  }
  for (const char* key : {"ufrag", "pwd", "candidates", "fingerprint"}) {
    auto value = valid();
    // No member has a default: leaving out one of the four refuses the whole description.
    value.erase(key);
    EXPECT_FALSE(Description::from_json(value)) << "without " << key;
  }
  // A value that is not an object is refused rather than throwing.
  EXPECT_FALSE(Description::from_json(Json::array()));
}

}  // namespace
}  // namespace kestrune::transfer::quic
