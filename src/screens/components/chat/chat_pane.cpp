#include "components/chat/chat_pane.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/chat/chat_log.hpp"
#include "components/chat/composer.hpp"
#include "components/chat/markup_bridge.hpp"
#include "components/chat/message_row.hpp"
#include "components/chat/pane_popups.hpp"
#include "components/chat/positioning.hpp"
#include "components/chat/requests.hpp"
#include "components/chat/suggestions.hpp"
#include "components/chat/uploads.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/skeletons.hpp"
#include "components/common/window_controls.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::chat {

using namespace ui::html;

PaneValues make_pane_values(const state::AppState& state) {
  state->chat.follow_latest();
  PaneValues v{
      .draft = ui::create_signal(std::string()),
      .last_typing_sent = ui::create_signal(std::optional<rt::Instant>()),
      .context_menu = ui::create_signal(std::optional<MessageMenu>()),
      .reply_target = ui::create_signal(std::optional<ReplyTarget>()),
      .selected = ui::create_signal(std::size_t{0}),
      .dismissed = ui::create_signal(std::optional<std::string>()),
      .context_image = ui::create_signal(std::optional<ImageRef>()),
      .lightbox = ui::create_signal(std::optional<ImageRef>()),
      .failed_images = ui::create_signal(std::set<std::string>()),
      .editing_id = ui::create_signal(std::optional<std::string>()),
      .edit_text = ui::create_signal(std::string()),
      .loading_older = ui::create_signal(false),
      .no_older = ui::create_signal(false),
      .composer_menu = ui::create_signal(std::optional<ComposerMenu>()),
      .picker_anchor = ui::create_signal(std::optional<PickerAnchor>()),
      .edit_emoji_anchor = ui::create_signal(std::optional<NearAnchor>()),
      .reaction_picker = ui::create_signal(std::optional<ReactionPicker>()),
      .reaction_tip = ui::create_signal(std::optional<ReactionTip>()),
      .list_element = ui::create_signal(std::optional<ui::ElementRef>()),
      .stick_to_bottom = state->chat.following_latest,
      .prev_first_id = ui::create_signal(std::optional<std::string>()),
      .prev_last_id = ui::create_signal(std::optional<std::string>()),
      .list_overflows = ui::create_signal(false),
      .prev_channel = ui::create_signal(std::optional<std::string>()),
      .scroll_anchor = ui::create_signal(std::optional<ScrollAnchor>()),
      .uploading = ui::create_signal(std::vector<std::string>()),
      .highlighted = ui::create_signal(std::set<std::string>()),
      .scroll_target = ui::create_signal(std::optional<std::string>()),
      .jump_request = ui::create_signal(std::optional<JumpRequest>()),
      .show_jump = ui::create_signal(false),
      .pending_files = ui::create_signal(std::optional<PendingFiles>()),
      .channel_generation = ui::create_signal(std::uint64_t{0}),
      .composer_emojis = std::make_shared<ComposerEmojis>(),
  };
  return v;
}

