// Writing declared records: declaration order, every key present, null for
// an absent optional value, and a read of the written text gives the value back.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "json/read.hpp"
#include "json/write.hpp"

namespace fixture_write {

namespace json = kestrune::json;

// Has a description but no write function of its own, so its written form is the name from the
// table, such as "Game", and not the number of the enumerator.
enum class Mode { quality, game };
constexpr auto describe(json::Type<Mode>) {
  return json::enumeration<Mode>("Mode", {{Mode::quality, "Quality"}, {Mode::game, "Game"}});
}

// With `b` declared before `a`, declaration order and alphabetical order differ, so the tests can
// tell the text form, `{"b":…,"a":…}`, from the sorted value form.
struct Part {
  std::string b;
  std::optional<double> a;
  bool operator==(const Part&) const = default;
};
constexpr auto describe(json::Type<Part>) {
  return json::record<Part>("Part", json::required("b", &Part::b), json::with_default("a", &Part::a));
}

struct Doc {
  std::string zeta;
  std::optional<std::string> alpha;
  std::vector<Part> parts;
  std::map<std::string, int> counts;
  Mode mode = Mode::quality;
  bool operator==(const Doc&) const = default;
};
// The order of this list is the order of the keys in the written text.
// RecordWrite.PrettyInDeclarationOrderWithNulls compares the whole text, so moving an entry breaks
// it.
constexpr auto describe(json::Type<Doc>) {
  return json::record<Doc>("Doc", json::required("zeta", &Doc::zeta),
                           json::with_default("alpha", &Doc::alpha), json::with_default("parts", &Doc::parts),
                           json::with_default("counts", &Doc::counts),
                           json::with_default("mode", &Doc::mode));
}

struct Empties {
  std::vector<int> list;
  std::map<std::string, bool> map;
  std::vector<std::vector<int>> nested;
  std::optional<Part> part;
};
constexpr auto describe(json::Type<Empties>) {
  return json::record<Empties>(
      "Empties", json::with_default("list", &Empties::list), json::with_default("map", &Empties::map),
      json::with_default("nested", &Empties::nested), json::with_default("part", &Empties::part));
}

// A type with a written form of its own, found wherever it is nested.
struct Point {
  int x = 0;
  int y = 0;
};
// Must stay in the namespace of Point, where argument-dependent lookup finds it from the library's
// templates. Point has no description, so this function is its sole written form: {3, 4} becomes
// the string "3,4". There is no matching reader here, so Shape is written but not read back.
inline void write_value(json::Writer& w, const Point& p) { w.string(fmt::format("{},{}", p.x, p.y)); }

struct Shape {
  std::vector<Point> corners;
  std::optional<Point> centre;
  std::unordered_map<std::string, Point> marks;
};
// Here `required` sits on an optional member: when `centre` is empty, the key is still written,
// with null as its value.
constexpr auto describe(json::Type<Shape>) {
  return json::record<Shape>("Shape", json::required("corners", &Shape::corners),
                             json::required("centre", &Shape::centre),
                             json::required("marks", &Shape::marks));
}

struct Ping {
  std::int32_t n = 0;
  float level = 0;
  bool operator==(const Ping&) const = default;
};
// Equality is needed on both payloads, because std::variant compares the held values when Signal
// is compared after a round trip.
struct Pong {
  std::string s;
  bool operator==(const Pong&) const = default;
};
using Signal = std::variant<Ping, Pong>;
constexpr auto describe(json::Type<Ping>) {
  return json::variant_payload<Ping>("Signal::Ping", json::required("n", &Ping::n),
                                     json::required("level", &Ping::level));
}
constexpr auto describe(json::Type<Pong>) {
  return json::variant_payload<Pong>("Signal::Pong", json::required("s", &Pong::s));
}
// The tags go by position in the variant, `ping` to Ping and `pong` to Pong, so this list must
// change together with Signal.
constexpr auto describe(json::Type<Signal>) {
  return json::tagged_union<Signal>("Signal", "kind", {"ping", "pong"});
}

// The two 8-bit types are character types in C++, so they show that such members are written as
// numbers and not as characters. The integer members have no initialisers, so an object must be
// given values for them before it is written.
struct Widths {
  std::int8_t i8;
  std::uint8_t u8;
  std::int16_t i16;
  std::int64_t i64;
  std::uint64_t u64;
  nlohmann::json extra;
};
constexpr auto describe(json::Type<Widths>) {
  return json::record<Widths>("Widths", json::required("i8", &Widths::i8), json::required("u8", &Widths::u8),
                              json::required("i16", &Widths::i16), json::required("i64", &Widths::i64),
                              json::required("u64", &Widths::u64), json::required("extra", &Widths::extra));
}

// A record that passes on the keys it does not know, nested in one that does too.
struct Kept {
  std::string name;
  std::vector<Kept> children;
  json::UnknownKeys unknown;
  bool operator==(const Kept&) const = default;
};
// Names the member that collects undeclared keys. Since `children` holds the same type, each
// nested level collects its own.
constexpr auto describe(json::Type<Kept>) {
  return json::record<Kept>("Kept", json::required("name", &Kept::name),
                            json::with_default("children", &Kept::children))
      .keeping_unknown_keys(&Kept::unknown);
}

}  // namespace fixture_write

