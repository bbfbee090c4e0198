// The strict record reader on a small fixture of records, a union and an enum.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "json/named_choice.hpp"
#include "json/read.hpp"

namespace fixture {

namespace json = kestrune::json;

// Serves both as a nested member of Sample and as the third alternative of Ev. A change to its
// fields therefore shifts expected texts in the record tests and in the union tests, such as
// `expected struct Inner with 3 elements`.
struct Inner {
  std::string id;
  std::optional<std::string> name;
  bool flag = false;
};
// A plain record description, although the type is also an alternative of Ev. Its length error
// therefore names `struct Inner`, while Ping and Move, described as variant payloads, are reported
// as `struct variant Ev::Ping` and `struct variant Ev::Move`.
constexpr auto describe(json::Type<Inner>) {
  return json::record<Inner>("Inner", json::required("id", &Inner::id),
                             json::with_default("name", &Inner::name),
                             json::with_default("flag", &Inner::flag));
}

// The order of the nine fields is also their position in the array form, so `["a",2,"n"]` fills
// id, count and note. Adding a field changes the `9 elements` in the expected errors, and moving
// one breaks the array texts.
struct Sample {
  std::string id;
  std::int64_t count = 0;
  std::optional<std::string> note;
  std::optional<std::string> extra;
  bool on = false;
  std::uint64_t size = 0;
  std::string mode;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
};
// The three kinds of field differ when input is left out. A required key must be present, while an
// optional or defaulted key may be missing from an object. In the array form `note` still needs
// its place: `["a",2]` is refused and `["a",2,null]` is accepted, because the elements after it
// have defaults. The default for mode is made by a function and applies to a missing key, not to
// an empty string.
constexpr auto describe(json::Type<Sample>) {
  return json::record<Sample>(
      "Sample", json::required("id", &Sample::id), json::required("count", &Sample::count),
      json::optional("note", &Sample::note), json::with_default("extra", &Sample::extra),
      json::with_default("on", &Sample::on), json::with_default("size", &Sample::size),
      json::with_default("mode", &Sample::mode, [] { return std::string("open"); }),
      json::with_default("tags", &Sample::tags), json::with_default("inner", &Sample::inner));
}

struct Ping {
  std::string id;
};
// The name given here is the one that appears in error texts. The tag `ping` that selects this
// type in the input is set in the description of Ev instead.
constexpr auto describe(json::Type<Ping>) {
  return json::variant_payload<Ping>("Ev::Ping", json::required("id", &Ping::id));
}

struct Move {
  std::string from;
  std::optional<std::string> to;
};
constexpr auto describe(json::Type<Move>) {
  return json::variant_payload<Move>("Ev::Move", json::required("from", &Move::from),
                                     json::with_default("to", &Move::to));
}

using Ev = std::variant<Ping, Move, Inner>;
// Tags are matched to alternatives by position, so this list must keep the order of the variant:
// `ping` selects Ping, `move` Move and `inner` Inner. Swapping two tags would still compile, but
// would read payloads into the wrong type.
constexpr auto describe(json::Type<Ev>) {
  return json::tagged_union<Ev>("Ev", "event", {"ping", "move", "inner"});
}

enum class Level { low, high };
// The strings are the accepted spellings, matched by exact case: `"High"` reads as Level::high and
// `"high"` is an unknown variant.
constexpr auto describe(json::Type<Level>) {
  return json::enumeration<Level>("Level", {{Level::low, "Low"}, {Level::high, "High"}});
}

// An enumeration that also reads its unit-variant object form.
enum class Profile { quality, game };
constexpr auto describe(json::Type<Profile>) {
  return json::enumeration<Profile>("Profile", {{Profile::quality, "Quality"}, {Profile::game, "Game"}});
}
// Stands in the namespace of Profile so that argument-dependent lookup finds it from inside the
// json library. Being a template over the source, it serves both text and parsed values. Level has
// no such overload.
template <class Src>
void read_value(Src& src, Profile& out) {
  json::read_named_choice(src, out);
}
}  // namespace fixture