namespace {

// The shared row values, kept as one record while they compare equal, so the
// rows' props stay equal and untouched rows are not rendered again. The
// names are the members and chat states' own maps: a member or emoji list
// change that leaves every name as it was (a presence, an avatar, a role)
// does not reach here, and no render walks those lists.
std::shared_ptr<const RowShared> shared_values(const state::AppState& s,
                                               std::shared_ptr<const RowShared>& cache) {
  RowShared next;
  next.member_names = s->members.names();
  auto [server, names] = s->emoji_ctx();
  next.emoji_server = std::move(server);
  next.emoji_names = std::move(names);
  auto auth = s->server.current_auth();
  next.own_id = auth ? auth->user_id : "";
  next.server = s->server.active_server.get().value_or("");
  if (!cache || *cache != next) cache = std::make_shared<const RowShared>(std::move(next));
  return cache;
}

std::string typing_line(const state::AppState& s, const std::optional<std::string>& channel) {
  if (!channel) return {};
  const auto& typing = s->chat.typing_users.read();
  auto it = typing.find(*channel);
  if (it == typing.end()) return {};
  std::vector<std::string> names;
  for (const auto& [user, _] : it->second)
    if (const auto* m = s->members.member(user)) names.push_back(m->username);
  std::sort(names.begin(), names.end());
  for (auto& name : names) name = base::outside_name::isolated(name);
  if (names.empty()) return {};
  if (names.size() == 1) return fmt::format("{} is typing\u2026", names[0]);
  if (names.size() == 2) return fmt::format("{} and {} are typing\u2026", names[0], names[1]);
  return fmt::format("{}, {}, and {} others are typing\u2026", names[0], names[1], names.size() - 2);
}

struct TypingNoticeProps {
  state::AppState state;
  std::optional<std::string> channel_id;
  bool operator==(const TypingNoticeProps&) const = default;
};

// Its own component: typing marks and presence come and go every few
// seconds in a busy channel, and render this line alone, not the pane.
ui::Element TypingNotice(const TypingNoticeProps& p) {
  const std::string typing = typing_line(p.state, p.channel_id);
  return when(!typing.empty(), [&] { return div({cls("typing-indicator"), role("status")}, typing); });
}

// The height the list counts for a row it has not rendered: a grouped line
// is about 22 px, a row with its header about 44 px.
constexpr double kRowEstimate = 40;

// The least height of a row, for a first screen that builds only the rows
// that surely fill it: a line of text at the chat's scale and the row's
// padding; a row with its header holds the avatar and the group's spacing
// above it. Longer text, a date line or pictures only make a row taller.
double least_row_height(bool header, bool compact, float chat_scale, std::uint32_t spacing) {
  const double line = 20 * std::min(static_cast<double>(chat_scale), 1.0) + 4;
  if (compact || !header) return line;
  return std::max(line, 44.0) + spacing;
}

// Where a row stands after the message before it.
struct Placement {
  bool known = false;
  std::string previous_id;
  bool grouped = false;
  std::optional<std::string> divider;
};
const std::string kNoId;

std::optional<std::size_t> index_of(const std::vector<models::Message>& messages, const std::string& id) {
  // Jumps mostly go to recent messages: search from the end.
  for (std::size_t i = messages.size(); i-- > 0;)
    if (messages[i].id == id) return i;
  return std::nullopt;
}

ui::html::Prop upload_drop(const state::AppState& s, const std::shared_ptr<const PaneValues>& vp) {
  return on_drop([s, vp](ui::Event& e) {
    auto list = dropped_uploads(e);
    if (list.empty()) return;
    e.prevent_default();
    spawn_uploads(s, vp->uploading, std::move(list));
  });
}

ui::html::Prop allow_drop() {
  return on_dragover([](ui::Event& e) { e.prevent_default(); });
}

rt::Task<void> install_bottom_hold() {
  auto done = co_await ui::eval(bottom_hold_script()).result();
  if (!done) log_chat.warn("chat: the message list cannot hold its bottom: {}", done.error().message());
}

struct MessageListProps {
  state::AppState state;
  std::shared_ptr<const PaneValues> v;
  std::shared_ptr<const RowShared> shared;
  std::optional<std::string> channel_id;
  std::string header_title;
  bool loading = false;
  std::optional<std::string> load_failure;  // why the open channel's messages did not come
  bool compact = false;
  bool clock_24h = false;
  bool can_send = false;
  bool can_pin = false;
  float chat_scale = 1;
  std::uint32_t spacing = 0;
  ui::Callback<> image_loaded;
  ui::Callback<std::function<void()>> in_pane;
  bool operator==(const MessageListProps&) const = default;
};

// The list element with its rows, hints and footer: its own component, so a
// message coming or going renders the list and not the rest of the pane.
ui::Element MessageList(const MessageListProps& p) {
  const state::AppState& s = p.state;
  const std::shared_ptr<const PaneValues>& vp = p.v;
  const PaneValues& v = *vp;
  const std::vector<models::Message>& messages = s->chat.messages.read();
  const auto& channel_id = p.channel_id;
  const auto& header_title = p.header_title;
  const bool loading = p.loading, compact = p.compact;
  const float chat_scale = p.chat_scale;
  const std::uint32_t spacing = p.spacing;

  // The window's own height bounds the first screen's rows, in a window of
  // any size, until the page reports the list's.
  const double first_height = common::use_first_list_height(s->prefs.ui_zoom.peek());
  // Only the rows in and near the view are built; the list keeps the ones
  // in view in place as rows come and go around them.
  const auto list = ui::use_virtual_list(
      {.count = messages.size(),
       .row_height = kRowEstimate,
       .ahead_screens = 6,
       .initial_height = first_height,
       .stick_to_bottom = true,
       .first_frame_in_view = true,
       .least_row_height =
           [&](std::size_t i) {
             return least_row_height(starts_group(messages[i], i > 0 ? &messages[i - 1] : nullptr), compact,
                                     chat_scale, spacing);
           }},
      [&](std::size_t i) -> const std::string& { return messages[i].id; });
  // A jump: a row on the page glides to the centre; a row far away is
  // rendered and brought there at once.
  ui::use_effect([s, vp, list] {
    const auto request = vp->jump_request.get();
    if (!request) return;
    const auto i = index_of(s->chat.messages.peek(), request->message_id);
    if (!i) return;
    release_bottom();
    if (list.rendered().contains(*i))
      (void)ui::eval(center_row_script(request->message_id));
    else
      list.scroll_to(*i, ui::ScrollAlign::center);
  });
  // The message a freshly opened channel shows: its row scrolls itself into
  // view when it mounts, so it must be among the rendered ones.
  ui::use_effect([s, vp, list] {
    const auto& target = vp->scroll_target.read();
    const auto& all = s->chat.messages.read();
    if (!target) return;
    const auto i = index_of(all, *target);
    if (i && !list.rendered().contains(*i)) list.scroll_to(*i, ui::ScrollAlign::start);
  });

  const RowContext ctx{s,          vp,        p.shared,       compact,  p.clock_24h,
                       p.can_send, p.can_pin, p.image_loaded, p.in_pane};
  const auto& highlighted = v.highlighted.read();
  const auto& editing = v.editing_id.read();
  // Grouping and dividers read local time, which costs: kept per row while
  // the message before it stays the same.
  auto& placed = ui::use_hook([] { return std::unordered_map<std::string, Placement>(); });
  if (placed.size() > 8 * std::max<std::size_t>(list.rendered().size(), 64)) placed.clear();
  auto row = [&](std::size_t i) {
    const auto& m = messages[i];
    const models::Message* previous = i > 0 ? &messages[i - 1] : nullptr;
    const std::string& previous_id = previous ? previous->id : kNoId;
    Placement& at = placed[m.id];
    if (!at.known || at.previous_id != previous_id) {
      at = Placement{true, previous_id, !starts_group(m, previous), day_divider(m, previous)};
    }
    RowLayout layout{at.grouped, at.divider, editing == m.id,
                     !highlighted.empty() && highlighted.contains(m.id)};
    return ui::component(MessageRow, RowProps{ctx, m, std::move(layout)});
  };

  // The list's top hint and empty states.
  ui::Element top_hint = ui::none();
  if (channel_id && !messages.empty()) {
    if (v.loading_older.get())
      top_hint = div({cls("scroll-top-hint")}, "Loading older messages\u2026");
    else if (v.no_older.get())
      top_hint = div({cls("scroll-top-hint")}, fmt::format("This is the beginning of {}", header_title));
  }
  ui::Element empty = ui::none();
  if (messages.empty() && loading)
    empty = ui::component(common::MessageSkeleton);
  else if (!channel_id)
    empty = div({cls("empty-hint")}, "Select a channel to start chatting.");
  else if (messages.empty() && p.load_failure)
    // Not "No messages yet": nobody knows yet whether the channel is empty.
    empty =
        div({cls("empty-hint load-failed"), role("alert")}, span(*p.load_failure),
            button({cls("ghost-btn small load-retry"), on_click([s](ui::Event&) { retry_channel_load(s); })},
                   common::line_icon("rotate-ccw", 14), "Try again"));
  else if (messages.empty())
    empty = div({cls("empty-hint")}, "No messages yet. Say something!");

  const auto& uploading = v.uploading.read();
  ui::Element upload_line = ui::none();
  if (!uploading.empty()) {
    std::vector<std::string> names;
    for (const auto& name : uploading) names.push_back(base::outside_name::isolated(name));
    upload_line = div({cls("upload-status")}, span({cls("upload-spinner")}),
                      fmt::format("Uploading {}\u2026", fmt::join(names, ", ")));
  }

  auto drop = upload_drop(s, vp);
  auto drag_over = allow_drop();

  std::vector<ui::Element> above;
  above.push_back(std::move(top_hint));
  above.push_back(std::move(empty));
  std::vector<ui::Element> below;
  below.push_back(std::move(upload_line));
  below.push_back(when(v.show_jump.get(), [&] {
    return button({cls("jump-to-latest-btn"), on_click([s, vp, list, count = messages.size()](ui::Event&) {
                     s->chat.set_following_latest(true);
                     vp->show_jump.set(false);
                     // The newest rows first come back onto the page when the list shows older ones.
                     if (count > 0 && !list.rendered().contains(count - 1))
                       list.scroll_to(count - 1, ui::ScrollAlign::end);
                     scroll_to_bottom(true);
                   })},
                  common::line_icon("chevron-down", 14), "Jump to Latest");
  }));
  return list.view(
      {id(ui::PageElement::chat_messages), cls(compact ? "chat-messages compact" : "chat-messages"),
       style(fmt::format("--chat-scale: {}; --group-spacing: {}px;", chat_scale, spacing)),
       on_mounted([vp](ui::Event& e) {
         vp->list_element.set(e.element());
         ui::spawn(install_bottom_hold());
       }),
       drag_over, drop, on_scroll([s, vp](ui::Event& e) {
         const auto& d = e.data();
         on_list_scroll(s, *vp, d.scroll_top, d.scroll_height, d.client_height);
       })},
      row, std::move(above), std::move(below));
}

}  // namespace

