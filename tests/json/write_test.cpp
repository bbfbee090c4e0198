// Writing declared records: declaration order, every key present, null for
// an absent optional value, and a read of the written text gives the value back.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/read.hpp"
#include "json/write.hpp"

namespace fixture_write {

namespace json = kestrune::json;

enum class Mode { quality, game };
constexpr auto describe(json::Type<Mode>) {
  return json::enumeration<Mode>("Mode", {{Mode::quality, "Quality"}, {Mode::game, "Game"}});
}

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
constexpr auto describe(json::Type<Doc>) {
  return json::record<Doc>("Doc", json::required("zeta", &Doc::zeta), json::with_default("alpha", &Doc::alpha),
                           json::with_default("parts", &Doc::parts), json::with_default("counts", &Doc::counts),
                           json::with_default("mode", &Doc::mode));
}

}  // namespace fixture_write

namespace {

using fixture_write::Doc;
using fixture_write::Mode;
using fixture_write::Part;

TEST(RecordWrite, PrettyInDeclarationOrderWithNulls) {
  const Doc doc{"z\"\xc3\xa9", std::nullopt, {Part{"p", 0.5}, Part{"q", std::nullopt}}, {{"k", 2}}, Mode::game};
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
  EXPECT_EQ(kestrune::json::to_value<nlohmann::json>(Part{"x", 1.0}).dump(), R"({"a":1.0,"b":"x"})");
}

TEST(RecordWrite, WrittenTextReadsBackEqual) {
  const Doc doc{"", std::string("a"), {Part{"", -2.25}}, {{"x", -1}, {"y", 7}}, Mode::quality};
  auto back = kestrune::json::from_str<Doc>(kestrune::json::to_pretty_string(doc));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, doc);
}

TEST(RecordWrite, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(kestrune::json::to_string(Part{"\xff", std::nullopt}), "{\"b\":\"\xef\xbf\xbd\",\"a\":null}");
}

}  // namespace
