// The stream title form: it stores the trimmed title and sends
// "set_stream_title" on the voice server's socket for the own video (else the
// own listen party), with null for an empty title, and closes after every
// save; its backdrop closes it without storing; Escape in the field does not.

#include "card_fixture.hpp"
#include "components/voice/stream_title_form.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;
using ui::by_tag;

class StreamTitleTest : public CardFixture {
 protected:
  StreamTitleTest() { join(); }
  void open() {
    mount(ui::component(components::voice::StreamTitleForm,
                        components::voice::StreamTitleFormProps{s, ui::Callback<>([n = closed] { ++*n; })}));
  }
  [[nodiscard]] ui::NodeId field() const { return dom_.get(by_tag("input")); }

  std::shared_ptr<int> closed = std::make_shared<int>(0);
};

TEST_F(StreamTitleTest, EnterStoresAndSendsTheTrimmedTitleOfTheOwnVideo) {
  s->streams.video_producers.set({{"me", "vid-p"}, {"u1", "theirs"}});
  s->streams.listen_hosts.set({{"me", "party-p"}});
  open();
  EXPECT_EQ(dom_.focused(), field()) << "the field takes the focus as it opens";
  EXPECT_EQ(dom_.attr(field(), "maxlength"), "64");
  EXPECT_EQ(dom_.attr(field(), "placeholder"), "What are you streaming?");

  dom_.input(field(), " \t Friday night\u00a0 ");
  dom_.key_down(field(), "Enter", ui::Modifiers{.shift = true});
  EXPECT_EQ(s->streams.stream_title.peek(), "Friday night");
  EXPECT_EQ(*closed, 1);
  std::vector<std::string> raw;
  while (auto text = socket_.second.try_recv()) raw.push_back(*text);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], R"({"action":"set_stream_title","producer_id":"vid-p","title":"Friday night"})");
}

TEST_F(StreamTitleTest, AnEmptyTitleIsStoredEmptyAndSentAsNullForTheListenParty) {
  s->streams.stream_title.set("Old");
  s->streams.listen_hosts.set({{"me", "party-p"}});
  open();
  EXPECT_EQ(dom_.value(field()), "Old") << "the field starts from the stored title";
  dom_.input(field(), "   ");
  dom_.click(dom_.get(by_class("primary-btn")));
  EXPECT_EQ(s->streams.stream_title.peek(), "");
  EXPECT_EQ(*closed, 1);
  EXPECT_EQ(frames(), (std::vector<nlohmann::json>{
                          {{"action", "set_stream_title"}, {"producer_id", "party-p"}, {"title", nullptr}}}));
}

TEST_F(StreamTitleTest, WithoutAnOwnStreamOrOwnIdTheTitleIsOnlyStored) {
  s->streams.video_producers.set({{"u1", "theirs"}});
  open();
  dom_.input(field(), "Solo");
  dom_.key_down(field(), "Enter");
  EXPECT_EQ(s->streams.stream_title.peek(), "Solo");
  EXPECT_EQ(*closed, 1);
  EXPECT_TRUE(frames().empty());

  // Signed out of the voice server: no own id, so nothing to address.
  s->streams.video_producers.set({{"me", "vid-p"}});
  s->server.servers.write()->at(0).auth.reset();
  dom_.input(field(), "Again");
  dom_.key_down(field(), "Enter");
  EXPECT_EQ(s->streams.stream_title.peek(), "Again");
  EXPECT_EQ(*closed, 2);
  EXPECT_TRUE(frames().empty());
}

TEST_F(StreamTitleTest, TheBackdropDropsTheEditAndEscapeInTheFieldKeepsTheForm) {
  s->streams.stream_title.set("Kept");
  s->streams.video_producers.set({{"me", "vid-p"}});
  open();
  dom_.input(field(), "Dropped");
  dom_.key_down(field(), "Escape");
  EXPECT_EQ(*closed, 0) << "Escape belongs to the field";
  EXPECT_EQ(s->streams.stream_title.peek(), "Kept");

  const auto backdrop = dom_.get(by_class("context-backdrop"));
  dom_.fire(backdrop, ui::EventKind::contextmenu);
  dom_.key_down(backdrop, "Escape");
  dom_.click(backdrop);
  EXPECT_EQ(*closed, 3);
  EXPECT_EQ(s->streams.stream_title.peek(), "Kept");
  EXPECT_TRUE(frames().empty());
  // Typing itself stores nothing: the field's text lives with the form.
  dom_.input(field(), "Later");
  EXPECT_EQ(s->streams.stream_title.peek(), "Kept");
}

// The card's part: the form shows while `open` holds, and closing clears it.
struct TitleHostProps {
  state::AppState state;
  ui::Signal<bool> open;
  bool operator==(const TitleHostProps&) const = default;
};

ui::Element TitleHost(const TitleHostProps& p) {
  auto close = ui::use_callback([open = p.open] { open.set(false); });
  return ui::when(p.open.get(), [&] {
    return ui::component(components::voice::StreamTitleForm,
                         components::voice::StreamTitleFormProps{p.state, close});
  });
}

// The stored title changes elsewhere while the form is open (the Go Live
// popover writes it too): a field the user left shows the new title and Save
// sends that one, never the title of the opening; typed text stays the user's.
TEST_F(StreamTitleTest, ATitleStoredWhileTheFormIsOpenIsShownAndNeverPutBack) {
  struct Case {
    const char* label;
    std::optional<std::string> typed;
    bool type_after_change;
    std::string shown;
  };
  const Case cases[] = {
      {"untouched", std::nullopt, false, "New night"},
      {"typed before the change", "Mine", false, "Mine"},
      {"typed after the change", "Mine", true, "Mine"},
  };
  s->streams.video_producers.set({{"me", "vid-p"}});
  auto open_form = ui::create_signal(false);
  mount(ui::component(TitleHost, TitleHostProps{s, open_form}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    s->streams.stream_title.set("Old night");
    open_form.set(true);
    settle();
    ASSERT_EQ(dom_.value(field()), "Old night");
    if (c.typed && !c.type_after_change) dom_.input(field(), *c.typed);
    s->streams.stream_title.set("New night");
    settle();
    if (c.typed && c.type_after_change) dom_.input(field(), *c.typed);
    EXPECT_EQ(dom_.value(field()), c.shown);
    dom_.click(dom_.get(by_class("primary-btn")));
    EXPECT_FALSE(dom_.find(by_tag("input"))) << "the form closed";
    EXPECT_EQ(s->streams.stream_title.peek(), c.shown);
    EXPECT_EQ(frames(), (std::vector<nlohmann::json>{
                            {{"action", "set_stream_title"}, {"producer_id", "vid-p"}, {"title", c.shown}}}));
  }
}

}  // namespace
}  // namespace kestrune::testing