ui::Element ChatPane(const state::AppState& s) {
  const std::shared_ptr<const PaneValues> vp =
      ui::use_hook([s] { return std::make_shared<const PaneValues>(make_pane_values(s)); });
  // No list shows the messages any more: nothing read is lost when the oldest go.
  ui::use_drop([s] { s->chat.follow_latest(); });
  const PaneValues& v = *vp;
  auto& shared_cache = ui::use_hook([] { return std::shared_ptr<const RowShared>(); });

  // The values of this run.
  const auto shared = shared_values(s, shared_cache);
  const bool can_send = s->members.holds(models::Permission::SendMessages);
  const bool can_pin = s->members.holds(models::Permission::PinMessages);
  const std::optional<std::string> channel_id = s->chat.active_channel.get();
  const bool loading =
      channel_id ? s->chat.pending_read_channel.get() != channel_id : !s->server.server_data_loaded.get();
  std::optional<std::string> load_failure;
  if (const auto& failed = s->chat.load_failure.read(); failed && channel_id == failed->channel_id)
    load_failure = failed->reason;
  const bool clock_24h = s->prefs.clock_24h.get();
  const float chat_scale = s->prefs.chat_scale.get();
  const bool compact = s->prefs.compact_chat.get();
  const std::uint32_t spacing = s->prefs.group_spacing.get();

  const auto& channels = s->chat.channels.read();
  const models::Channel* channel = nullptr;
  if (channel_id)
    for (const auto& c : channels)
      if (c.id == *channel_id) channel = &c;
  // The channel's name in the program's sentences ("Message #…", "This is
  // the beginning of #…"); the header shows it in an element of its own.
  const std::string header_title =
      channel ? "#" + base::outside_name::isolated(channel->name) : "Select a channel";

  auto image_loaded = ui::use_callback([v = vp] {
    if (!v->stick_to_bottom.peek()) return;
    follow_bottom();
  });

  auto in_pane = ui::use_callback([](std::function<void()> work) { work(); });

  // Effects: the composer's emoji map, the channel switch, the positioning.
  ui::use_effect([s, told = vp->composer_emojis] { tell_composer_emojis(*told, s); });
  ui::use_effect([s, vp] {
    const PaneValues& v = *vp;
    const auto channel = s->chat.active_channel.get();
    ui::untrack([&] {
      ui::clear_signals(v.loading_older, v.no_older, v.show_jump, v.prev_first_id, v.prev_last_id,
                        v.list_overflows, v.scroll_anchor, v.last_typing_sent, v.reply_target,
                        v.pending_files);
      v.channel_generation.set(v.channel_generation.peek() + 1);
      v.scroll_target.set(initial_scroll_target(s, channel));
    });
  });
  ui::use_effect([s, vp] { position_list(s, *vp); });

  const MessageListProps list_props{s,       vp,           shared,  channel_id,   header_title,
                                    loading, load_failure, compact, clock_24h,    can_send,
                                    can_pin, chat_scale,   spacing, image_loaded, in_pane};
  auto drop = upload_drop(s, vp);
  auto drag_over = allow_drop();
  // The message menu looks its message up only while it is open.
  static const std::vector<models::Message> kNone;
  const std::vector<models::Message>& menu_messages = v.context_menu.read() ? s->chat.messages.read() : kNone;

  // The composer.
  const auto& reply = v.reply_target.read();
  ui::Element composer = div(
      {cls("chat-composer")}, ui::component(TypingNotice, TypingNoticeProps{s, channel_id}),
      ui::component(ChatSuggestions, ChatSuggestionsProps{s, v.draft, v.selected, v.dismissed}),
      when(reply.has_value(),
           [&] {
             return div({cls("reply-bar")}, common::line_icon("reply", 14),
                        span("Replying to ", strong({common::isolated_name()}, reply->author_name)),
                        button({cls("reply-bar-cancel"), title("Cancel reply (Esc)"),
                                on_click([r = v.reply_target](ui::Event&) { r.set(std::nullopt); })},
                               common::line_icon("x", 14)));
           }),
      pending_files_bar(s, vp),
      div({cls("chat-input-bar"), drag_over, drop},
          div({cls("chat-input-wrap")},
              div({id(ui::PageElement::chat_input), cls("chat-input"), attr("contenteditable", "true"),
                   role("textbox"), attr("aria-multiline", "true"),
                   attr("data-placeholder", channel ? "Message " + header_title : header_title),
                   on_contextmenu([vp](ui::Event& e) {
                     e.prevent_default();
                     e.stop_propagation();
                     ui::spawn(selection_query(vp->composer_menu, e.client_x(), e.client_y()));
                   }),
                   on_mounted([s, vp](ui::Event&) { mount_composer(s, *vp); }),
                   on_keydown([s, vp](ui::Event& e) { composer_keydown(s, *vp, e); }),
                   decided_keys(kComposerDecidedKeys), reported_keys(kComposerDecidedKeys), key_text()}),
              button({cls("emoji-trigger-btn"), title("Emoji"), on_click([a = v.picker_anchor](ui::Event&) {
                        ui::spawn(pick_composer_emoji_position(a));
                      })},
                     common::line_icon("smile-plus", 18))),
          when(s->prefs.show_send_button.get(), [&] {
            return button({cls("send-btn"), title("Send"),
                           on_click([s, vp](ui::Event&) { ui::spawn(send_from_editor(s, *vp)); })},
                          common::line_icon("send", 18));
          })));

  ui::Element header =
      div({cls("chat-header")},
          div({cls("chat-header-title")},
              channel ? span({cls("chat-header-name")}, "#", span({common::isolated_name()}, channel->name))
                      : span({cls("chat-header-name")}, header_title),
              when(channel && channel->description && !channel->description->empty(),
                   [&] {
                     return fragment(span({cls("chat-header-divider")}),
                                     span({cls("chat-header-description"), common::isolated_name(),
                                           title(*channel->description)},
                                          *channel->description));
                   })),
          header_tools(s, vp, clock_24h));

  return div({cls("chat-pane")}, std::move(header), message_menu_backdrop(s, vp),
             ui::component(MessageList, list_props),
             message_menu(s, vp, menu_messages, *shared, can_send, can_pin), lightbox(s, vp),
             std::move(composer), composer_menu(s, vp), pickers(s, vp), reaction_tooltip(vp));
}

}  // namespace kestrune::components::chat
