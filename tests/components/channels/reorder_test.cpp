// Drag-and-drop reordering: the order computation, the drops on rows, headers
// and the list, the requests, a refused order, and moving voice members.
#include "components/channels/reorder.hpp"
#include "rt/channel.hpp"
#include "server_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::channels::compute_reorder;
using components::channels::DropTarget;
using nlohmann::json;
using ui::by_class;
using ui::EventKind;
using Order = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Checks channel reordering at two levels: the pure order computation on fixed tables, then real
// drags through the mounted panel. The drag tests share one path: state is seeded before the
// mount, a press and a move start the drag, moves over a row or header set the drop mark, and the
// release rewrites the lists in the state and sends the request. The state is often read straight
// after the release, before any wait, because the new order must not depend on the server's
// answer. Voice members take the same mouse path, but their drop goes out as a WebSocket message
// instead of a PATCH.
struct ReorderCase {
  std::string name;
  std::string dragged;
  DropTarget target;
  Order expected;
};

class ComputeReorder : public ::testing::TestWithParam<ReorderCase> {};

// The result is a flat list of id and category, grouped as no category first, then the categories
// in their own order. Dropping a below c takes a out of the first group and puts it right after c,
// which gives b, then c, a, e in K1, then f in K2. g appears in no expected order, since its
// category does not exist.
TEST_P(ComputeReorder, PlacesTheDraggedChannelAndRenumbersEveryGroup) {
  // a, b without category; c, e in K1; f in K2; g names a missing category.
  const std::vector<models::Channel> channels = {channel("a"),
                                                 channel("b"),
                                                 channel("c", "text", "K1"),
                                                 channel("g", "text", "gone"),
                                                 channel("e", "text", "K1"),
                                                 channel("f", "text", "K2")};
  const std::vector<models::Category> categories = {category("K1"), category("K2")};
  const auto& c = GetParam();
  EXPECT_EQ(compute_reorder(channels, categories, c.dragged, c.target), c.expected);
}

using K = DropTarget::Kind;
// An empty optional stands for the group without a category, which leads every expected order.
const std::optional<std::string> none;
const std::optional<std::string> k1 = "K1", k2 = "K2";

// The less obvious rows are the fallbacks. Dropping e into the unknown category "nope" puts it
// last in the group without a category, and dropping a below g, whose category is missing, does
// the same with a. Dropping c into its own category K1 still moves it, from before e to after it,
// while b dropped above itself changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ComputeReorder,
    ::testing::Values(ReorderCase{"below_into_other_group",
                                  "a",
                                  {K::Below, "c"},
                                  {{"b", none}, {"c", k1}, {"a", k1}, {"e", k1}, {"f", k2}}},
                      ReorderCase{"into_no_category",
                                  "f",
                                  {K::IntoCategory, none},
                                  {{"a", none}, {"b", none}, {"f", none}, {"c", k1}, {"e", k1}}},
                      ReorderCase{"above_leaves_category",
                                  "c",
                                  {K::Above, "a"},
                                  {{"c", none}, {"a", none}, {"b", none}, {"e", k1}, {"f", k2}}},
                      ReorderCase{"into_own_category_goes_last",
                                  "c",
                                  {K::IntoCategory, k1},
                                  {{"a", none}, {"b", none}, {"e", k1}, {"c", k1}, {"f", k2}}},
                      ReorderCase{"unknown_category_is_first_group",
                                  "e",
                                  {K::IntoCategory, "nope"},
                                  {{"a", none}, {"b", none}, {"e", none}, {"c", k1}, {"f", k2}}},
                      ReorderCase{"target_in_missing_category",
                                  "a",
                                  {K::Below, "g"},
                                  {{"b", none}, {"a", none}, {"c", k1}, {"e", k1}, {"f", k2}}},
                      ReorderCase{"target_is_itself",
                                  "b",
                                  {K::Above, "b"},
                                  {{"a", none}, {"b", none}, {"c", k1}, {"e", k1}, {"f", k2}}}),
    [](const auto& info) { return info.param.name; });

