// The voice activity card: when the rail shows it, what it lists and in which
// order, the initials and avatar addresses, the cut at twelve members and
// where it is placed.
#include "api/media_proxy.hpp"
#include "components/rail/voice_activity_card.hpp"
#include "rail_fixture.hpp"
#include "support/media_target.hpp"

namespace kestrune::testing {
namespace {

using components::rail::VoiceActivityCard;
using components::rail::VoiceActivityCardProps;
using state::server_activity::ServerActivity;
using ui::by_class;

// Checks the voice activity card by turning its DOM into short text lines and comparing whole
// lists of them. A test fills the activity of the server "srv" with set(), mounts the card with
// show() and reads it back with lines(). set() does not settle, so it either comes before show()
// or needs a settle after it. The hover test at the end goes through the rail instead, where mouse
// events open and close the card.
class VoiceCardTest : public ScreenTest {
 protected:
  void show(double pointer_y = 100.5) {
    mount(ui::component(VoiceActivityCard, VoiceActivityCardProps{"srv", s, pointer_y}));
  }
  // Replaces the whole map, so "srv" is the one server with activity and nothing from an earlier
  // call remains.
  void set(ServerActivity a) { s->server.server_activity.set({{"srv", std::move(a)}}); }
  // The card as lines: "@header", "#channel", "name [avatar]", "+n more".
  std::vector<std::string> lines() {
    // A missing card gives an empty list and not a failure, so comparing the result with the
    // expected lines reports the difference.
    std::vector<std::string> out;
    const auto card = dom_.find(ui::by_attr("id", "rail-voice-card"));
    if (!card) return out;
    for (auto n : dom_.child_elements(*card)) {
      if (dom_.has_class(n, "rail-voice-card-server")) {
        out.push_back("@" + dom_.text(n));
      } else if (dom_.has_class(n, "rail-voice-card-channel")) {
        out.push_back("#" + dom_.text(dom_.get(ui::by_tag("span"), n)));
      } else if (dom_.has_class(n, "rail-voice-card-user")) {
        const auto avatar = dom_.get(by_class("rail-voice-card-avatar"), n);
        // Tells the two kinds of avatar apart: an image gives its address after "img:", anything
        // else the initials it shows.
        const std::string face =
            dom_.tag(avatar) == "img" ? "img:" + dom_.attr(avatar, "src").value_or("") : dom_.text(avatar);
        out.push_back(dom_.text(dom_.get(ui::by_tag("span"), n)) + " [" + face + "]");
      } else {
        // Takes in whatever has none of the three classes, which covers the "+n more" line and
        // also the warning of a plain HTTP server.
        out.push_back(dom_.text(n));
      }
    }
    return out;
  }
};

ServerActivity with_channels(std::vector<std::tuple<std::string, std::string, std::int64_t>> channels) {
  ServerActivity a;
  for (auto& [id, name, position] : channels) a.voice_channels[id] = {name, position};
  return a;
}

TEST_F(VoiceCardTest, ShowsNothingWithoutSomebodyInAKnownVoiceChannel) {
  show();
  EXPECT_EQ(dom_.find_all(by_class("rail-voice-card")).size(), 0u) << "no activity entry";
  auto a = with_channels({{"v", "Lounge", 0}});
  // An entry in in_voice counts only if its channel is in voice_channels, so "u1" must neither
  // open the card nor be listed after "u2" joins.
  a.in_voice["u1"] = "gone";  // a channel the server no longer lists
  set(a);
  settle();
  EXPECT_FALSE(shows("rail-voice-card")) << "only empty channels";
  // Somebody joins: the open card appears without being hovered again.
  s->server.server_activity.update([](auto& m) { m["srv"].in_voice["u2"] = "v"; });
  settle();
  // "u2" has no entry in members and becomes "Someone"; without a server label the header falls
  // back to the address.
  EXPECT_EQ(lines(), (std::vector<std::string>{"@srv", "#Lounge", "Someone [S]"}));
}

TEST_F(VoiceCardTest, ListsChannelsByPositionThenNameAndMembersByLowerCasedName) {
  // "Empty" would come first at position -1 but is dropped, as nobody is in it. The two channels
  // at position 1 differ only in case: "General" precedes "general" because G sorts before g,
  // although its id c2 is the later one.
  auto a =
      with_channels({{"c1", "general", 1}, {"c2", "General", 1}, {"c0", "Stage", 0}, {"c9", "Empty", -1}});
  a.in_voice = {{"b", "c1"}, {"A", "c1"}, {"c", "c1"}, {"x", "c2"}, {"s", "c0"}, {"e", "c0"}, {"n", "c0"}};
  // In lower case the order in "Stage" is the empty name, "ßtefan", "émile". Comparing the names
  // as written would put É (U+00C9) ahead of ß (U+00DF) and swap the last two.
  a.members = {{"b", {"bob", false}},   {"A", {"Alice", true}},   {"c", {"carol", false}},
               {"x", {"Ärger", false}}, {"s", {"ßtefan", false}}, {"e", {"", false}},
               {"n", {"Émile", true}}};
  set(a);
  s->dm.server_labels.set({{"srv", "Kestrel Bay"}});
  s->members.user_avatar_versions.set({{"A", 7}});
  show();
  // The version falls back to 0 for a member without one, as "n" shows; "A" has 7.
  const auto avatar = [](const std::string& id, int v) {
    return "img:" +
           api::media_proxy::media_url("srv", "/api/v1/users/" + id + "/avatar?v=" + std::to_string(v));
  };
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"@Kestrel Bay", "#Stage", " [?]", "ßtefan [SS]",
                                      "Émile [" + avatar("n", 0) + "]", "#General", "Ärger [Ä]", "#general",
                                      "Alice [" + avatar("A", 7) + "]", "bob [B]", "carol [C]"}));
  // A new avatar version reaches the open card.
  s->members.user_avatar_versions.set({{"A", 8}});
  settle();
  EXPECT_EQ(lines().at(8), "Alice [" + avatar("A", 8) + "]");
}

