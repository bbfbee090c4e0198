#include <gtest/gtest.h>

#include <fstream>

#include "base/file_write.hpp"
#include "tls/trust.hpp"
#include "tls/tls_fixture.hpp"

namespace kestrune::tls {
namespace {

const std::string kPin = "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";

class RegistryTest : public testing::TlsFixture {
 protected:
  void write_file(const std::string& text) {
    std::ofstream(known_servers()) << text;
    reload_registry();
  }
};

TEST_F(RegistryTest, NoFileMeansNoPinsAndNothingWritten) {
  EXPECT_TRUE(registry()->pins.empty());
  forget("anything");
  EXPECT_EQ(base_url("host:1"), "https://host:1");
  EXPECT_FALSE(std::filesystem::exists(known_servers()));
}

TEST_F(RegistryTest, ImportingAPinSavesOnceAndRefusesAnotherOne) {
  {
    auto locked = registry();
    locked->plain_http.insert("host:1");
  }
  ASSERT_TRUE(pin_if_unknown("host:1", kPin));
  EXPECT_FALSE(is_plain_http("host:1"));
  EXPECT_EQ(*base::files::read(known_servers()), "{\n  \"pins\": {\n    \"host:1\": \"" + kPin + "\"\n  }\n}");

  std::filesystem::remove(known_servers());
  ASSERT_TRUE(pin_if_unknown("host:1", kPin));  // same pin: no change, no save
  EXPECT_FALSE(std::filesystem::exists(known_servers()));

  auto refused = pin_if_unknown("host:1", std::string(95, 'B'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kCertificateChangedSentence);
  EXPECT_EQ(pinned_fingerprint("host:1"), kPin);
}

TEST_F(RegistryTest, ForgetClearsEverythingAndSavesOnlyWhenAPinWent) {
  {
    auto locked = registry();
    locked->plain_http.insert("a");
    locked->changed.insert("a");
    locked->presented["a"] = kPin;
  }
  forget("a");
  EXPECT_FALSE(is_plain_http("a"));
  EXPECT_FALSE(certificate_changed("a"));
  EXPECT_EQ(presented_fingerprint("a"), "");
  EXPECT_FALSE(std::filesystem::exists(known_servers()));

  ASSERT_TRUE(pin_if_unknown("a", kPin));
  forget("a");
  EXPECT_EQ(*base::files::read(known_servers()), "{\n  \"pins\": {}\n}");
}

TEST_F(RegistryTest, PresentedFingerprintOrder) {
  ASSERT_TRUE(pin_if_unknown("s", kPin));
  EXPECT_EQ(presented_fingerprint("s"), kPin);
  registry()->presented["s"] = "P";
  EXPECT_EQ(presented_fingerprint("s"), "P");
  registry()->plain_http.insert("s");
  EXPECT_EQ(presented_fingerprint("s"), "");
  EXPECT_EQ(base_url("s"), "http://s");
}

TEST_F(RegistryTest, FileIsReadWholeOrNotAtAll) {
  struct Case { const char* text; size_t pins; };
  const Case cases[] = {
      {R"({"pins": {"a": "X", "b": "Y"}, "other": 1})", 2},
      {R"({"other": 1})", 0},
      {R"({"pins": {"a": 5}})", 0},
      {R"({"pins": {"a": "X"}, "pins": {"b": "Y"}})", 0},
      {R"({"pins": {"a": "X", "a": "Y"}})", 0},
      {R"({"pins": {"a": "X"}} trailing)", 0},
      {R"({"pins": {"a": "X"}}   )", 1},
      {"[]", 0},
  };
  for (const Case& c : cases) {
    write_file(c.text);
    EXPECT_EQ(registry()->pins.size(), c.pins) << c.text;
  }
  EXPECT_EQ(*base::files::read(known_servers()), cases[std::size(cases) - 1].text);  // never rewritten by a load
}

TEST_F(RegistryTest, TrustFollowsThePin) {
  EXPECT_TRUE(std::holds_alternative<CaOnly>(trust_for(*registry(), "x")));
  ASSERT_TRUE(pin_if_unknown("x", kPin));
  const Trust trust = trust_for(*registry(), "x");
  ASSERT_TRUE(std::holds_alternative<Pinned>(trust));
  EXPECT_EQ(std::get<Pinned>(trust).fingerprint, kPin);
}

TEST_F(RegistryTest, HttpClientIsCachedUntilTrustChanges) {
  const net::HttpClient first = http_client("c:1");
  EXPECT_TRUE(first == http_client("c:1"));
  ASSERT_TRUE(pin_if_unknown("c:1", kPin));
  EXPECT_FALSE(first == http_client("c:1"));
}

TEST_F(RegistryTest, APinThatIsNotUtf8NeitherBreaksTheSaveNorHidesTheOthers) {
  ASSERT_TRUE(pin_if_unknown("bad\xff", kPin));  // must not throw out of the save
  ASSERT_TRUE(pin_if_unknown("good:1", kPin));
  EXPECT_EQ(pinned_fingerprint("bad\xff"), kPin);
  EXPECT_EQ(*base::files::read(known_servers()), "{\n  \"pins\": {\n    \"good:1\": \"" + kPin + "\"\n  }\n}");
}

TEST_F(RegistryTest, AFailedSaveKeepsThePinInMemory) {
  testing::ScopedEnv unwritable("KESTRUNE_CONFIG_DIR", "/proc/kestrune-cannot-write-here");
  ASSERT_TRUE(pin_if_unknown("y", kPin));
  EXPECT_EQ(pinned_fingerprint("y"), kPin);
}

}  // namespace
}  // namespace kestrune::tls