// The stored order is a, b, c, v, w, but the panel draws a, b, w, c, v, because w has no category
// and that group comes first. K2 starts empty, so its header is the only thing drawn for it.
class DragTest : public ServerPanelTest {
 protected:
  void SetUp() override {
    sign_in_here();
    s()->chat.channels.set({channel("a", "text", {}, 0), channel("b", "text", {}, 1),
                            channel("c", "text", "K1", 2), channel("v", "voice", "K1", 3),
                            channel("w", "voice", {}, 4)});
    s()->chat.categories.set({category("K1", 0), category("K2", 1)});
    mount();
  }
  // Leaves a drag in progress, with no row or header marked yet. The move lands on the list 20
  // pixels below the press; without it the press would remain a click. Each caller must end the
  // drag with a release before it starts the next one.
  void drag(ui::NodeId from) {
    dom_.fire(from, EventKind::mousedown, {.client_x = 10, .client_y = 10, .button = 0});
    dom_.fire(dom_.get(by_class("channel-list")), EventKind::mousemove, {.client_x = 10, .client_y = 30});
  }
  // The index follows the headers as drawn, so after a category reorder the same index names
  // another category.
  [[nodiscard]] ui::NodeId header(int i) const { return dom_.find_all(by_class("category-header"))[i]; }
};

TEST_F(DragTest, DropOnARowReordersAtOnceAndSendsTheWholeOrder) {
  server_.route("PATCH", "/api/v1/channels/reorder", Reply::status_only(204));
  drag(row("a"));
  // Twenty pixels down inside the row marks its bottom edge, so the release puts a after c and,
  // with that, into K1.
  dom_.fire(row("c"), EventKind::mousemove, {.element_y = 20});
  EXPECT_TRUE(dom_.has_class(row("c"), "drag-over-bottom"));
  dom_.fire(row("c"), EventKind::mouseup);
  // Read with no wait after the release: the rows must already show the new order while the
  // request may still be on its way.
  EXPECT_EQ(row_names(), (std::vector<std::string>{"name-b", "name-w", "name-c", "name-a", "name-v"}));
  ASSERT_TRUE(until([&] { return sent("PATCH").size() == 1; }));
  EXPECT_EQ(sent("PATCH")[0].header("authorization"), "Bearer tok");
  // Positions run on through all groups, 0 to 4, and do not start again in K1. Comparing parsed
  // JSON leaves the key order and the line breaks of the expected text out of the check.
  EXPECT_EQ(json::parse(sent("PATCH")[0].body),
            json::parse(R"({"channels":[{"category_id":null,"id":"b","position":0},
                                        {"category_id":null,"id":"w","position":1},
                                        {"category_id":"K1","id":"c","position":2},
                                        {"category_id":"K1","id":"a","position":3},
                                        {"category_id":"K1","id":"v","position":4}]})"));
  EXPECT_FALSE(shows("dragging"));
}

// A release stops at the row or header it lands on only during a drag: the
// page waits on the release then, and otherwise only reports it, so that a
// click on a channel does not wait on the panel's release listeners.
TEST_F(DragTest, AReleaseWaitsOnThePageOnlyDuringADrag) {
  const auto list = [&] { return dom_.get(by_class("channel-list")); };
  // The node is looked up by a function at each use, so the loop after the two drags works on the
  // panel as it is drawn then.
  struct Case {
    const char* what;
    std::function<ui::NodeId()> at;
  };
  const Case cases[] = {{"a channel", [&] { return row("a"); }},
                        {"a voice channel", [&] { return row("w"); }},
                        {"a category header", [&] { return header(0); }},
                        {"the list", list}};
  for (const Case& c : cases) EXPECT_FALSE(dom_.fire(c.at(), EventKind::mouseup).waited) << c.what;

  // Both drags end on the element they began on. Such a release still has to be waited on, because
  // a drag was running, even though it changes no order and sends nothing, as the last check
  // shows.
  drag(row("a"));
  EXPECT_TRUE(dom_.fire(row("a"), EventKind::mouseup).waited) << "a channel dropped on a row";
  drag(header(0));
  EXPECT_TRUE(dom_.fire(header(0), EventKind::mouseup).waited) << "a category dropped on a header";
  // The same four places again: the end of a drag must switch the waiting off, not just leave it
  // as the drag had it.
  for (const Case& c : cases)
    EXPECT_FALSE(dom_.fire(c.at(), EventKind::mouseup).waited) << c.what << ", after";
  EXPECT_TRUE(sent("PATCH").empty());
}

