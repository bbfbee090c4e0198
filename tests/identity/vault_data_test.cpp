/*
 * Checks how two copies of a vault merge and how a vault is read from and written to JSON. The
 * merge rules form a table: each case prepares two vaults, states the change expected in the local
 * one, and a single loop runs them. Servers and the profile go by their own stamps with ties to
 * the local copy, while keyrings are united and their stamp is handled separately. Further tests
 * cover unknown keys, defaults, refused records and assignment.
 */
#include "identity/vault_data.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "json/read.hpp"
#include "json/write.hpp"
#include "vault_fixture.hpp"

namespace kestrune::identity {
namespace {

using namespace test;

// One row of the merge table. An empty change means that merge must leave the local vault exactly
// as setup made it.
struct MergeCase {
  const char* name;
  std::function<void(VaultData& local, VaultData& other)> setup;
  // Applied to a copy of the local vault as setup left it: what merge must make of it.
  std::function<void(VaultData& expected)> change;
};

const MergeCase kMergeCases[] = {
    {"servers only in the other copy are added, tombstones too",
     [](VaultData& l, VaultData& o) {
       l.servers["a.example"] = server(5);
       // A tombstone for an address the local copy never had is still taken over, so the removal
       // is not lost when this copy is merged further.
       o.servers["b.example"] = server(3);
       o.servers["c.example"] = server(4, true);
     },
     [](VaultData& e) {
       e.servers["b.example"] = server(3);
       e.servers["c.example"] = server(4, true);
     }},
    {"a newer tombstone replaces a live entry whole, an older one does not",
     [](VaultData& l, VaultData& o) {
       // 6 beats 5, so a.example becomes the tombstone with its null id rather than a mix of both
       // entries; 4 loses to 5, so b.example stays live.
       l.servers["a.example"] = server(5);
       l.servers["b.example"] = server(5);
       o.servers["a.example"] = server(6, true, nullptr);
       o.servers["b.example"] = server(4, true);
     },
     [](VaultData& e) { e.servers["a.example"] = server(6, true, nullptr); }},
    {"equal stamps keep the local entry and profile",
     [](VaultData& l, VaultData& o) {
       // Replacing takes a strictly larger stamp. At 5 against 5 even a tombstone does not win.
       l.servers["a.example"] = server(5, false, "mine");
       o.servers["a.example"] = server(5, true, "theirs");
       l.profile = profile("me", "local bio", 9);
       o.profile = profile("them", "other bio", 9);
     },
     [](VaultData&) {}},
    {"entries only the local copy has stay",
     [](VaultData& l, VaultData&) { l.servers["a.example"] = server(1, true); }, [](VaultData&) {}},
    {"a newer profile replaces the whole profile, empty bio included",
     [](VaultData& l, VaultData& o) {
       // The avatar goes too, because the newer profile has none: an empty field in the winner is
       // a value, not a gap to fill from the loser.
       l.profile = profile("old", "a filled bio", 4);
       l.profile.avatar = "AAAA";
       o.profile = profile("new", "", 5);
     },
     [](VaultData& e) { e.profile = profile("new", "", 5); }},
    {"an older profile is ignored",
     [](VaultData& l, VaultData& o) {
       l.profile = profile("mine", "bio", 5);
       o.profile = profile("theirs", "", 4);
     },
     [](VaultData&) {}},
    {"a present keyring wins over a null one whatever the stamps",
     [](VaultData& l, VaultData& o) {
       // The keyring and its stamp are settled separately: the keys come from the side stamped 3,
       // yet the result keeps the larger stamp, 9.
       l.dm_updated = 9;
       o.dm_keyring = keyring({kDmA});
       o.dm_updated = 3;
     },
     [](VaultData& e) { e.dm_keyring = keyring({kDmA}); }},
    {"the local keyring stays when the other side has none",
     [](VaultData& l, VaultData& o) {
       // The mirror case: the local keys stay although the other stamp is newer, and the stamp
       // still rises from 1 to 8.
       l.dm_keyring = keyring({kDmB});
       l.dm_updated = 1;
       o.dm_updated = 8;
     },
     [](VaultData& e) { e.dm_updated = 8; }},
    {"both null: the larger stamp, still no keyring",
     [](VaultData& l, VaultData& o) {
       l.dm_updated = 7;
       o.dm_updated = 9;
     },
     [](VaultData& e) { e.dm_updated = 9; }},
    {"same keys in another order: the newer side's order",
     [](VaultData& l, VaultData& o) {
       // The newer side supplies the base list and so the order: [A, B] at 1 with [B, A] at 2
       // gives [B, A] at 2.
       l.dm_keyring = keyring({kDmA, kDmB});
       l.dm_updated = 1;
       o.dm_keyring = keyring({kDmB, kDmA});
       o.dm_updated = 2;
     },
     [](VaultData& e) {
       e.dm_keyring = keyring({kDmB, kDmA});
       e.dm_updated = 2;
     }},
    {"same keys in another order, equal stamps: the local order",
     [](VaultData& l, VaultData& o) {
       // With equal stamps the local list is the base, so nothing changes.
       l.dm_keyring = keyring({kDmA, kDmB});
       l.dm_updated = 2;
       o.dm_keyring = keyring({kDmB, kDmA});
       o.dm_updated = 2;
     },
     [](VaultData&) {}},
    {"keys the newer base lacks are appended in their order",
     [](VaultData& l, VaultData& o) {
       // Stamp 4 makes [C, A] the base. A is already in it and is not repeated, B is appended, and
       // no key of either side is lost.
       l.dm_keyring = keyring({kDmA, kDmB});
       l.dm_updated = 3;
       o.dm_keyring = keyring({kDmC, kDmA});
       o.dm_updated = 4;
     },
     [](VaultData& e) {
       e.dm_keyring = keyring({kDmC, kDmA, kDmB});
       e.dm_updated = 4;
     }},
    {"a keyring in another valid spelling is written canonically",
     [](VaultData& l, VaultData&) {
       // The other side has no keyring, yet the local one is still rewritten: digits become lower
       // case, the spaces go, and the invalid "zz" is dropped while the good key beside it
       // survives.
       std::string upper = kDmA;
       for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       l.dm_keyring = R"({ "keys" : [")" + upper + R"(", "zz"] })";
     },
     [](VaultData& e) { e.dm_keyring = keyring({kDmA}); }},
    {"unreadable keyrings on both sides: none",
     [](VaultData& l, VaultData& o) {
       // A list whose only key is invalid counts as unreadable, just like text that is not JSON.
       // The keyring becomes null, but the stamp stays 5.
       l.dm_keyring = R"({"keys":["zz"]})";
       l.dm_updated = 5;
       o.dm_keyring = "not json";
     },
     [](VaultData& e) { e.dm_keyring.reset(); }},
    {"an unreadable local keyring gives way to a readable one",
     [](VaultData& l, VaultData& o) {
       // An empty key list counts as unreadable too, so its newer stamp does not protect it; the
       // result takes the other keys and keeps stamp 5.
       l.dm_keyring = R"({"keys":[]})";
       l.dm_updated = 5;
       o.dm_keyring = keyring({kDmC});
       o.dm_updated = 2;
     },
     [](VaultData& e) { e.dm_keyring = keyring({kDmC}); }},
    {"an unreadable other keyring never replaces a readable local one",
     [](VaultData& l, VaultData& o) {
       // The newer stamp does not help an unreadable keyring: the local keys stay, and only the
       // stamp moves up to 6.
       l.dm_keyring = keyring({kDmA});
       l.dm_updated = 1;
       o.dm_keyring = R"({"keys":[]})";
       o.dm_updated = 6;
     },
     [](VaultData& e) { e.dm_updated = 6; }},
    {"the key texts stay the local copy's",
     [](VaultData&, VaultData& o) {
       o.account_key = std::string(64, 'f');
       o.recovery_key = std::string(64, 'e');
     },
     [](VaultData&) {}},
};

TEST(VaultMerge, Rules) {
  for (const auto& c : kMergeCases) {
    VaultData local = vault(), other = vault();
    c.setup(local, other);
    // Copied after setup and before merge, so a case needs to name only what differs from the
    // local starting point.
    VaultData expected = local;
    c.change(expected);
    const VaultData other_before = other;
    local.merge(other);
    // Comparing the texts shows both vaults when a case fails; the comparison below applies the
    // type's own equality to the same pair.
    EXPECT_EQ(json::to_string(local), json::to_string(expected)) << c.name;
    EXPECT_TRUE(local == expected) << c.name;
    EXPECT_TRUE(other == other_before) << c.name;
  }
}

// Keys of a newer version are never dropped: a newer server entry or
// profile brings its own, one that stays this copy's takes those it lacks,
// the vault's own take the other copy's values, and what only this copy
// holds stays.
TEST(VaultMerge, KeysOfANewerVersionAreCarriedNotDropped) {
  auto read = [](const std::string& text) { return json::from_str<VaultData>(text).value(); };
  // Entry "s" goes to the other copy (2 over 1) with its x. Entry "u" ties at 5, so it keeps its
  // local x and gains only z; the tied profile likewise keeps p and gains q. At the top level
  // there is no stamp: "shared" takes the other value, "mine" stays and "theirs" is added.
  VaultData local = read(R"({"account_key":"a","recovery_key":"r","mine":1,"shared":"old",)"
                         R"("servers":{"s":{"updated":1,"x":"local"},"u":{"updated":5,"x":"local"}},)"
                         R"("profile":{"updated":3,"p":"local"}})");
  const VaultData other =
      read(R"({"account_key":"a","recovery_key":"r","shared":"new","theirs":[2],)"
           R"("servers":{"s":{"updated":2,"x":"other"},"t":{"y":true},"u":{"updated":5,"x":"other","z":1}},)"
           R"("profile":{"updated":3,"p":"other","q":"other"}})");
  local.merge(other);
  const std::string entry = R"("server_id":null,"identity":false,"removed":false,)";
  // Parsed values are compared, so the order of keys does not matter here. The shared piece holds
  // the defaults of fields the input left out; "t" also gets a stamp of 0.
  EXPECT_EQ(
      json::to_value<nlohmann::json>(local),
      nlohmann::json::parse(
          R"({"account_key":"a","recovery_key":"r","dm_keyring":null,"dm_updated":0,)"
          R"("mine":1,"shared":"new","theirs":[2],"servers":{)"
          R"("s":{)" +
          entry +
          R"("updated":2,"x":"other"},)"
          R"("t":{)" +
          entry +
          R"("updated":0,"y":true},)"
          R"("u":{)" +
          entry +
          R"("updated":5,"x":"local","z":1}},)"
          R"("profile":{"username":"","tagline":"","bio":"","avatar":null,"updated":3,"p":"local","q":"other"}})"));
  // Merging the same copy again must change nothing, or repeated merges would never settle.
  VaultData again = local;
  again.merge(other);
  EXPECT_TRUE(again == local);
}

TEST(VaultMerge, EqualCopiesStayEqual) {
  VaultData local = vault();
  local.servers["a.example"] = server(3);
  local.profile = profile("me", "bio", 2);
  local.dm_keyring = keyring({kDmA, kDmB});
  local.dm_updated = 4;
  const VaultData before = local;
  local.merge(before);
  EXPECT_TRUE(local == before);
}

TEST(VaultRecord, ReadsWithDefaultsAndWritesEveryKey) {
  // The two required keys come in reverse order and the unknown one last; the written text has its
  // own fixed order whatever the input's was.
  const auto vault =
      json::from_str<VaultData>(R"({"recovery_key":"r","account_key":"a","extra":[1,{"x":2}]})");
  ASSERT_TRUE(vault) << vault.error().message();
  EXPECT_FALSE(vault->dm_keyring);
  EXPECT_EQ(vault->dm_updated, 0);
  EXPECT_TRUE(vault->servers.empty());
  EXPECT_TRUE(vault->profile == Profile{});
  // A key of a newer version is kept and written back after the known ones.
  EXPECT_EQ(
      json::to_string(*vault),
      R"({"account_key":"a","recovery_key":"r","dm_keyring":null,"dm_updated":0,"servers":{},)"
      R"("profile":{"username":"","tagline":"","bio":"","avatar":null,"updated":0},"extra":[1,{"x":2}]})");
}

TEST(VaultRecord, WritesServersSortedAndReadsItsOwnText) {
  VaultData v = vault();
  v.servers["b.example"] = server(2);
  v.servers["B.example"] = server(1, true, nullptr);
  v.servers["a.example:8443"] = server(3);
  v.dm_keyring = keyring({kDmA});
  v.profile = profile("me", "bio", 7);
  v.profile.avatar = "AAAA";
  const std::string text = json::to_string(v);
  // Addresses sort by byte value and case matters: "B" comes before "a", and "a" before "b".
  // B.example and b.example are two separate entries.
  EXPECT_LT(text.find("B.example"), text.find("a.example:8443"));
  EXPECT_LT(text.find("a.example:8443"), text.find("b.example"));
  const auto back = json::from_str<VaultData>(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == v);
  const auto pretty = json::from_str<VaultData>(json::to_pretty_string(v));
  ASSERT_TRUE(pretty);
  EXPECT_TRUE(*pretty == v);
}

TEST(VaultRecord, SameAddressTwiceKeepsTheLaterEntry) {
  // Addresses are data, so a repeated one is tolerated and the later entry counts. A repeated
  // field name within a record is refused, as the next test shows.
  const auto v = json::from_str<VaultData>(
      R"({"account_key":"a","recovery_key":"r","servers":{"x":{"updated":1},"x":{"updated":2,"removed":true}}})");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->servers.size(), 1u);
  EXPECT_EQ(v->servers.at("x").updated, 2);
  EXPECT_TRUE(v->servers.at("x").removed);
  EXPECT_FALSE(v->servers.at("x").server_id);
}

TEST(VaultRecord, RefusesMalformedRecords) {
  // Covers a missing required key, a known key given twice at any of the three levels, a wrong
  // type, and text after the value. Null is refused for these fields, although dm_keyring,
  // server_id and avatar may hold it. The keyring must be a string containing JSON, so a bare
  // object fails, and a stamp must be an integer, so 1.5 does.
  const std::string refused[] = {
      R"({"recovery_key":"r"})",
      R"({"account_key":"a"})",
      R"({"account_key":"a","recovery_key":"r","servers":{},"servers":{}})",
      R"({"account_key":"a","account_key":"a","recovery_key":"r"})",
      R"({"account_key":null,"recovery_key":"r"})",
      R"({"account_key":"a","recovery_key":"r","dm_updated":null})",
      R"({"account_key":"a","recovery_key":"r","dm_updated":1.5})",
      R"({"account_key":"a","recovery_key":"r","dm_keyring":{"keys":[]}})",
      R"({"account_key":"a","recovery_key":"r","servers":null})",
      R"({"account_key":"a","recovery_key":"r","servers":[]})",
      R"({"account_key":"a","recovery_key":"r","profile":null})",
      R"({"account_key":"a","recovery_key":"r","servers":{"x":{"identity":null}}})",
      R"({"account_key":"a","recovery_key":"r","servers":{"x":{"updated":1,"updated":2}}})",
      R"({"account_key":"a","recovery_key":"r","servers":{"x":{"removed":"yes"}}})",
      R"({"account_key":"a","recovery_key":"r","profile":{"bio":null}})",
      R"({"account_key":"a","recovery_key":"r","profile":{"bio":"x","bio":"y"}})",
      R"({"account_key":"a","recovery_key":"r","profile":{"avatar":5}})",
      R"({"account_key":"a","recovery_key":"r"} x)",
  };
  for (const auto& text : refused) EXPECT_FALSE(json::from_str<VaultData>(text)) << text;
}

TEST(VaultRecord, AssignmentReplacesEveryField) {
  VaultData full = vault();
  full.dm_keyring = keyring({kDmA, kDmB, kDmC});
  full.dm_updated = 3;
  full.servers["a.example"] = server(1);
  full.profile = profile("me", "bio", 2);
  // An unknown key is part of the value as well, so assignment has to carry it along.
  full.unknown.set("later", 1);
  VaultData bare;
  bare.account_key = "other";
  bare.recovery_key = "keys";

  VaultData target = bare;
  target = full;
  EXPECT_TRUE(target == full);
  // Going from full to bare is the harder direction: the old keyring, servers, profile and unknown
  // keys must disappear, not just be overwritten where the source has something.
  target = bare;
  EXPECT_TRUE(target == bare);
  // The move takes from a separate copy, which leaves full intact for the comparison.
  VaultData moved = full;
  target = std::move(moved);
  EXPECT_TRUE(target == full);
  // With source and target the same object, an assignment that cleared its target first would wipe
  // out the data it is about to copy.
  const VaultData& same = target;
  target = same;  // assigned to itself
  EXPECT_TRUE(target == full);
}

}  // namespace
}  // namespace kestrune::identity