namespace {

using fixture::Ev;
using fixture::Sample;
using kestrune::json::from_str;
using kestrune::json::from_value;

// `error` is the complete message, position included where the reader gives one, so a change in
// wording or in column counting shows up here.
struct ErrorCase {
  const char* text;
  const char* error;
};

// Takes the reader as a parameter so that one table format serves records, unions, enums and
// parsed values. ASSERT_FALSE leaves this helper alone: the remaining rows are skipped, but the
// calling test carries on after the call. It also guards the next line, since error() may be used
// only on a failed result.
void expect_errors(const std::vector<ErrorCase>& cases, auto read) {
  for (const auto& c : cases) {
    auto result = read(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.error) << c.text;
  }
}

TEST(RecordRead, ObjectWithOnlyRequiredKeysTakesDefaults) {
  // The keys come in the reverse of their declared order, so this also shows that an object is
  // matched by name and not by position.
  auto s = from_str<Sample>(R"({"count": -3, "id": "a"})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->id, "a");
  EXPECT_EQ(s->count, -3);
  EXPECT_FALSE(s->note);
  EXPECT_FALSE(s->extra);
  EXPECT_FALSE(s->on);
  EXPECT_EQ(s->size, 0u);
  EXPECT_EQ(s->mode, "open");
  EXPECT_TRUE(s->tags.empty());
  EXPECT_FALSE(s->inner);
}

TEST(RecordRead, FullObjectAndNestedRecord) {
  auto s = from_str<Sample>(
      R"({"id":"","count":9223372036854775807,"note":null,"extra":"x","on":true,"size":18446744073709551615,)"
      R"("mode":"","tags":["t","\u00e9\ud83d\ude00"],"inner":["i",null]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->id, "");
  EXPECT_EQ(s->count, INT64_MAX);
  EXPECT_EQ(s->extra, "x");
  EXPECT_TRUE(s->on);
  EXPECT_EQ(s->size, UINT64_MAX);
  // An empty string that was given is kept; the default "open" must not replace it.
  EXPECT_EQ(s->mode, "");
  EXPECT_EQ(s->tags, (std::vector<std::string>{"t", "\xc3\xa9\xf0\x9f\x98\x80"}));
  ASSERT_TRUE(s->inner);
  EXPECT_EQ(s->inner->id, "i");
  EXPECT_FALSE(s->inner->name);
  EXPECT_FALSE(s->inner->flag);
}

TEST(RecordRead, UnknownKeysAreSkippedWhateverTheirValue) {
  // `Count` differs from `count` in case, so it is an unknown key and its string value causes no
  // type error. The key `a` given twice inside `x` is no error either, as the duplicate check
  // concerns declared keys.
  auto s = from_str<Sample>(
      R"({"x":{"a":[1,{"b":null}],"a":2},"id":"a","Count":"no","count":1,"y":[true,false,-1.5e3,"s"]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->count, 1);
}

TEST(RecordRead, PresenceAndTypeErrors) {
  // The column tells which character the reader stopped at. A missing field is reported at the
  // closing brace, and a repeated one at the colon after its second key. A mismatched null or
  // string is reported where it starts, a number at its last character: `1.0` fills columns 19 to
  // 21 and is reported at 21. A number written with a fraction or an exponent counts as floating
  // point even when whole, so `1e2` is refused as `100.0`.
  expect_errors(
      {
          {R"({})", "missing field `id` at line 1 column 2"},
          {R"({"count":1})", "missing field `id` at line 1 column 11"},
          {"{\n  \"id\": \"a\"\n}", "missing field `count` at line 3 column 1"},
          {R"({"id":"a","count":1,"id":"b"})", "duplicate field `id` at line 1 column 25"},
          {R"({"id":"a","count":1,"on":null})", "invalid type: null, expected a boolean at line 1 column 26"},
          {R"({"id":"a","count":1,"mode":null})",
           "invalid type: null, expected a string at line 1 column 28"},
          {R"({"id":"a","count":1,"tags":null})",
           "invalid type: null, expected a sequence at line 1 column 28"},
          {R"({"id":"a","count":1,"tags":[1]})",
           "invalid type: integer `1`, expected a string at line 1 column 29"},
          {R"({"id":7,"count":1})", "invalid type: integer `7`, expected a string at line 1 column 7"},
          {R"({"id":"a","count":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 19"},
          {R"({"id":"a","count":1.0})",
           "invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
          {R"({"id":"a","count":1e2})",
           "invalid type: floating point `100.0`, expected i64 at line 1 column 21"},
          {R"({"id":"a","count":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
          {R"({"id":"a","count":1,"size":-1})",
           "invalid value: integer `-1`, expected u64 at line 1 column 29"},
          {R"({"id":"a","count":1,"inner":"x"})",
           "invalid type: string \"x\", expected struct Inner at line 1 column 29"},
          {R"({"id":"a","count":1,"inner":{}})", "missing field `id` at line 1 column 30"},
          {R"({"id":"a","count":1,"inner":{"id":"i","flag":null}})",
           "invalid type: null, expected a boolean at line 1 column 46"},
          {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 1"},
          {R"({"id":"a","count":1} x)", "trailing characters at line 1 column 22"},
          {R"({"id":"a","count":1}{})", "trailing characters at line 1 column 21"},
      },
      [](const char* t) { return from_str<Sample>(t); });
}

TEST(RecordRead, NegativeRangeEdges) {
  // The lowest 64-bit value has no positive counterpart, so a reader that parsed the digits first
  // and negated them afterwards as a signed number would overflow here.
  auto min = from_str<Sample>(R"({"id":"a","count":-9223372036854775808})");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->count, INT64_MIN);
  // One below the minimum fits neither 64-bit integer type, so it is reported as floating point.
  // By contrast 9223372036854775808, one above the signed maximum, still fits an unsigned integer
  // and is reported as an integer of invalid value.
  auto below = from_str<Sample>(R"({"id":"a","count":-9223372036854775809})");
  ASSERT_FALSE(below);
  EXPECT_NE(below.error().message().find("invalid type: floating point"), std::string::npos);
  auto above = from_str<Sample>(R"({"id":"a","count":1,"size":18446744073709551616})");
  ASSERT_FALSE(above);
  EXPECT_NE(above.error().message().find("expected u64"), std::string::npos);
}

// "-0" is the integer zero, in text as in a parsed value, signed or unsigned.
TEST(RecordRead, NegativeZeroIsZero) {
  const char* text = R"({"id":"a","count":-0,"size":-0})";
  // Both results are copied into the list, so one loop body checks the text reader and the
  // parsed-value reader against the same expectations.
  for (const auto& s : {from_str<Sample>(text), from_value<Sample>(nlohmann::json::parse(text))}) {
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->size, 0u);
  }
  // The fraction alone makes this a floating-point number, so it is refused for an integer field
  // although its value is zero.
  auto fraction = from_str<Sample>(R"({"id":"a","count":1,"size":-0.0})");
  ASSERT_FALSE(fraction);
  EXPECT_NE(fraction.error().message().find("invalid type: floating point"), std::string::npos);
}

TEST(RecordRead, ArrayForm) {
  // Three elements are the fewest that Sample accepts: id, count and the place of note. The six
  // after it fall back to their defaults.
  auto shortest = from_str<Sample>(R"(["a", 2, null])");
  ASSERT_TRUE(shortest) << shortest.error().message();
  EXPECT_EQ(shortest->count, 2);
  EXPECT_EQ(shortest->mode, "open");

  // In the array form a null holds the place of an absent optional, here the fourth element,
  // `extra`. The last element shows that an object may be nested in an array-form record.
  auto full = from_str<Sample>(R"(["a",2,"n",null,true,5,"m",["t"],{"id":"i"}])");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->note, "n");
  EXPECT_EQ(full->size, 5u);
  ASSERT_TRUE(full->inner);

  // Too few elements give a length error at the closing bracket, while a tenth element is reported
  // as trailing characters where it starts, at column 37. The last row shows that null does not
  // stand for a default: `on` is a plain bool and refuses it.
  expect_errors(
      {
          {R"([])", "invalid length 0, expected struct Sample with 9 elements at line 1 column 2"},
          {R"(["a",2])", "invalid length 2, expected struct Sample with 9 elements at line 1 column 7"},
          {R"(["a",2,null,null,true,5,"m",[],null,1])", "trailing characters at line 1 column 37"},
          {R"(["a",2,null,null,null])", "invalid type: null, expected a boolean at line 1 column 18"},
      },
      [](const char* t) { return from_str<Sample>(t); });
}

TEST(RecordRead, SyntaxErrorsArePositioned) {
  expect_errors(
      {
          {"", "EOF while parsing a value at line 1 column 1"},
          {R"({"id":"a",})", "trailing comma at line 1 column 11"},
          {R"({"id" "a"})", "expected `:` at line 1 column 7"},
          {R"({id:1})", "key must be a string at line 1 column 2"},
          {R"({"id":"a" "count":1})", "expected `,` or `}` at line 1 column 11"},
          {R"({"id":"a","count":01})", "invalid number at line 1 column 20"},
          {R"({"id":"a","count":tru})", "expected ident at line 1 column 22"},
          {"{\"id\":\"a\x01\"}",
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
          {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
          {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
          {R"({"id":"\x"})", "invalid escape at line 1 column 9"},
          {R"({"id":"a)", "EOF while parsing a string at line 1 column 9"},
      },
      [](const char* t) { return from_str<Sample>(t); });
}

TEST(RecordRead, DeepNestingFailsInsteadOfOverflowing) {
  // The brackets sit under an unknown key, so the depth limit has to hold while a value is being
  // skipped and not just while fields are read. Without it, 100000 levels of recursion could
  // exhaust the stack before an error was returned.
  std::string deep =
      R"({"id":"a","count":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto s = from_str<Sample>(deep);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("recursion limit exceeded"), std::string::npos);
}

// A union inside a list counts its nesting from the list's depth, whichever
// element it is: a union read before it must not reset the count.
TEST(UnionRead, NestingLimitHoldsAfterAnEarlierUnion) {
  // The object and its 127 brackets make 128 levels, and the list around them makes 129. The depth
  // must be counted from the list, or the nesting would seem one level shallower than it is.
  std::string deep = R"({"event":"ping","id":"a","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  auto alone = from_str<std::vector<Ev>>("[" + deep + "]");
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().message().find("recursion limit exceeded"), std::string::npos);
  auto second = from_str<std::vector<Ev>>(R"([{"event":"ping","id":"b"},)" + deep + "]");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("recursion limit exceeded"), std::string::npos);
  // The control case: two unions in one list read well when shallow, so the refusals above come
  // from the depth and not from the second union.
  auto shallow = from_str<std::vector<Ev>>(R"([{"event":"ping","id":"b"},{"event":"move","from":"c"}])");
  ASSERT_TRUE(shallow) << shallow.error().message();
  EXPECT_EQ(shallow->size(), 2u);
}

// Beyond a double's range a number is refused whatever its spelling; below
// it, it is zero. Where the magnitude lies depends on the digits and the
// exponent together, not on either alone.
TEST(NumberRead, RangeByMagnitudeNotBySpelling) {
  // Long enough that the digits alone leave the range of a double, whose largest value is about
  // 1.8e308. A one followed by these zeros is 1e400; with `e-1` it is 1e399 and with `e-80` still
  // 1e320, all too large. In the other direction `0.001e312` looks small but is 1e309. The last
  // entry has an exponent that would overflow an integer type itself.
  const std::string zeros(400, '0');
  const std::string huge[] = {
      "1e400",
      "-1e400",
      "1" + zeros + "e-1",
      "1" + zeros + ".5",
      "-1" + zeros + "e-80",
      "0.001e312",
      "1e99999999999999999999999",
  };
  for (const std::string& text : huge) {
    auto n = from_str<double>(text);
    // The dereference in the message is evaluated only when the assertion fails, which is when a
    // value is present.
    ASSERT_FALSE(n) << text << " read as " << *n;
    EXPECT_EQ(n.error().message(), "number out of range at line 1 column 1") << text;
  }
  // The same digits can end on either side. With 400 zeros after the point, a final 1 stands for
  // 1e-401: `e+5` leaves 1e-396, which reads as zero, while `e400` brings it back to 0.1. In the
  // last row the digits are zero, so even a huge exponent must not count as out of range.
  const std::pair<std::string, double> read[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0." + zeros + "1e+5", 0.0},
      {"0." + zeros + "1e400", 0.1},
      {"1" + zeros + "e-500", 1e-100},
      {"1e-99999999999999999999999", 0.0},
      {"0e99999999999999999999999", 0.0},
  };
  for (const auto& [text, value] : read) {
    auto n = from_str<double>(text);
    ASSERT_TRUE(n) << text << ": " << n.error().message();
    EXPECT_DOUBLE_EQ(*n, value) << text;
    // The comparison above treats 0.0 and -0.0 as equal, so the sign kept by `-1e-400` needs a
    // check of its own.
    EXPECT_EQ(std::signbit(*n), std::signbit(value)) << text;
  }
}

TEST(RecordRead, Lists) {
  auto empty = from_str<std::vector<Sample>>(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // One faulty element fails the whole list. The column counts from the start of the text, not of
  // the element: the closing brace of the second object is at column 32.
  auto one_bad = from_str<std::vector<Sample>>(R"([{"id":"a","count":1},{"id":"b"}])");
  ASSERT_FALSE(one_bad);
  EXPECT_EQ(one_bad.error().message(), "missing field `count` at line 1 column 32");
}

// The head of a list reads its first values by the list's rules and stops
// there: what follows is never looked at, even where it would fail the
// whole read.
TEST(RecordRead, HeadOfListReadsItsFirstValuesOnly) {
  using kestrune::json::head_of_list;
  // A null `error` marks a case that must succeed, in which `ids` lists what is read in order.
  // Otherwise `ids` is unused.
  struct Case {
    const char* what;
    const char* text;
    std::size_t count;
    std::vector<std::string> ids;  // read
    const char* error;             // or this error, the whole read's own
  };
  // `count` is an upper bound and not a demand: asking for five values of a one-element list gives
  // that one, and asking for three of an empty list gives none. In the first two cases the fault
  // lies in the third element, just past the two asked for. A fault inside the head, or a value
  // that is no list, still fails.
  const Case cases[] = {
      {"a broken tail",
       R"([{"id":"a","count":1},{"id":"b","count":2},{"id":"c"} ,, garbage)",
       2,
       {"a", "b"},
       nullptr},
      {"a cut text", R"( [{"id":"a","count":1},{"id":"b","count":2},{"id":"c","cou)", 2, {"a", "b"}, nullptr},
      {"shorter than the head", R"([{"id":"a","count":1}] )", 5, {"a"}, nullptr},
      {"empty", "[]", 3, {}, nullptr},
      {"a fault in the head",
       R"([{"id":"a","count":1},{"id":"b"},{"id":"c","count":3}])",
       2,
       {},
       "missing field `count` at line 1 column 32"},
      {"a type fault in the head",
       R"([{"id":"a","count":"1"}])",
       1,
       {},
       "invalid type: string \"1\", expected i64 at line 1 column 20"},
      {"no list",
       R"({"id":"a","count":1})",
       1,
       {},
       "invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto head = head_of_list<Sample>(c.text, c.count);
    if (c.error) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().message(), c.error);
      // The same text as the whole read gives.
      EXPECT_EQ(from_str<std::vector<Sample>>(c.text).error().message(), c.error);
      // A failed head holds no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(head) << head.error().message();
    std::vector<std::string> ids;
    for (const auto& s : *head) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(RecordRead, FromParsedValueMatchesText) {
  auto s = from_value<Sample>(nlohmann::json::parse(R"({"id":"a","count":1,"inner":{"id":"i","name":"n"}})"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->inner->name, "n");
  // A parsed value no longer knows its place in a text, so these messages carry no line or column.
  // The ten-element array gives a length error here, where the text reader speaks of trailing
  // characters. Each text must be valid JSON, since nlohmann's parse throws on a syntax error
  // before from_value is called.
  expect_errors(
      {
          {R"({"count":1})", "missing field `id`"},
          {R"({"id":"a","count":1.5})", "invalid type: floating point `1.5`, expected i64"},
          {R"(["a",1,null,null,false,0,"m",[],null,7])",
           "invalid length 10, expected 9 elements in sequence"},
          {R"(["a"])", "invalid length 1, expected struct Sample with 9 elements"},
      },
      [](const char* t) { return from_value<Sample>(nlohmann::json::parse(t)); });
}

TEST(UnionRead, TagAnywhereAndArrayForm) {
  // The tag decides which type the other keys belong to, so a tag in the middle or at the end
  // means that fields seen earlier can be placed only once it is known. In the array form the tag
  // must come first.
  for (const char* text :
       {R"({"event":"move","from":"a","to":"b"})", R"({"from":"a","to":"b","event":"move"})",
        R"({"from":"a","event":"move","to":"b","other":{}})", R"(["move","a","b"])"}) {
    auto ev = from_str<Ev>(text);
    ASSERT_TRUE(ev) << text << ": " << ev.error().message();
    // get_if gives null when another alternative is held, so a wrong choice fails the assertion,
    // where std::get would throw.
    const auto* move = std::get_if<fixture::Move>(&*ev);
    ASSERT_NE(move, nullptr) << text;
    EXPECT_EQ(move->from, "a");
    EXPECT_EQ(move->to, "b");
  }
  auto inner = from_str<Ev>(R"({"id":"x","event":"inner"})");
  ASSERT_TRUE(inner);
  EXPECT_EQ(std::get<fixture::Inner>(*inner).id, "x");
}

// A frame may carry white space around its value; the union reads its payload
// again from where the value starts, not from before the white space.
TEST(UnionRead, WhiteSpaceAroundTheValue) {
  // Six leading spaces, four trailing ones and five values make 120 texts. They cover both the
  // tag-first and the tag-later order, and both the object and the array form.
  for (const char* space : {" ", "\n", "\t", "\r\n", "  \n ", "\n\t\r "}) {
    for (const char* trailing : {"", " ", "\n", " \r\n\t"}) {
      for (const char* value :
           {R"({"event":"move","from":"a","to":"b"})", R"({"from":"a","event":"move","to":"b"})",
            R"(["move","a","b"])", R"({ "event" : "move" , "from" : "a" , "to" : "b" })",
            R"([ "move" , "a" , "b" ])"}) {
        const std::string text = std::string(space) + value + trailing;
        auto ev = from_str<Ev>(text);
        ASSERT_TRUE(ev) << '"' << text << "\": " << ev.error().message();
        const auto* move = std::get_if<fixture::Move>(&*ev);
        ASSERT_NE(move, nullptr) << text;
        EXPECT_EQ(move->from, "a");
        EXPECT_EQ(move->to, "b");
      }
    }
  }
  // Nested, after a key's colon.
  auto map = from_str<std::map<std::string, Ev>>(R"({"p": {"event":"ping","id":"a"},"m":)"
                                                 "\n\t"
                                                 R"(["move","b"]})");
  // The line break and tab before the second value come from an ordinary literal between two raw
  // ones, so they are real white space. That value also leaves out `to`, which has a default.
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(std::get<fixture::Ping>(map->at("p")).id, "a");
  EXPECT_EQ(std::get<fixture::Move>(map->at("m")).from, "b");
  // Errors still point into the value, counted from the start of the text.
  expect_errors(
      {
          {"  \n {\"id\":\"a\"}", "missing field `event` at line 2 column 11"},
          {"\n {\"event\":\"ping\"}", "missing field `id` at line 2 column 17"},
          {"\t[\"ping\"]",
           "invalid length 0, expected struct variant Ev::Ping with 1 element at line 1 column 9"},
          {" {\"event\":\"ping\",\"id\":\"a\"} x", "trailing characters at line 1 column 28"},
      },
      [](const char* t) { return from_str<Ev>(t); });
}

TEST(UnionRead, Errors) {
  // The message without a position, as a parsed value gives it at the end of this test. The same
  // message read from text has the column of the tag's closing quote added.
  const char* unknown = "unknown variant `Ping`, expected one of `ping`, `move`, `inner`";
  // In the array form the tag is not counted: `["ping"]` has length 0 and `["ping","a","b"]` has
  // length 2 where 1 is expected. An empty array has no tag at all and so gives the same error as
  // an empty object. The last row shows that an unknown key must still hold well-formed JSON.
  expect_errors(
      {
          {R"({})", "missing field `event` at line 1 column 2"},
          {R"([])", "missing field `event` at line 1 column 2"},
          {R"({"id":"a"})", "missing field `event` at line 1 column 10"},
          {R"({"event":"ping","id":"a","event":"ping"})", "duplicate field `event` at line 1 column 33"},
          {R"({"event":"Ping","id":"a"})",
           "unknown variant `Ping`, expected one of `ping`, `move`, `inner` at line 1 column 15"},
          {R"({"event":3,"id":"a"})",
           "invalid type: integer `3`, expected variant identifier at line 1 column 10"},
          {R"("ping")",
           "invalid type: string \"ping\", expected internally tagged enum Ev at line 1 column 1"},
          {R"({"event":"ping"})", "missing field `id` at line 1 column 16"},
          {R"({"event":"ping","id":"a","id":"b"})", "duplicate field `id` at line 1 column 30"},
          {R"({"event":"move","from":1})",
           "invalid type: integer `1`, expected a string at line 1 column 24"},
          {R"(["ping"])",
           "invalid length 0, expected struct variant Ev::Ping with 1 element at line 1 column 8"},
          {R"(["move"])",
           "invalid length 0, expected struct variant Ev::Move with 2 elements at line 1 column 8"},
          {R"(["ping","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 16"},
          {R"(["inner"])", "invalid length 0, expected struct Inner with 3 elements at line 1 column 9"},
          {R"({"event":"ping","id":"a"} {})", "trailing characters at line 1 column 27"},
          {R"({"event":"ping","id":"a","x":[})", "expected value at line 1 column 31"},
      },
      [](const char* t) { return from_str<Ev>(t); });
  auto from_parsed = from_value<Ev>(nlohmann::json::parse(R"({"event":"Ping"})"));
  ASSERT_FALSE(from_parsed);
  EXPECT_EQ(from_parsed.error().message(), unknown);
}

TEST(EnumRead, NamesOnly) {
  auto high = from_str<fixture::Level>(R"("High")");
  ASSERT_TRUE(high);
  EXPECT_EQ(*high, fixture::Level::high);
  // A wrong name is reported at its closing quote, column 6, after the string has been read; a
  // value of the wrong type is reported where it starts.
  expect_errors({{R"("high")", "unknown variant `high`, expected one of `Low`, `High` at line 1 column 6"},
                 {"1", "invalid type: integer `1`, expected enum Level at line 1 column 1"}},
                [](const char* t) { return from_str<fixture::Level>(t); });
}

// The type's own reader serves at the top level as it does nested in a record.
TEST(EnumRead, UnitVariantFormAtTopLevel) {
  for (const char* text : {R"("Game")", R"({"Game":null})", R"( { "Game" : null } )"}) {
    auto text_read = from_str<fixture::Profile>(text);
    ASSERT_TRUE(text_read) << text << ": " << text_read.error().message();
    EXPECT_EQ(*text_read, fixture::Profile::game);
    auto value_read = from_value<fixture::Profile>(nlohmann::json::parse(text));
    ASSERT_TRUE(value_read) << text << ": " << value_read.error().message();
    EXPECT_EQ(*value_read, fixture::Profile::game);
  }
  // The two spellings may be mixed within one list, as each element is read on its own.
  auto list = from_str<std::vector<fixture::Profile>>(R"([{"Quality":null},"Game"])");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector{fixture::Profile::quality, fixture::Profile::game}));
  // Each text breaks one rule of the object form: the value must be null, there must be exactly
  // one key, and the name must match in case.
  for (const char* text : {R"({"Game":1})", R"({"Game":null,"Quality":null})", R"({})", R"({"game":null})"})
    EXPECT_FALSE(from_str<fixture::Profile>(text)) << text;
}

TEST(ReadError, IsAProgramError) {
  auto s = from_str<Sample>("{}");
  ASSERT_FALSE(s);
  // The reference to the base type lets code that handles any kestrune::Error take a read error as
  // well. The line and column are also available as numbers, so callers need not pick them out of
  // the message.
  const kestrune::Error& base = s.error();
  EXPECT_EQ(base.message(), "missing field `id` at line 1 column 2");
  EXPECT_EQ(s.error().line(), 1u);
  EXPECT_EQ(s.error().column(), 2u);
}

}  // namespace