namespace {

namespace json = kestrune::json;
using fixture_write::Empties;
using fixture_write::Ping;
using fixture_write::Point;
using fixture_write::Pong;
using fixture_write::Shape;
using fixture_write::Signal;
using fixture_write::Widths;

using fixture_write::Doc;
using fixture_write::Mode;
using fixture_write::Part;

TEST(RecordWrite, PrettyInDeclarationOrderWithNulls) {
  // The string mixes a quote, which must be escaped, with the two UTF-8 bytes of a non-ASCII
  // letter, which are written as they are. The two parts show a present and an absent optional
  // side by side.
  const Doc doc{
      "z\"\xc3\xa9", std::nullopt, {Part{"p", 0.5}, Part{"q", std::nullopt}}, {{"k", 2}}, Mode::game};
  EXPECT_EQ(kestrune::json::to_pretty_string(doc),
            "{\n"
            "  \"zeta\": \"z\\\"\xc3\xa9\",\n"
            "  \"alpha\": null,\n"
            "  \"parts\": [\n"
            "    {\n"
            "      \"b\": \"p\",\n"
            "      \"a\": 0.5\n"
            "    },\n"
            "    {\n"
            "      \"b\": \"q\",\n"
            "      \"a\": null\n"
            "    }\n"
            "  ],\n"
            "  \"counts\": {\n"
            "    \"k\": 2\n"
            "  },\n"
            "  \"mode\": \"Game\"\n"
            "}");
  EXPECT_EQ(kestrune::json::to_string(Part{"x", std::nullopt}), R"({"b":"x","a":null})");
}

TEST(RecordWrite, SortedFormForSocketObjects) {
  // nlohmann::json keeps object keys sorted, so `a` comes before `b` here although the record
  // declares them the other way round.
  EXPECT_EQ(kestrune::json::to_value<nlohmann::json>(Part{"x", 1.0}).dump(), R"({"a":1.0,"b":"x"})");
}

TEST(RecordWrite, WrittenTextReadsBackEqual) {
  // The numbers are exact in binary, so plain equality is a fair test of the round trip.
  const Doc doc{"", std::string("a"), {Part{"", -2.25}}, {{"x", -1}, {"y", 7}}, Mode::quality};
  auto back = kestrune::json::from_str<Doc>(kestrune::json::to_pretty_string(doc));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, doc);
}

TEST(RecordWrite, InvalidUtf8IsReplacedNotThrown) {
  // The byte ff cannot occur in UTF-8 and is replaced by U+FFFD, the bytes ef bf bd. By default
  // nlohmann's own dump throws on such input.
  EXPECT_EQ(kestrune::json::to_string(Part{"\xff", std::nullopt}), "{\"b\":\"\xef\xbf\xbd\",\"a\":null}");
}

TEST(RecordWrite, FloatsInShortestSinglePrecisionInEveryForm) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.35f, "0.35"},  {1.0f, "1.0"},          {-0.0f, "-0.0"},
      {1e-7f, "1e-07"}, {240.0f, "240.0"},      {3.4028235e38f, "3.4028235e+38"},
      {nan, "0.0"},     {inf, "3.4028235e+38"}, {-inf, "-3.4028235e+38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_string(c.value), c.text);
    EXPECT_EQ(json::to_pretty_string(std::vector<float>{c.value}), fmt::format("[\n  {}\n]", c.text));
    // A double obtained by simply widening 0.35f would print as 0.3499999940395355. To print 0.35,
    // the value form has to hold the double nearest to the short decimal.
    EXPECT_EQ(json::to_value(c.value).dump(), c.text);
    EXPECT_EQ(json::to_value<nlohmann::json>(std::optional<float>(c.value)).dump(), c.text);
    // What was written reads back as the same float (or its finite stand-in).
    auto back = json::from_str<float>(json::to_string(c.value));
    ASSERT_TRUE(back);
    EXPECT_EQ(json::to_string(*back), c.text);
  }
}

