// The portal's request paths and tokens, the SelectSources options and the
// readers of the ScreenCast answers.
#include <gtest/gtest.h>

#include <set>

#include "desktop/portal.hpp"
#include "screenshare/capture_linux.hpp"

namespace portal = kestrune::desktop::portal;
namespace platform = kestrune::screenshare::capture::platform;
using kestrune::desktop::dbus::Variant;

namespace {

// The type given to the parser makes any text that isn't an a{sv} fail. An a{sv} is an array of
// entries, not a real map, so a text may repeat a key; the duplicate cases below depend on that.
Variant parse(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(G_VARIANT_TYPE("a{sv}"), text, nullptr, nullptr, &error);
  EXPECT_TRUE(v) << (error ? error->message : "");
  if (error) g_error_free(error);
  return Variant(g_variant_ref_sink(v));
}

// key -> "type value" of an a{sv}.
std::map<std::string, std::string> entries(GVariant* dict) {
  std::map<std::string, std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, dict);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends the key out of the dictionary, so it is not freed, while "v" hands over a new
  // reference that the loop must drop. If a key came twice, the later entry would win in the map.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // FALSE prints without type annotations, so a uint32 2 gives just "2". The type string in
    // front makes it "u 2", which keeps it apart from an int32 "i 2".
    gchar* text = g_variant_print(value, FALSE);
    out[key] = std::string(g_variant_get_type_string(value)) + " " + text;
    g_free(text);
    g_variant_unref(value);
  }
  return out;
}

}  // namespace

TEST(PortalRequests, RequestPathAndTokens) {
  EXPECT_EQ(portal::request_path_for(":1.42", "T"), "/org/freedesktop/portal/desktop/request/1_42/T");
  // Every dot becomes an underscore, not only the first, and the leading colon goes.
  EXPECT_EQ(portal::request_path_for(":1.4.2", "T"), "/org/freedesktop/portal/desktop/request/1_4_2/T");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string t = portal::token();
    // 8 characters of "kestrune" and 32 hex digits.
    ASSERT_EQ(t.size(), 40u);
    EXPECT_TRUE(t.starts_with("kestrune"));
    EXPECT_EQ(t.substr(8).find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    // The token is the last element of the request path, where D-Bus allows only letters, digits
    // and underscores.
    EXPECT_TRUE(g_variant_is_object_path(("/" + t).c_str()));
    seen.insert(t);
  }
  // The set drops repeats, so 16 entries mean that no two tokens were equal.
  EXPECT_EQ(seen.size(), 16u);
}

TEST(PortalRequests, SelectSourcesOptions) {
  const std::map<std::string, std::string> base{
      {"handle_token", "s 'kestruneT'"}, {"multiple", "b false"}, {"cursor_mode", "u 2"}};
  const struct {
    const char* name;
    std::uint32_t types;
    // This alone decides persist_mode; restore_token depends only on a token that is present and
    // not empty.
    bool remember;
    std::optional<std::string> token;
    std::map<std::string, std::string> more;
  } cases[] = {
      {"a screen, nothing remembered", 1, false, std::nullopt, {{"types", "u 1"}}},
      {"a window", 2, false, std::nullopt, {{"types", "u 2"}}},
      {"remembered with a token",
       1,
       true,
       "tok",
       {{"types", "u 1"}, {"persist_mode", "u 2"}, {"restore_token", "s 'tok'"}}},
      {"a token without remembering", 2, false, "tok", {{"types", "u 2"}, {"restore_token", "s 'tok'"}}},
      {"an empty token is not sent", 1, true, "", {{"types", "u 1"}, {"persist_mode", "u 2"}}},
  };
  for (const auto& c : cases) {
    Variant options(
        g_variant_ref_sink(platform::select_sources_options("kestruneT", c.types, c.remember, c.token)));
    auto expected = base;
    expected.insert(c.more.begin(), c.more.end());
    // Comparing whole maps also catches an option too many: the empty token case expects the three
    // base entries, types and persist_mode, so a restore_token would fail it.
    EXPECT_EQ(entries(options.get()), expected) << c.name;
  }
}

TEST(PortalRequests, StartResults) {
  // Each stream is a node id with its own a{sv}. The keys 'other' and 'unknown' must be passed
  // over without an error.
  auto one = platform::read_start_response(
      parse("{'streams': <[(uint32 57, {'id': <'0'>, 'size': <(1920, 1080)>, 'source_type': <uint32 1>, "
            "'other': <true>})]>, 'restore_token': <'abc'>, 'unknown': <42>}")
          .get());
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_TRUE(one->streams);
  ASSERT_EQ(one->streams->size(), 1u);
  EXPECT_EQ(one->streams->front().first, 57u);
  EXPECT_EQ(one->streams->front().second.size, (std::pair<std::int32_t, std::int32_t>{1920, 1080}));
  EXPECT_EQ(one->streams->front().second.source_type, 1u);
  EXPECT_EQ(one->restore_token, "abc");

  // Both fields are optional: an empty answer is a success with neither set.
  auto empty = platform::read_start_response(parse("@a{sv} {}").get());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->streams);
  EXPECT_FALSE(empty->restore_token);

  // The last two cases have their fault inside a stream's own dictionary, and the error names that
  // inner field.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"{'restore_token': <'a'>, 'restore_token': <'b'>}", "duplicate field `restore_token`"},
      {"{'restore_token': <uint32 1>}", "invalid type for `restore_token`"},
      {"{'streams': <[(uint32 1, {'size': <'big'>})]>}", "invalid type for `size`"},
      {"{'streams': <[(uint32 1, {'id': <'a'>, 'id': <'b'>})]>}", "duplicate field `id`"},
  };
  for (const auto& c : bad) {
    auto read = platform::read_start_response(parse(c.text).get());
    ASSERT_FALSE(read) << c.text;
    // Only the start is compared, so the message may go on with details.
    EXPECT_TRUE(read.error().message().starts_with(c.error)) << read.error().message();
  }
}

TEST(PortalRequests, SessionHandle) {
  // The handle may come as a plain string or, as in the next check, as an object path; both read
  // as the same text.
  EXPECT_EQ(portal::read_session_handle(parse("{'session_handle': <'/a/b'>, 'x': <1>}").get()).value(),
            "/a/b");
  EXPECT_EQ(portal::read_session_handle(parse("{'session_handle': <objectpath '/a/c'>}").get()).value(),
            "/a/c");
  // Unlike the fields of the Start answer, the handle is required. The last case has an accepted
  // type, but its text is no object path, which gives a different error from a wrong type.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"@a{sv} {}", "missing field `session_handle`"},
      {"{'other': <'/a'>}", "missing field `session_handle`"},
      {"{'session_handle': <'/a'>, 'session_handle': <'/b'>}", "duplicate field `session_handle`"},
      {"{'session_handle': <uint32 3>}", "invalid type for `session_handle`"},
      {"{'session_handle': <'not a path'>}", "invalid session handle \"not a path\""},
  };
  for (const auto& c : bad) {
    auto read = portal::read_session_handle(parse(c.text).get());
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().message().starts_with(c.error)) << read.error().message();
  }
}