TEST_F(VoiceCardTest, AMemberIdStaysInItsAvatarPathSegment) {
  const std::string other = api::media_proxy::media_url("other.example:8443", "");
  // Four steps up would leave /api/v1/users/ and could reach the part of the address that names
  // the server. The id has to be encoded as one segment, so that its slashes and dots change
  // neither server nor path prefix.
  const std::string id = "../../../../" + other.substr(other.rfind('/') + 1) + "/api/v1/x";
  auto a = with_channels({{"v", "Lounge", 0}});
  a.in_voice[id] = "v";
  a.members[id] = {"Mallory", true};
  set(a);
  show();
  const auto src = dom_.attr(dom_.get(by_class("rail-voice-card-avatar")), "src");
  ASSERT_TRUE(src);
  const auto target = fetched_from(*src);
  ASSERT_TRUE(target) << *src;
  EXPECT_EQ(target->address, "srv") << "no other server's media";
  EXPECT_TRUE(target->path.starts_with("/api/v1/users/")) << target->path;
}

TEST_F(VoiceCardTest, APlainHttpServerKeepsItsWarning) {
  auto a = with_channels({{"v", "Lounge", 0}});
  a.in_voice["u"] = "v";
  set(a);
  tls::reload_registry();
  tls::registry()->plain_http.insert("srv");
  show();
  // The registry is not part of `s`, so the entry is taken out by hand before any check can end
  // the test. The card is already rendered, and lines() still finds the warning.
  tls::registry()->plain_http.clear();
  EXPECT_EQ(lines(), (std::vector<std::string>{"@srv", "⚠ not encrypted", "#Lounge", "Someone [S]"}));
}

TEST_F(VoiceCardTest, ShowsTwelveMembersAChannelAndCountsTheRest) {
  for (const std::size_t count : {12u, 13u, 30u}) {
    auto a = with_channels({{"v", "Lounge", 0}});
    // Ids in reverse of the names' order, so the cut must follow the sort.
    for (std::size_t i = 0; i < count; ++i) {
      // With 30 members a cut in id order would take u100 and u71 to u81 and end with m19, not
      // m11. The names are padded to two digits because "m2" would sort after "m10".
      const std::string id = "u" + std::to_string(100 - i);
      a.in_voice[id] = "v";
      a.members[id] = {fmt::format("m{:02}", i), false};
    }
    set(a);
    show();
    const auto got = lines();
    const auto users = dom_.find_all(by_class("rail-voice-card-user"));
    ASSERT_EQ(users.size(), 12u) << count;
    EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("span"), users.back())), "m11") << count;
    if (count == 12)
      EXPECT_FALSE(shows("rail-voice-card-more"));
    else
      EXPECT_EQ(got.back(), fmt::format("+{} more", count - 12)) << count;
  }
}

TEST_F(VoiceCardTest, SitsTwentyPixelsAboveThePointerAndKeepsItselfOnScreen) {
  set([] {
    auto a = with_channels({{"v", "Lounge", 0}});
    a.in_voice["u"] = "v";
    return a;
  }());
  // The top is the pointer minus 20, but at least 8: 10 would give -10 and becomes 8, 28 gives
  // just 8, and 100.5 keeps its fraction as 80.5.
  const std::vector<std::pair<double, std::string>> cases{
      {10, "top: 8px;"}, {28, "top: 8px;"}, {100.5, "top: 80.5px;"}, {400.25, "top: 380.25px;"}};
  for (const auto& [y, want] : cases) {
    show(y);
    EXPECT_EQ(dom_.attr(dom_.get(by_class("rail-voice-card")), "style"), want) << y;
  }
  // The lower edge is left to a script, which is not run here; the test looks only for the card's
  // id and the helper's name in its text.
  const auto scripts = dom_.scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back()->script().find(R"(document.getElementById("rail-voice-card"))"),
            std::string::npos);
  EXPECT_NE(scripts.back()->script().find("__keepOnScreen"), std::string::npos);
}

class VoiceHoverTest : public RailScreenTest {};

TEST_F(VoiceHoverTest, HoveringAServerInVoiceOpensItsCardAndLeavingClosesIt) {
  // The order of the servers fixes the groups used below: group(0) is "quiet" and group(1) is
  // "busy".
  s->server.servers.set({saved_server("quiet"), saved_server("busy")});
  voice_in("busy", {"u1", "u2"});
  settle();
  ui::EventData at;
  at.client_y = 150;
  dom_.fire(group(0), ui::EventKind::mouseenter, at);
  settle();
  EXPECT_FALSE(shows("rail-voice-card")) << "no voice on that server";
  dom_.fire(group(1), ui::EventKind::mouseenter, at);
  settle();
  const auto card = dom_.get(by_class("rail-voice-card"));
  // The pointer height of the mouseenter event reaches the card: 150 minus 20 is 130.
  EXPECT_EQ(dom_.attr(card, "style"), "top: 130px;");
  EXPECT_EQ(dom_.text(dom_.get(by_class("rail-voice-card-server"))), "busy");
  EXPECT_EQ(dom_.find_all(by_class("rail-voice-card-user")).size(), 2u);
  dom_.fire(group(1), ui::EventKind::mouseleave, {});
  settle();
  EXPECT_FALSE(shows("rail-voice-card"));
}

}  // namespace
}  // namespace kestrune::testing
