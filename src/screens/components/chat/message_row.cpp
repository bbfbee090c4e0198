/*
 * Draws one message of the chat list: the date line, the avatar or time column, the quote, the
 * header, the content or the edit box, the reactions and the buttons. MessageRow puts these
 * together from the message, a layout decided beforehand and the row context; starts_group and
 * day_divider hold rules for such a layout, comparing a message with the one before it. Clicks
 * work through the signals of the pane values, such as the menu, the lightbox and the reply
 * target, or start requests.
 */
#include "components/chat/message_row.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/outside_name.hpp"
#include "chat_content/custom_emoji.hpp"
#include "chat_content/links.hpp"
#include "chat_content/mentions.hpp"
#include "chat_content/shown_text.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/chat/markup_bridge.hpp"
#include "components/chat/positioning.hpp"
#include "components/chat/requests.hpp"
#include "components/chat/text_case.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/time_format.hpp"
#include "components/markup/emoji_picker.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page_api.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

using namespace ui::html;

namespace {

// An outside text of the row (a name, a preview's text) cut where message
// text is: one message never puts more than that on the page per field.
std::string row_shown(std::string_view text) { return kestrune::chat_content::shown_text::of(text).text; }

// The day of the year alone would match the same date of two different years, so the year is
// compared too.
bool same_local_day(std::time_t a, std::time_t b) {
  const std::tm x = common::local_tm(a), y = common::local_tm(b);
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

// The target is cleared once the row has been asked to show itself: the
// positioning effect that runs after this render still sees it and leaves
// the list where the row puts it instead of going to the bottom.
rt::Task<void> scroll_row_into_view(ui::ElementRef row, Signal<std::optional<std::string>> target,
                                    std::string id) {
  (void)co_await row.scroll_into_view(ui::ScrollIntoViewOptions{
      ui::ScrollBehavior::instant, ui::ScrollAlign::start, ui::ScrollAlign::center});
  // The target may have moved to another message while the scroll was awaited. It is cleared just
  // when it still names this row, so a newer jump is not lost.
  if (target.peek() == id) target.set(std::nullopt);
}

rt::Task<void> pick_edit_emoji_position(Signal<std::optional<NearAnchor>> anchor) {
  auto place =
      co_await components::markup::near_element(std::string(ui::wire_name(ui::PageElement::chat_edit_input)));
  if (place) anchor.set(NearAnchor{std::get<0>(*place), std::get<1>(*place), std::get<2>(*place)});
}

// `linked` tells a picture linked in the text from an attachment. A linked one loads lazily and,
// when it fails, puts its URL into failed_images, which makes message_body leave it out; an
// attachment has no error handler.
ui::Element image_box(const RowProps& p, const ImageRef& image, bool linked) {
  const PaneValues& v = *p.ctx.v;
  const std::string id = p.message.id;
  auto open = on_click([lightbox = v.lightbox, image](ui::Event&) { lightbox.set(image); });
  auto menu = on_contextmenu([v = p.ctx.v, image, id](ui::Event& e) {
    // Without this the event would go on to the row's own menu handler, which clears
    // context_image, and the menu would no longer know the picture.
    e.stop_propagation();
    e.prevent_default();
    v->context_image.set(image);
    v->context_menu.set(MessageMenu{id, e.client_x(), e.client_y()});
  });
  std::optional<ui::Callback<>> failed;
  if (linked)
    failed = ui::Callback<>([f = v.failed_images, url = image.url] {
      if (!f.peek().contains(url)) f.update([&](auto& set) { set.insert(url); });
    });
  return div(
      {cls("attachment-image"), title("Click to enlarge"), open, menu},
      animated_img(image.url, "message-attachment", linked, p.ctx.image_loaded, std::move(failed), false));
}

ui::Element link_preview(const state::AppState& state, const models::LinkPreview& lp,
                         ui::Callback<> image_loaded) {
  // The optional fields are dereferenced inside the lambdas, because an argument written out
  // directly would be evaluated even when its field is empty. A picture whose address
  // is_remote_picture turns down is left out and the card keeps its text.
  return div(
      {cls("link-preview-card"), on_click([state, url = lp.url](ui::Event&) { open_chat_link(url, state); })},
      when(lp.image_url && kestrune::chat_content::links::is_remote_picture(*lp.image_url),
           [&] {
             return animated_img(*lp.image_url, "link-preview-image", true, image_loaded, std::nullopt,
                                 false);
           }),
      div({cls("link-preview-body")},
          when(lp.site_name.has_value(),
               [&] {
                 return div({cls("link-preview-site"), common::isolated_name()}, row_shown(*lp.site_name));
               }),
          when(lp.title.has_value(),
               [&] {
                 return div({cls("link-preview-title"), common::isolated_name()}, row_shown(*lp.title));
               }),
          when(lp.description.has_value(), [&] {
            return div({cls("link-preview-description"), common::isolated_name()},
                       row_shown(*lp.description));
          })));
}

// What a row shows of its author from the member list.
struct AuthorLook {
  std::optional<std::string> avatar;  // none: the initial is drawn
  std::optional<std::string> colour;  // the top role's colour, none without one
  bool operator==(const AuthorLook&) const = default;
};

// Collects what the message has in a fixed order: text, linked images, attachment, sticker, link
// preview. Any of them may be missing.
ui::Element message_body(const RowProps& p) {
  const auto& m = p.message;
  const RowShared& sh = *p.ctx.shared;
  std::vector<ui::Element> parts;
  if (!m.content.empty())
    parts.push_back(div({cls("message-content")},
                        render_text(m.content, TextContext{sh.member_names.get(), sh.own_id, sh.emoji_server,
                                                           sh.emoji_names.get(), m.mentions_everyone})));
  const auto& failed = p.ctx.v->failed_images.read();
  for (const auto& url : image_links(m.content)) {
    if (failed.contains(url)) continue;
    // Keyed by URL, so that dropping one failed picture does not hand its element to the next one.
    parts.push_back(image_box(p, ImageRef{url, image_link_name(url)}, true).with_key(url));
  }
  if (m.attachment_path) {
    const auto& address = p.ctx.state->server.active_server.read();
    if (address) {
      const std::string url = api::media_proxy::media_url(
          *address, "/api/v1/attachments/" + net::path_segment(*m.attachment_path));
      const std::string name = m.attachment_name.value_or(*m.attachment_path);
      // The stored path decides between picture and card, not the display name, which may be
      // absent.
      if (is_inline_image(*m.attachment_path))
        parts.push_back(image_box(p, ImageRef{url, name}, false));
      else
        parts.push_back(file_card(url, name, m.attachment_size));
    }
  }
  if (m.sticker) {
    // Without a name the sticker counts as deleted: no picture is requested and a note takes its
    // place.
    if (m.sticker->name) {
      parts.push_back(div(
          {cls("message-sticker"), common::cleaned_text(), title(*m.sticker->name)},
          animated_img(api::media_proxy::media_url(
                           sh.server, "/api/v1/stickers/" + net::path_segment(m.sticker->id) + "/image"),
                       "message-sticker-img", false, p.ctx.image_loaded, std::nullopt, m.sticker->animated)));
    } else {
      parts.push_back(div({cls("message-sticker-gone")}, "Sticker deleted"));
    }
  }
  if (m.link_preview) parts.push_back(link_preview(p.ctx.state, *m.link_preview, p.ctx.image_loaded));
  return fragment(std::move(parts));
}

// A server emoji as the row draws it (reactions, the reply quote).
ui::Element custom_emoji_img(const RowShared& sh, const std::string& id, const std::string& name,
                             const std::string& classes) {
  return img({cls(classes),
              src(api::media_proxy::media_url(sh.emoji_server,
                                              "/api/v1/emojis/" + net::path_segment(id) + "/image")),
              alt(fmt::format(":{}:", name)), attr("draggable", "false")});
}

ui::Element reaction_bar(const RowProps& p) {
  const auto& m = p.message;
  const RowShared& sh = *p.ctx.shared;
  std::vector<ui::Element> chips;
  for (const auto& r : m.reactions) {
    const bool mine = std::find(r.user_ids.begin(), r.user_ids.end(), sh.own_id) != r.user_ids.end();
    const std::string tip = reaction_tooltip_text(r, sh.own_id, *sh.member_names);
    ui::Element face = span({cls("reaction-emoji")}, r.emoji);
    if (auto token = kestrune::chat_content::custom_emoji::parse_token(r.emoji)) {
      // The emoji's name is looked up by id and not taken from the token. A plain emoji, or a
      // token whose id the list does not hold, keeps the span made above.
      if (const std::string* name = sh.emoji_names->find(token->id))
        face = custom_emoji_img(sh, token->id, *name, "reaction-emoji custom-emoji");
    }
    // Without the right to send, users can still take back a reaction of their own but not add
    // one: the chip is disabled when `mine` and can_send are both false.
    chips.push_back(
        button({cls(mine ? "reaction-chip mine" : "reaction-chip"), disabled(!mine && !p.ctx.can_send),
                on_click([state = p.ctx.state, v = p.ctx.v, in_pane = p.ctx.in_pane, channel = m.channel_id,
                          id = m.id, emoji = r.emoji, mine](ui::Event&) {
                  // Taking back the last reaction can remove the chip under the pointer, and a
                  // removed element may send no mouseleave, so the tip is closed here first.
                  v->reaction_tip.set(std::nullopt);
                  in_pane([=] { set_reaction(state, channel, id, emoji, !mine); });
                }),
                on_mouseenter([tipv = p.ctx.v->reaction_tip, tip](ui::Event& e) {
                  tipv.set(ReactionTip{tip, e.client_x(), e.client_y()});
                }),
                on_mouseleave([tipv = p.ctx.v->reaction_tip](ui::Event&) { tipv.set(std::nullopt); })},
               std::move(face),
               when(r.user_ids.size() >= 2,
                    [&] { return span({cls("reaction-count")}, std::to_string(r.user_ids.size())); }))
            .with_key(r.emoji));
  }
  // The bar has its own add button; MessageRow shows the floating one just for messages without
  // reactions, so the two do not appear together.
  return div(
      {cls("reaction-row")}, std::move(chips), when(p.ctx.can_send, [&] {
        return button(
            {cls("reaction-add-btn inline"), title("Add Reaction"),
             on_click([picker = p.ctx.v->reaction_picker, id = m.id, channel = m.channel_id](ui::Event& e) {
               e.stop_propagation();
               picker.set(ReactionPicker{id, channel, e.client_x(), e.client_y()});
             })},
            common::line_icon("smile-plus", 16));
      }));
}

// Stands in place of message_body while the row is edited. Typing flows one way, from the box into
// edit_text; Enter hands the text to save_edit_task together with editing_id, and Escape leaves
// the edit by clearing that signal.
ui::Element edit_box(const RowProps& p) {
  const auto& m = p.message;
  const PaneValues& v = *p.ctx.v;
  return div(
      {cls("edit-form")},
      div({cls("edit-field")},
          // The box takes the text when it is made and keeps what the user types:
          // a controlled value would put the rendered text back at each keystroke.
          textarea({id(ui::PageElement::chat_edit_input), cls("text-input"), attr("rows", "1"),
                    attr("value", v.edit_text.peek()), on_mounted([](ui::Event&) {
                      edit_box_init(ui::wire_name(ui::PageElement::chat_edit_input));
                    }),
                    on_input([t = v.edit_text](ui::Event& e) { t.set(e.value()); }),
                    on_keydown([state = p.ctx.state, v = p.ctx.v, in_pane = p.ctx.in_pane,
                                channel = m.channel_id, id = m.id](ui::Event& e) {
                      // Shift+Enter is left to the browser, which puts in a line break. Plain
                      // Enter saves, so its default must be stopped or a break would go into the
                      // box as well.
                      if (e.key() == "Enter" && !e.modifiers().shift) {
                        e.prevent_default();
                        // The text the box held at the key: what the page told
                        // since may lag behind it.
                        in_pane([=, text = e.data().field_text.value_or(v->edit_text.peek())] {
                          ui::spawn(save_edit_task(state, channel, id, text, v->editing_id));
                        });
                      } else if (e.key() == "Escape") {
                        // The default of Escape is not prevented, so decided_keys below can name
                        // Enter alone.
                        v->editing_id.set(std::nullopt);
                      }
                    }),
                    decided_keys("Enter"), key_text()}),
          button({cls("emoji-trigger-btn"), title("Emoji"), on_click([a = v.edit_emoji_anchor](ui::Event&) {
                    ui::spawn(pick_edit_emoji_position(a));
                  })},
                 common::line_icon("smile-plus", 18))),
      span({cls("edit-hint")}, "Enter to save \u00b7 Esc to cancel"));
}

}  // namespace

// A row joins the group above when it is no reply, has the same author, and both stamps parse, lie
// at most 300 seconds apart and fall on the same local day. After 12:00:00, a message at 12:05:00
// still joins and one at 12:05:01 does not; 00:01 after 23:59 starts a new group too. A stamp that
// does not parse starts a group, so such a row keeps its header.
bool starts_group(const models::Message& m, const models::Message* previous) {
  if (m.reply_to || !previous || previous->author_id != m.author_id) return true;
  const auto a = common::parse_stamp(previous->created_at), b = common::parse_stamp(m.created_at);
  if (!a || !b || *b - *a > 300) return true;
  return !same_local_day(*a, *b);
}

// The first message gets a divider, and so does one whose predecessor has an unreadable stamp; a
// message whose own stamp is unreadable gets none. Otherwise the local day has to change: 00:01
// after 23:59 has a divider, although just two minutes passed.
std::optional<std::string> day_divider(const models::Message& m, const models::Message* previous) {
  const auto t = common::parse_stamp(m.created_at);
  if (!t) return std::nullopt;
  if (previous) {
    const auto p = common::parse_stamp(previous->created_at);
    if (p && same_local_day(*p, *t)) return std::nullopt;
  }
  return common::divider_label(m.created_at);
}

// The user's own messages do not count, not even with mentions_everyone, so that test comes first.
// The closing bracket is part of the search: for the id 42, "<@42>" is found but "<@421>" is not.
bool mentions_me(const models::Message& m, const std::string& own_id) {
  if (m.author_id == own_id) return false;
  if (m.mentions_everyone) return true;
  return !own_id.empty() && m.content.find("<@" + own_id + ">") != std::string::npos;
}

// Works on the first code point and not the first byte, so a name that starts with a multi-byte
// letter is not cut inside it. "bob" gives "B".
std::string avatar_initial(const std::string& author_name) {
  return author_name.empty() ? "?" : upper(first_code_point(author_name));
}

namespace {

// The quote's line with the custom emoji tokens still in it, so that the row
// can draw them as the message itself does; a token never holds white space
// or a line break, so decoding it afterwards gives the same line.
std::string reply_preview_line(const models::ReplyPreview& r,
                               const std::map<std::string, std::string>& member_names) {
  // A sticker wins over text, and text over an attachment.
  if (r.sticker_name) return "Sticker: " + base::outside_name::isolated(*r.sticker_name);
  // Only the part of the quoted text that its own row would show is read.
  const std::string shown = kestrune::chat_content::mentions::decode(
      kestrune::chat_content::shown_text::of(r.content.value_or("")).text, member_names);
  // Finds the first line that is not blank. In "\n  hi \nbye" the first line is empty and the
  // second trims to "hi", which is returned. When no break follows, `end` is the size, so the next
  // start lies past it and the loop ends, also for an empty text.
  std::size_t start = 0;
  while (start <= shown.size()) {
    std::size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    std::string_view line(shown.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = trim_space(line);
    if (!trimmed.empty()) return trimmed;
    start = end + 1;
  }
  // Reached when the quoted text has no line to show; the quote then still names something.
  if (r.attachment_name) return "\U0001F4CE " + base::outside_name::isolated(*r.attachment_name);
  return "Attachment";
}

// The quote's text with the server emoji that the message shows drawn as
// images; an emoji the server no longer has reads ":name:".
ui::Element reply_quote_text(const models::ReplyPreview& r, const RowShared& sh) {
  const std::string line = reply_preview_line(r, *sh.member_names);
  std::vector<ui::Element> parts;
  std::string run;
  // Splits the line into text runs and pictures. In "hi <:ok:5> yo" the run collects "hi ", the
  // token at 3 has length 7 and moves `i` to 10, and " yo" becomes the last run: three parts if id
  // 5 is known. If it is not, ":ok:" joins the run and a single text remains, "hi :ok: yo".
  for (std::size_t i = 0; i < line.size();) {
    // The two-character test spares a parser call at every byte. At the end of the line compare
    // simply sees fewer characters and does not match.
    auto token = line.compare(i, 2, "<:") == 0
                     ? kestrune::chat_content::custom_emoji::parse_token(std::string_view(line).substr(i))
                     : std::nullopt;
    if (!token) {
      run += line[i++];
      continue;
    }
    i += token->length;
    const std::string* known = sh.emoji_names->find(token->id);
    if (!known) {
      run += ":" + token->name + ":";
      continue;
    }
    // The run collected so far must go out before the picture, or the text would land behind it;
    // the exchange leaves it empty for what follows.
    if (!run.empty()) parts.push_back(ui::text(std::exchange(run, {})));
    parts.push_back(custom_emoji_img(sh, token->id, *known, "custom-emoji"));
  }
  if (!run.empty()) parts.push_back(ui::text(std::move(run)));
  return span({cls("reply-quote-text"), common::isolated_name()}, ui::fragment(std::move(parts)));
}

}  // namespace

std::string reply_preview_text(const models::ReplyPreview& r,
                               const std::map<std::string, std::string>& member_names) {
  // The quote as plain text: the line the row draws, with its emoji tokens decoded afterwards
  // instead of turned into pictures.
  return kestrune::chat_content::custom_emoji::decode(reply_preview_line(r, member_names));
}

// Names at most eight users, in the order of user_ids, and counts the rest: nine users give eight
// names "and 1 other", ten "and 2 others". From two to eight the last name is joined with "and",
// as in "You, Ann and Bo". An id missing from member_names reads "Unknown user".
std::string reaction_tooltip_text(const models::Reaction& r, const std::string& own_id,
                                  const std::map<std::string, std::string>& member_names) {
  const std::size_t n = r.user_ids.size();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 8); ++i) {
    const auto& id = r.user_ids[i];
    if (id == own_id) {
      names.emplace_back("You");
    } else {
      auto it = member_names.find(id);
      names.push_back(it != member_names.end() ? base::outside_name::isolated(it->second) : "Unknown user");
    }
  }
  std::string list;
  if (n >= 9) {
    list = fmt::format("{} and {} {}", fmt::join(names, ", "), n - 8, n - 8 == 1 ? "other" : "others");
  } else if (n >= 2) {
    std::vector<std::string> head(names.begin(), names.end() - 1);
    list = fmt::format("{} and {}", fmt::join(head, ", "), names.back());
  } else if (n == 1) {
    list = names[0];
  }
  return fmt::format("{} reacted with {}", list, kestrune::chat_content::custom_emoji::decode(r.emoji));
}