TEST(RecordWrite, DoublesInShortestDoublePrecision) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {0.35f, "0.3499999940395355"},  // a float widened on purpose keeps its double value
      {-2.0, "-2.0"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {-std::numeric_limits<double>::infinity(), "-1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_string(c.value), c.text);
    // NaN and infinity are left out, since the finite number written for them does not read back
    // as the original.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(*json::from_str<double>(json::to_string(c.value)), c.value);
    }
  }
}

TEST(RecordWrite, IntegersOfEveryWidthAndParsedValues) {
  const Widths w{-128,
                 255,
                 -32768,
                 std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::uint64_t>::max(),
                 nlohmann::json::parse(R"({"z":[1,-2,0.5,"s",null,{}],"a":{"b":true}})")};
  // The parsed member was given with `z` first but is written with `a` first, because
  // nlohmann::json sorted its keys while parsing. The record's own keys keep their declared order
  // around it.
  EXPECT_EQ(json::to_string(w),
            R"({"i8":-128,"u8":255,"i16":-32768,"i64":-9223372036854775808,"u64":18446744073709551615,)"
            R"("extra":{"a":{"b":true},"z":[1,-2,0.5,"s",null,{}]}})");
  EXPECT_EQ(
      json::to_pretty_string(w.extra),
      "{\n  \"a\": {\n    \"b\": true\n  },\n  \"z\": [\n    1,\n    -2,\n    0.5,\n    \"s\",\n    null,\n"
      "    {}\n  ]\n}");
  // The largest unsigned value fits neither a signed 64-bit integer nor a double exactly, so it
  // survives the value form only if it is stored as unsigned.
  EXPECT_EQ(json::to_value<nlohmann::json>(w)["u64"].get<std::uint64_t>(),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(RecordWrite, CompactAndPrettyWithEmptyContainers) {
  Empties e;
  EXPECT_EQ(json::to_string(e), R"({"list":[],"map":{},"nested":[],"part":null})");
  EXPECT_EQ(json::to_pretty_string(e),
            "{\n  \"list\": [],\n  \"map\": {},\n  \"nested\": [],\n  \"part\": null\n}");
  // One empty and one filled inner list show that the choice is made for each container: the empty
  // one stays `[]` on its line, while its neighbour is spread over several, even in the same list.
  e.nested = {{}, {1}};
  e.map["k"] = false;
  EXPECT_EQ(json::to_string(e), R"({"list":[],"map":{"k":false},"nested":[[],[1]],"part":null})");
  EXPECT_EQ(json::to_pretty_string(e),
            "{\n  \"list\": [],\n  \"map\": {\n    \"k\": false\n  },\n  \"nested\": [\n    [],\n    [\n     "
            " 1\n    ]\n"
            "  ],\n  \"part\": null\n}");
  EXPECT_EQ(json::to_pretty_string(std::vector<int>{}), "[]");
  EXPECT_EQ(json::to_pretty_string(std::map<std::string, int>{}), "{}");
}

TEST(RecordWrite, CustomWrittenFormIsUsedWhereverNestedAndInValues) {
  // Covers a list, an optional and a map, each holding a Point. The map has a single entry because
  // the order of an unordered_map is unspecified, and a second one would make the expected text
  // unstable.
  const Shape shape{{{0, 0}, {3, 4}}, Point{1, 2}, {{"m", {5, 6}}}};
  EXPECT_EQ(json::to_string(shape), R"({"corners":["0,0","3,4"],"centre":"1,2","marks":{"m":"5,6"}})");
  EXPECT_EQ(json::to_pretty_string(Shape{{}, std::nullopt, {}}),
            "{\n  \"corners\": [],\n  \"centre\": null,\n  \"marks\": {}\n}");
  EXPECT_EQ(json::to_value<nlohmann::json>(shape)["centre"], "1,2");
}

TEST(RecordWrite, TaggedUnionAsTagThenPayloadAndReadsBack) {
  const Signal ping = Ping{3, 0.35f};
  // The tag comes first and the payload's fields follow in the same object, not in a nested one.
  EXPECT_EQ(json::to_string(ping), R"({"kind":"ping","n":3,"level":0.35})");
  EXPECT_EQ(json::to_pretty_string(Signal{Pong{"x"}}), "{\n  \"kind\": \"pong\",\n  \"s\": \"x\"\n}");
  for (const Signal& s : {ping, Signal{Pong{"\"q\""}}}) {
    auto back = json::from_str<Signal>(json::to_string(s));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
  }
}

TEST(RecordWrite, StringEscapesAndBrokenUtf8) {
  // How many replacements are written depends on how far a sequence was valid. The bytes e2 82
  // begin a proper three-byte character, so together they give one. The byte c0 can never start a
  // character, and ed may not be followed by a0, so in those rows each byte is replaced by itself.
  // The text with control bytes needs an explicit length, or its leading zero byte would end it at
  // once.
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f\xc3\xa9\xf0\x9f\x91\x8d", "\"\x7f\xc3\xa9\xf0\x9f\x91\x8d\""},
      {"x\xe2\x82y", "\"x\xef\xbf\xbdy\""},                          // cut-off sequence: one replacement
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong form
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json::to_string(c.in), c.out);
    // Keys take the same treatment, and the value form holds the replaced text.
    EXPECT_EQ(json::to_string(std::map<std::string, int>{{c.in, 1}}), fmt::format("{{{}:1}}", c.out));
    EXPECT_EQ(json::to_value(c.in).dump(), c.out);
  }
}

}  // namespace