TEST_F(DragTest, ReleasingOnItsOwnRowOrWithoutAMoveSendsNothing) {
  drag(row("a"));
  dom_.fire(row("a"), EventKind::mouseup);
  // Press and release at one point, with no move between them, so no drag begins and the click
  // that follows must still open the channel.
  dom_.fire(row("b"), EventKind::mousedown, {.client_x = 0, .client_y = 0, .button = 0});
  dom_.fire(row("b"), EventKind::mouseup);
  dom_.click(row("b"));
  EXPECT_EQ(s()->chat.active_channel.peek(), "b") << "a press without a move is a click";
  // Gives a request that was wrongly started the chance to reach the server before the empty list
  // is checked.
  settle();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(row_names(), (std::vector<std::string>{"name-a", "name-b", "name-w", "name-c", "name-v"}));
}

TEST_F(DragTest, ARefusedOrderIsLoggedAndTheServersListIsPutBack) {
  server_.route("PATCH", "/api/v1/channels/reorder", Reply::status_only(403));
  // The reply differs from the local state on purpose, with two channels instead of five and no
  // categories, so the later checks can only pass if the lists were fetched again.
  server_.route("GET", "/api/v1/channels",
                Reply::json(R"([{"id":"a","name":"name-a","kind":"text","position":0,"created_at":"x"},
                                {"id":"b","name":"name-b","kind":"text","position":1,"created_at":"x"}])"));
  server_.route("GET", "/api/v1/categories", Reply::json(R"([])"));
  drag(row("b"));
  dom_.fire(header(0), EventKind::mousemove, {.element_y = 3});
  EXPECT_TRUE(dom_.has_class(header(0), "drag-over"));
  dom_.fire(header(0), EventKind::mouseup);
  // The list itself is rewritten in the new order: a, w, then c, v, b in K1, which puts b at index
  // 4.
  EXPECT_EQ(s()->chat.channels.peek()[4].id, "b") << "optimistic: last of K1";
  // Waits for the refused request and the reload behind it. The category list is checked without
  // another wait, so it has to be in place by the time this and the row check are through.
  ASSERT_TRUE(until([&] { return s()->chat.channels.peek().size() == 2; }));
  EXPECT_EQ(row_names(), (std::vector<std::string>{"name-a", "name-b"}));
  EXPECT_TRUE(s()->chat.categories.peek().empty());
}

TEST_F(DragTest, CategoryDropsGoBetweenHeadersOrToTheEnd) {
  server_.route("PATCH", "/api/v1/categories/reorder", Reply::status_only(204));
  drag(header(0));
  // Sixteen pixels into the header of K2 counts as below it, so K1 lands after K2. The body is
  // compared as raw text here, so the key order counts too.
  dom_.fire(header(1), EventKind::mousemove, {.element_y = 16});
  dom_.fire(header(1), EventKind::mouseup);
  ASSERT_TRUE(until([&] { return sent("PATCH").size() == 1; }));
  EXPECT_EQ(sent("PATCH")[0].body, R"({"categories":[{"id":"K2","position":0},{"id":"K1","position":1}]})");
  EXPECT_EQ(s()->chat.categories.peek()[0].id, "K2");

  // A release elsewhere in the list puts it after every category, whatever the mark.
  drag(header(1));
  // K1 is now the second header. The mark above K2 would give K1, K2 if it decided the drop; the
  // release on the list gives K2, K1 instead, and the request goes out although the order is the
  // same as before.
  dom_.fire(header(0), EventKind::mousemove, {.element_y = 1});
  dom_.fire(dom_.get(by_class("channel-list")), EventKind::mouseup);
  ASSERT_TRUE(until([&] { return sent("PATCH").size() == 2; }));
  EXPECT_EQ(sent("PATCH")[1].body, R"({"categories":[{"id":"K2","position":0},{"id":"K1","position":1}]})");
}