// `grouped` drops the header and shows the time in place of the avatar; the compact setting drops
// just the avatar. `editing` swaps the body for the edit box and hides the reply button and the
// floating add button, while existing reactions stay.
ui::Element MessageRow(const RowProps& p) {
  const auto& m = p.message;
  const RowContext& c = p.ctx;
  const RowShared& sh = *c.shared;
  const bool grouped = p.layout.grouped;
  const bool editing = p.layout.editing;
  const bool with_avatar = !grouped && !c.compact_chat;
  // The author's avatar and name colour come from a memo of the row's own:
  // a change elsewhere in the member list (a presence, another member's
  // roles) renders no row whose author still looks the same.
  const auto look = ui::use_memo([state = c.state, author_id = m.author_id, grouped, with_avatar] {
    AuthorLook out;
    if (with_avatar) out.avatar = state->user_avatar_url(author_id);
    // A grouped row shows neither avatar nor name; with_avatar is false then too, so its memo
    // reads nothing of the member list.
    if (grouped) return out;
    if (const auto* member = state->members.member(author_id))
      out.colour = state->members.user_color(member->role_ids);
    return out;
  });
  const AuthorLook& author = look.read();
  // A message with a sticker cannot be edited, whatever the user's rights on it.
  const bool can_edit = !m.sticker && c.state->can_edit_message(m.author_id);
  const bool can_delete = c.state->can_delete_message(m.author_id);
  const bool me = mentions_me(m, sh.own_id);

  auto open_profile = [state = c.state, author = m.author_id](ui::Event& e) {
    state->overlays.open_profile(state::ProfilePopover{author, e.client_x(), e.client_y(), false});
  };

  // Three cases: the time for a grouped row, the avatar for the first of a group, and nothing for
  // that one in compact mode, where the header has the time.
  ui::Element side = ui::none();
  if (grouped) {
    side = div({cls("message-time-gutter"), title(common::format_full_time(m.created_at, c.clock_24h))},
               common::format_time(m.created_at, c.clock_24h));
  } else if (!c.compact_chat) {
    side = div({cls("message-avatar"), on_click(open_profile)},
               author.avatar ? img({cls("message-avatar-img"), src(*author.avatar)})
                             : ui::text(avatar_initial(m.author_name)));
  }

  // A quote without an author name stands for a deleted message, and a notice replaces both name
  // and text.
  ui::Element quote = ui::none();
  if (m.reply_to) {
    const auto& r = *m.reply_to;
    quote = div({cls("message-reply-quote"), title("Jump to message"),
                 on_click([state = c.state, target = r.id, v = c.v, in_pane = c.in_pane](ui::Event&) {
                   in_pane([=] { jump_to_message(state, *v, target); });
                 })},
                common::line_icon("reply", 12),
                r.author_name ? fragment(span({cls("reply-quote-author"), common::isolated_name()},
                                              row_shown(*r.author_name)),
                                         reply_quote_text(r, sh))
                              : span({cls("reply-quote-deleted")}, "Original message was deleted"));
  }

  ui::Element header = ui::none();
  if (!grouped) {
    header = div(
        {cls("message-meta")},
        span({cls("message-author clickable"), common::isolated_name(),
              style(author.colour ? fmt::format("color: {};", *author.colour) : ""), on_click(open_profile)},
             row_shown(m.author_name)),
        span({cls("message-time")}, span({cls("message-date")}, common::format_date(m.created_at)),
             common::format_time(m.created_at, c.clock_24h)),
        when(m.edited_at.has_value(),
             [] {
               return span({cls("message-edited-tag"), title("Edited")}, "(edited)");
             }),
        when(m.pinned_at.has_value(), [] {
          return span({cls("message-pinned-tag"), title("Pinned")}, common::line_icon("pin", 12));
        }));
  }

  // With no action to offer, the row opens no menu and leaves the event to its default. A
  // picture's menu is not bound by this, as image_box stops the event before it gets here.
  const bool any_action = c.can_send || can_edit || can_delete || c.can_pin;
  auto menu = on_contextmenu([v = c.v, id = m.id, any_action](ui::Event& e) {
    if (!any_action) return;
    e.prevent_default();
    // A picture chosen by an earlier right click would otherwise still be set when this menu
    // opens.
    v->context_image.set(std::nullopt);
    v->context_menu.set(MessageMenu{id, e.client_x(), e.client_y()});
  });
  auto mounted = on_mounted([v = c.v, id = m.id](ui::Event& e) {
    // Serves a jump to a message whose row was not mounted yet: once it is, the row that the
    // target names scrolls itself into view.
    if (v->scroll_target.peek() != id) return;
    ui::spawn(scroll_row_into_view(e.element(), v->scroll_target, id));
  });

  const std::string classes =
      fmt::format("message{}{}{}", grouped ? " grouped" : "", p.layout.is_new ? " message-new" : "",
                  me ? " message-mentions-me" : "");
  ui::Element row = div(
      {cls(classes), id("msg-" + m.id), mounted, menu}, std::move(side),
      div({cls("message-body")}, std::move(quote), std::move(header), editing ? edit_box(p) : message_body(p),
          when(!m.reactions.empty(), [&] { return reaction_bar(p); })),
      when(c.can_send && !editing,
           [&] {
             return button({cls("message-reply-btn"), title("Reply"),
                            on_click([rt = c.v->reply_target, id = m.id, name = m.author_name](ui::Event& e) {
                              e.stop_propagation();
                              // The reply target is set before the page is asked to move the focus
                              // to the composer.
                              rt.set(ReplyTarget{id, name});
                              (void)ui::eval(ui::page_api::chat_focus_end() + ";");
                            })},
                           common::line_icon("reply", 16));
           }),
      when(m.reactions.empty() && c.can_send && !editing, [&] {
        return button(
            {cls("reaction-add-btn floating"), title("Add Reaction"),
             on_click([picker = c.v->reaction_picker, id = m.id, channel = m.channel_id](ui::Event& e) {
               e.stop_propagation();
               picker.set(ReactionPicker{id, channel, e.client_x(), e.client_y()});
             })},
            common::line_icon("smile-plus", 16));
      }));
  // The divider stands before the row and not inside it, so the row's id, classes and menu do not
  // cover it.
  if (!p.layout.divider) return row;
  return fragment(div({cls("date-divider")}, span({cls("date-divider-label")}, *p.layout.divider)),
                  std::move(row));
}

}  // namespace kestrune::components::chat
