/*
 * Exercises the registry of known servers: what it holds in memory, when it writes
 * known_servers.json, and how it treats a damaged file. Tests either change the registry through
 * pin_if_unknown and forget, or put a file on disk and call reload_registry, then compare the
 * lookups and the exact file text. The registry is one object for the process, so the fixture
 * reloads it from a fresh directory before each test. Plain, changed and presented marks stay in
 * memory, while pins and verified addresses are saved.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/file_write.hpp"
#include "tls/tls_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::tls {
namespace {

// 32 pairs of hex digits and 31 colons, 95 characters in all, the form that fingerprint()
// produces.
const std::string kPin =
    "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99";

class RegistryTest : public testing::TlsFixture {
 protected:
  void write_file(const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement. The text is therefore
    // flushed and closed before the reload reads it.
    std::ofstream(known_servers()) << text;
    reload_registry();
  }
};

TEST_F(RegistryTest, NoFileMeansNoPinsAndNothingWritten) {
  EXPECT_TRUE(registry()->pins.empty());
  // Forgetting an unknown address changes nothing and so must not create the file.
  forget("anything");
  EXPECT_EQ(base_url("host:1"), "https://host:1");
  EXPECT_FALSE(std::filesystem::exists(known_servers()));
}

TEST_F(RegistryTest, ImportingAPinSavesOnceAndRefusesAnotherOne) {
  {
    // The handle from registry() ends with this inner block, before pin_if_unknown works on the
    // same registry.
    auto locked = registry();
    locked->plain_http.insert("host:1");
  }
  ASSERT_TRUE(pin_if_unknown("host:1", kPin));
  // A pin implies TLS, so taking one removes the plain mark.
  EXPECT_FALSE(is_plain_http("host:1"));
  EXPECT_EQ(*base::files::read(known_servers()),
            "{\n  \"pins\": {\n    \"host:1\": \"" + kPin + "\"\n  }\n}");

  // With the file gone, a needless save would show up as a new file.
  std::filesystem::remove(known_servers());
  ASSERT_TRUE(pin_if_unknown("host:1", kPin));  // same pin: no change, no save
  EXPECT_FALSE(std::filesystem::exists(known_servers()));

  // Same length as a real fingerprint but a different value. The refusal has to leave the first
  // pin in place.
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
  // Only marks held in memory were removed, so there was nothing to save.
  EXPECT_FALSE(std::filesystem::exists(known_servers()));

  ASSERT_TRUE(pin_if_unknown("a", kPin));
  forget("a");
  EXPECT_EQ(*base::files::read(known_servers()), "{\n  \"pins\": {}\n}");
}

TEST_F(RegistryTest, PresentedFingerprintOrder) {
  ASSERT_TRUE(pin_if_unknown("s", kPin));
  EXPECT_EQ(presented_fingerprint("s"), kPin);
  // Looked up in the order plain, presented, pin: a plain address gives an empty string whatever
  // else is stored, and a presented fingerprint hides the pin.
  registry()->presented["s"] = "P";
  EXPECT_EQ(presented_fingerprint("s"), "P");
  registry()->plain_http.insert("s");
  EXPECT_EQ(presented_fingerprint("s"), "");
  EXPECT_EQ(base_url("s"), "http://s");
}

TEST_F(RegistryTest, FileIsReadWholeOrNotAtAll) {
  struct Case {
    const char* text;
    size_t pins;
  };
  // One bad part empties the result: a repeated key, a value of the wrong type or text after the
  // object loses the good pins as well. Unknown members and trailing spaces do no harm.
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
  EXPECT_EQ(*base::files::read(known_servers()),
            cases[std::size(cases) - 1].text);  // never rewritten by a load
}

TEST_F(RegistryTest, AnUnreadableFileIsMovedAsideBeforeTheFirstSave) {
  const char* damaged[] = {
      R"({"pins": {"a": "X")",
      R"({"pins": {"a": 5}})",
      R"({"pins": {}, "verified": "a"})",
      R"({"pins": {}, "verified": ["a", 1]})",
      R"({"pins": {}, "pins": {}})",
  };
  for (const char* text : damaged) {
    write_file(text);
    EXPECT_TRUE(registry()->pins.empty()) << text;
    EXPECT_EQ(*base::files::read(known_servers()), text) << "a load changes nothing on disk";
    ASSERT_TRUE(pin_if_unknown("host:1", kPin));
    EXPECT_EQ(*base::files::read(dir_ / "known_servers.json.invalid"), text);
    // The new file holds just the fresh pin, and the old text survives in the file that was moved
    // aside.
    EXPECT_EQ(parse_known_servers(*base::files::read(known_servers()))->pins.at("host:1"), kPin);
    // This second save finds a valid file. Moving that aside too would create the ".invalid.2"
    // name checked next.
    forget("host:1");  // a later save writes in place
    EXPECT_FALSE(std::filesystem::exists(dir_ / "known_servers.json.invalid.2")) << text;
    // Frees the name, so that the next round also ends up at ".invalid" without a number.
    std::filesystem::remove(dir_ / "known_servers.json.invalid");
  }
}

TEST_F(RegistryTest, AFileThatCannotBeReadIsMovedAsideToo) {
  // A directory under the file's name exists but cannot be read as text, and it can be renamed
  // like a file.
  std::filesystem::create_directory(known_servers());
  reload_registry();
  ASSERT_TRUE(pin_if_unknown("host:1", kPin));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "known_servers.json.invalid"));
  EXPECT_EQ(pinned_fingerprint("host:1"), kPin);
  reload_registry();
  EXPECT_EQ(pinned_fingerprint("host:1"), kPin);
}

TEST_F(RegistryTest, VerifiedAddressesAndUnknownMembersSurviveASave) {
  write_file(R"({"future": {"k": [1, 2]}, "pins": {"a": "X"}, "verified": ["v:1", "w:1"], "z": null})");
  EXPECT_TRUE(is_publicly_verified("v:1"));
  EXPECT_TRUE(speaks_tls(*registry(), "w:1"));
  EXPECT_TRUE(std::holds_alternative<CaOnly>(trust_for(*registry(), "v:1")));
  // Removing a verified address saves as well, not only removing a pin.
  forget("w:1");
  // "pins" stays first, as readers that know only it expect; the rest follows.
  EXPECT_EQ(*base::files::read(known_servers()),
            "{\n  \"pins\": {\n    \"a\": \"X\"\n  },\n  \"verified\": [\n    \"v:1\"\n  ],\n"
            "  \"future\": {\n    \"k\": [\n      1,\n      2\n    ]\n  },\n  \"z\": null\n}");
  forget("v:1");  // no verified address left: the file looks as it always did
  EXPECT_EQ(*base::files::read(known_servers()),
            "{\n  \"pins\": {\n    \"a\": \"X\"\n  },\n  \"future\": {\n    \"k\": [\n      1,\n      2\n    "
            "]\n  },"
            "\n  \"z\": null\n}");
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
  // The pin changes the trust from CaOnly to Pinned. A client kept from before would go on
  // checking by the old rule.
  ASSERT_TRUE(pin_if_unknown("c:1", kPin));
  EXPECT_FALSE(first == http_client("c:1"));
}

TEST_F(RegistryTest, APinThatIsNotUtf8NeitherBreaksTheSaveNorHidesTheOthers) {
  // The byte 0xff never occurs in UTF-8, and JSON text has to be UTF-8. This pin is therefore held
  // in memory and left out of the file.
  ASSERT_TRUE(pin_if_unknown("bad\xff", kPin));  // must not throw out of the save
  ASSERT_TRUE(pin_if_unknown("good:1", kPin));
  EXPECT_EQ(pinned_fingerprint("bad\xff"), kPin);
  EXPECT_EQ(*base::files::read(known_servers()),
            "{\n  \"pins\": {\n    \"good:1\": \"" + kPin + "\"\n  }\n}");
}

TEST_F(RegistryTest, AFailedSaveKeepsThePinInMemory) {
  // Nothing can be created under /proc, not even by root, so the save fails in every environment
  // that has it.
  testing::ScopedEnv unwritable("KESTRUNE_CONFIG_DIR", "/proc/kestrune-cannot-write-here");
  ASSERT_TRUE(pin_if_unknown("y", kPin));
  EXPECT_EQ(pinned_fingerprint("y"), kPin);
}

}  // namespace
}  // namespace kestrune::tls