// A push applied between the last render and the release (a channel created,
// another deleted, a category added) is part of the order the drop sends.
TEST_F(DragTest, DropsUseTheListsAsTheyAreWhenTheReleaseComes) {
  server_.route("PATCH", "/api/v1/channels/reorder", Reply::status_only(204));
  server_.route("PATCH", "/api/v1/categories/reorder", Reply::status_only(204));
  drag(row("a"));
  dom_.fire(row("c"), EventKind::mousemove, {.element_y = 20});
  // There is no settle() before the release, so the drop meets a list the panel has not drawn. An
  // order built from the drawn rows would still name w and would lack n.
  s()->chat.channels.update([](std::vector<models::Channel>& list) {
    std::erase_if(list, [](const auto& c) { return c.id == "w"; });
    list.push_back(channel("n", "text", "K1", 5));
  });
  dom_.fire(row("c"), EventKind::mouseup);
  ASSERT_TRUE(until([&] { return sent("PATCH").size() == 1; }));
  EXPECT_EQ(json::parse(sent("PATCH")[0].body),
            json::parse(R"({"channels":[{"category_id":null,"id":"b","position":0},
                                        {"category_id":"K1","id":"c","position":1},
                                        {"category_id":"K1","id":"a","position":2},
                                        {"category_id":"K1","id":"v","position":3},
                                        {"category_id":"K1","id":"n","position":4}]})"));
  EXPECT_EQ(row_names(), (std::vector<std::string>{"name-b", "name-c", "name-a", "name-v", "name-n"}));

  drag(header(1));
  // K2 is the one being dragged, so it goes behind the new K3 as well: K1, K3, K2.
  s()->chat.categories.update([](std::vector<models::Category>& list) { list.push_back(category("K3", 2)); });
  dom_.fire(dom_.get(by_class("channel-list")), EventKind::mouseup);
  ASSERT_TRUE(until([&] { return sent("PATCH").size() == 2; }));
  EXPECT_EQ(sent("PATCH")[1].body,
            R"({"categories":[{"id":"K1","position":0},{"id":"K3","position":1},{"id":"K2","position":2}]})");
}

TEST_F(DragTest, MemberDropSendsMoveVoiceOnlyOntoAnotherVoiceChannel) {
  // The test keeps the receiving end, so whatever the panel sends to the socket can be read back
  // here.
  auto [tx, rx] = rt::unbounded<std::string>();
  s()->server.ws_tx.set(tx);
  s()->members.my_permissions.set({"move_members"});
  s()->members.online_users.set({member("u", "v")});
  settle();
  // Member drops are taken by the element around a channel's row, not by the row itself.
  auto outer = [&](const std::string& id) { return dom_.parent(row(id)); };
  auto drag_member = [&] {
    drag(dom_.get(by_class("voice-member")));
    EXPECT_TRUE(dom_.has_class(dom_.get(by_class("voice-member")), "dragging"));
  };

  drag_member();
  dom_.fire(outer("v"), EventKind::mousemove);
  EXPECT_FALSE(shows("member-drop-target")) << "its own channel is no target";
  dom_.fire(outer("v"), EventKind::mouseup);
  drag_member();
  dom_.fire(outer("a"), EventKind::mouseup);
  drag_member();
  dom_.fire(dom_.get(by_class("channel-list")), EventKind::mouseup);
  // One read covers all three drops, since a message from any of them would still be waiting in
  // the queue.
  EXPECT_FALSE(rx.try_recv()) << "own channel, a text channel, the empty list: nothing sent";

  drag_member();
  dom_.fire(outer("w"), EventKind::mousemove);
  EXPECT_TRUE(dom_.has_class(outer("w"), "member-drop-target"));
  dom_.fire(outer("w"), EventKind::mouseleave);
  EXPECT_FALSE(shows("member-drop-target"));
  // Leaving took the mark away, so the pointer has to move over w again before the release.
  dom_.fire(outer("w"), EventKind::mousemove);
  dom_.fire(outer("w"), EventKind::mouseup);
  // Read with no wait: the release itself must have put the message in the queue.
  const auto text = rx.try_recv();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"action":"move_voice","channel_id":"w","user_id":"u"})");
  EXPECT_FALSE(shows("dragging"));
}

}  // namespace
}  // namespace kestrune::testing