namespace {

using fixture_write::Kept;

// What a newer version wrote survives a read and a write, at every level
// that keeps it, after the declared keys; a record without it skips it.
TEST(RecordWrite, UnknownKeysOfAKeepingRecordSurviveTheRoundTrip) {
  const std::string text =
      R"({"later":{"b":[1,2.5,"x"],"a":null},"name":"n","children":[{"extra":true,"name":"c"}],"later":7,"z":-1})";
  // Both readers must agree. `later` is given twice and the last value wins, giving two kept
  // members, `later` and `z`. A repeated declared key is an error, but a repeated unknown one is
  // not.
  for (const auto& read : {json::from_str<Kept>(text), json::from_value<Kept>(nlohmann::json::parse(text))}) {
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->unknown.members.size(), 2u);
    EXPECT_EQ(read->unknown.members[0],
              (std::pair<std::string, nlohmann::json>("later", 7)));  // the last one given
    EXPECT_EQ(read->children.at(0).unknown.members.at(0).first, "extra");
  }
  const Kept kept = json::from_str<Kept>(text).value();
  // The declared keys come first, wherever the unknown ones stood in the input. The child is
  // written with an empty `children` list that its input did not have, as every declared key is
  // written.
  EXPECT_EQ(json::to_string(kept),
            R"({"name":"n","children":[{"name":"c","children":[],"extra":true}],"later":7,"z":-1})");
  EXPECT_EQ(json::from_str<Kept>(json::to_pretty_string(kept)), kept);
  // Both sides hold their keys sorted, so this compares content and not order.
  EXPECT_EQ(json::to_value<nlohmann::json>(kept), nlohmann::json::parse(json::to_string(kept)));

  // The array form has no names for them; a hand-made member under a declared key is not written twice.
  EXPECT_TRUE(json::from_str<Kept>(R"(["n",[]])")->unknown.empty());
  Kept shadowing{.name = "n", .children = {}, .unknown = {}};
  // If this member were written too, the text would hold `name` twice, and the record's reader
  // refuses a repeated declared key.
  shadowing.unknown.set("name", "other");
  EXPECT_EQ(json::to_string(shadowing), R"({"name":"n","children":[]})");
  EXPECT_EQ(json::to_string(json::from_str<Part>(R"({"b":"x","later":1})").value()), R"({"b":"x","a":null})");
}

TEST(UnknownKeys, TakeReplacesAndAddMissingKeeps) {
  json::UnknownKeys mine, theirs;
  mine.set("a", 1);
  mine.set("b", 2);
  theirs.set("b", 20);
  theirs.set("c", 30);
  // Both operations change the object they are called on, so each works on a copy and `mine` stays
  // the same starting point for the second.
  json::UnknownKeys taken = mine;
  taken.take_from(theirs);
  // A replaced key keeps its place and a new one is added at the end: `b` stays second with the
  // value 20, and `c` follows. With add_missing, below, `b` keeps its 2 and just `c` is taken
  // over.
  EXPECT_EQ(taken.members, (decltype(taken.members){{"a", 1}, {"b", 20}, {"c", 30}}));
  json::UnknownKeys added = mine;
  added.add_missing(theirs);
  EXPECT_EQ(added.members, (decltype(added.members){{"a", 1}, {"b", 2}, {"c", 30}}));
}

}  // namespace
