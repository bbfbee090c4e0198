/*
 * Builds the row of one message in a conversation pane. dm_message_row decides whether the row
 * continues the group above it, then puts together the gutter, the meta line, the content and the
 * reactions from the helpers before it. Clicks, keys and menus write to the signals in
 * PaneContext, and the values of some of them, such as the message being edited or the images
 * revealed, shape the next render. Saving an edit and reacting run as spawned tasks that are given
 * send_error.
 */
#include "components/dm/conversation_row.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/outside_name.hpp"
#include "chat_content/shown_text.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/dm/emoji_suggestions.hpp"
#include "components/dm/pane_tasks.hpp"
#include "components/markup/animated_img.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/markup/rich_text.hpp"
#include "dm/lookups.hpp"
#include "dm/sealing.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::dm {

using namespace ui::html;

// True when a row can leave out its author: same direction, server and peer as the message just
// before, and at most kGroupGapMs later. Only neighbours are compared, so a long run stays one
// group while no single gap exceeds the limit. The test for index 0 also keeps index - 1 from
// wrapping.
bool continues_group(const std::vector<state::DmMsg>& messages, std::size_t index) {
  if (index == 0 || index >= messages.size()) return false;
  const auto& before = messages[index - 1];
  const auto& msg = messages[index];
  return before.mine == msg.mine && before.address == msg.address && before.peer_id == msg.peer_id &&
         msg.at - before.at <= kGroupGapMs;
}

// The peer's reactions come first in their order, then those that only the user chose. If the peer
// has thumbs-up and heart and the user has heart and star, the chips are thumbs-up (theirs), heart
// (both) and star (mine).
std::vector<ReactionChip> reaction_chips(const state::DmMsg& m) {
  std::vector<ReactionChip> chips;
  for (const auto& e : m.peer_reactions)
    chips.push_back({e, std::ranges::find(m.my_reactions, e) != m.my_reactions.end(), true});
  for (const auto& e : m.my_reactions)
    if (std::ranges::find(m.peer_reactions, e) == m.peer_reactions.end()) chips.push_back({e, true, false});
  return chips;
}

namespace {

// What a row shows of a sender. The defaults serve one whose id or record is not known, and
// without an avatar the name's initial is drawn.
struct Author {
  std::string name = "?";
  std::optional<std::string> avatar;
};

Author author_of(const state::DmMsg& m, const PaneContext& c) {
  // The user's own id is looked up by the message's server and may be missing; a peer's id comes
  // with the message.
  std::optional<std::string> id =
      m.mine ? kestrune::dm::my_user_id(c.state, m.address) : std::optional(m.peer_id);
  if (!id) return {};
  auto record = c.state->dm.peer({m.address, *id});
  if (!record) return {};
  // A peer's name is cut where message text is (see chat_content/shown_text.hpp).
  Author a{kestrune::chat_content::shown_text::of(record->name).text, std::nullopt};
  if (record->has_avatar) {
    // The version is part of the URL, so a changed avatar is not served from an image cached under
    // the old one; an id with no entry uses 0.
    const auto& versions = c.state->members.user_avatar_versions.get();
    auto version = versions.find(*id);
    a.avatar = api::media_proxy::media_url(m.address,
                                           fmt::format("/api/v1/users/{}/avatar?v={}", net::path_segment(*id),
                                                       version == versions.end() ? 0 : version->second));
  }
  return a;
}

ui::Element avatar_slot(const Author& a, bool compact) {
  if (compact) return ui::none();
  if (a.avatar) return div({cls("message-avatar")}, img({cls("message-avatar-img"), src(*a.avatar)}));
  std::string initial = common::upper_initial(a.name);
  return div({cls("message-avatar")}, initial.empty() ? std::string("?") : initial);
}

ui::Element edit_form(const PaneContext& c, const state::DmMsg& m) {
  return div(
      {cls("edit-form")},
      div({cls("edit-field")},
          textarea({id(ui::PageElement::dm_edit_input), cls("text-input"), attr("rows", "1"),
                    attr("value", c.edit_text.peek()), on_mounted([](ui::Event&) {
                      chat::edit_box_init(ui::wire_name(ui::PageElement::dm_edit_input));
                    }),
                    on_input([text = c.edit_text](ui::Event& e) { text.set(e.value()); }),
                    on_keydown([c, m](ui::Event& e) {
                      // Shift+Enter falls through and makes a new line; for a plain Enter,
                      // preventing the default keeps that line out of the text being saved.
                      if (e.key() == "Enter" && !e.modifiers().shift) {
                        e.prevent_default();
                        // The text the box held at the key: what the page told
                        // since may lag behind it.
                        ui::spawn(save_edit_from_box(c.state, m, c.editing,
                                                     e.data().field_text.value_or(c.edit_text.peek()),
                                                     c.send_error));
                      } else if (e.key() == "Escape") {
                        // Clearing the signal is the whole cancel: the next render finds no
                        // message being edited and shows the content again.
                        c.editing.set(std::nullopt);
                      }
                    }),
                    decided_keys("Enter"), key_text()}),
          button({cls("emoji-trigger-btn"), title("Emoji"), on_click([at = c.edit_picker_at](ui::Event&) {
                    // The signal is a parameter and not a capture: a coroutine keeps its
                    // parameters in its own frame, while captures live in the lambda, a temporary
                    // that is gone before the wait for the page ends.
                    ui::spawn([](ui::Signal<std::optional<PickerPlace>> at) -> rt::Task<void> {
                      auto place = co_await markup::near_element(
                          std::string(ui::wire_name(ui::PageElement::dm_edit_input)));
                      if (place)
                        at.set(PickerPlace{std::get<0>(*place), std::get<1>(*place), std::get<2>(*place)});
                    }(at));
                  })},
                 common::line_icon("smile-plus", 18))),
      span({cls("edit-hint")}, "Enter to save · Esc to cancel"));
}

// The linked images of a text. A remote image is fetched only once the user
// clicks its placeholder: loading it at once would tell its host when the
// message is read.
std::vector<ui::Element> linked_images(const PaneContext& c, const state::DmMsg& m) {
  // The caller must have checked that the message has text, which is dereferenced here. Both sets
  // hold bare links, so a link revealed or failed in one message counts as such in every row that
  // shares the sets.
  std::vector<ui::Element> out;
  const auto& failed = c.failed_images.get();
  const auto& shown = c.shown_images.get();
  for (const std::string& link : markup::image_links(*m.text)) {
    // Failure is tested first, so a link that was revealed and then could not load shows neither
    // the image nor its placeholder.
    if (failed.contains(link)) continue;
    const std::string name = markup::image_link_name(link);
    if (!shown.contains(link)) {
      out.push_back(
          button({cls("attachment-image attachment-deferred"), title("Load this image from " + link),
                  on_click([shown = c.shown_images, link](ui::Event&) {
                    shown.update([&](auto& s) { s.insert(link); });
                  })},
                 common::line_icon("image", 16),
                 span({cls("attachment-deferred-name"), common::isolated_name()}, name),
                 span({cls("attachment-deferred-hint")}, "Click to load")));
      continue;
    }
    auto on_failed = ui::Callback<>(
        [failed_images = c.failed_images, link] { failed_images.update([&](auto& s) { s.insert(link); }); });
    out.push_back(
        div({cls("attachment-image"), title("Click to enlarge"),
             on_click([box = c.lightbox, link, name](ui::Event&) {
               box.set(ImageRef{link, name});
             }),
             on_contextmenu([menu = c.context_menu, m, link, name](ui::Event& e) {
               // Without this stop the row's own handler would run next and, for the user's
               // messages, replace this menu with one that has no image.
               e.stop_propagation();
               e.prevent_default();
               menu.set(ContextMenu{m, ImageRef{link, name}, e.client_x(), e.client_y()});
             })},
            ui::component(markup::AnimatedImg, markup::AnimatedImgProps{.src = link,
                                                                        .class_ = "message-attachment",
                                                                        .loading = "lazy",
                                                                        .onload = std::nullopt,
                                                                        .onerror = on_failed})));
  }
  return out;
}

// The text with its markup; a text the markup cannot take is shown as it is.
ui::Element message_text(const std::string& text) {
  auto rendered = markup::render_message_text(text, nullptr);
  return rendered ? std::move(*rendered) : ui::text(markup::plain_message_text(text));
}

ui::Element chip_button(const PaneContext& c, const state::DmMsg& m, const ReactionChip& chip,
                        bool reactable) {
  // A chip stands for the user, the peer or both, so the tooltip has three forms and the only
  // count shown is 2.
  const std::string name = base::outside_name::isolated(c.conversation.name);
  std::string who = chip.mine && chip.theirs ? "You and " + name : chip.mine ? std::string("You") : name;
  std::string tip = fmt::format("{} reacted with {}", who, chip.emoji);
  return button({cls(chip.mine ? "reaction-chip mine" : "reaction-chip"), disabled(!reactable),
                 on_mouseenter([t = c.reaction_tooltip, tip](ui::Event& e) {
                   t.set(Tooltip{tip, e.client_x(), e.client_y()});
                 }),
                 on_mouseleave([t = c.reaction_tooltip](ui::Event&) { t.set(std::nullopt); }),
                 on_click([c, m, emoji = chip.emoji, add = !chip.mine](ui::Event&) {
                   // The click can take the chip away, and an element removed under the pointer
                   // may send no mouseleave, which would leave the tooltip standing.
                   c.reaction_tooltip.set(std::nullopt);
                   ui::spawn(report_to(kestrune::dm::react(m, emoji, c.state, add), c.send_error));
                 })},
                span({cls("reaction-emoji")}, chip.emoji),
                ui::when(chip.mine && chip.theirs, [] { return span({cls("reaction-count")}, "2"); }));
}

// The last argument is a style class: "inline" after the chips, "floating" when there are none.
// The handler holds its own copy of the message, so it does not depend on the list the row was
// built from.
ui::Element add_button(const PaneContext& c, const state::DmMsg& m, const char* where) {
  return button({cls(std::string("reaction-add-btn ") + where), title("Add Reaction"),
                 on_click([target = c.reaction_picker, m](ui::Event& e) {
                   e.stop_propagation();
                   target.set(ReactionTarget{m, e.client_x(), e.client_y()});
                 })},
                common::line_icon("smile-plus", 16));
}

}  // namespace

// The index must be below messages.size(); it is not checked here.
ui::Element dm_message_row(const std::vector<state::DmMsg>& messages, std::size_t index,
                           const PaneContext& c) {
  const state::DmMsg& m = messages[index];
  const bool grouped = continues_group(messages, index);
  const auto& editing = c.editing.get();
  const bool edited_here = editing && editing->id == m.id;
  // Reacting needs a usable route with both the server and the peer of this message; a route to
  // the peer through another server does not count.
  const bool reactable = m.text && std::ranges::any_of(c.usable_routes, [&](const models::DmRoute& r) {
                           return r.address == m.address && r.user_id == m.peer_id;
                         });

  // A grouped row puts its time in the gutter and leaves meta empty, as the group's first row
  // names the author.
  ui::Element gutter;
  ui::Element meta;
  if (grouped) {
    gutter = div({cls("message-time-gutter"), title(format_ts(m.at, c.clock_24h, true))},
                 format_ts(m.at, c.clock_24h, false));
  } else {
    const Author author = author_of(m, c);
    gutter = avatar_slot(author, c.compact);
    meta = div({cls("message-meta")}, span({cls("message-author"), common::isolated_name()}, author.name),
               span({cls("message-time")}, span({cls("message-date")}, format_date(m.at)),
                    format_ts(m.at, c.clock_24h, false)),
               ui::when(c.conversation.routes.size() >= 2,
                        [&] {
                          // With a single route the tag would name the same server on each row, so
                          // it takes two to show it.
                          return span({cls("dm-via-tag"), common::cleaned_text()},
                                      "via " + c.state->dm.server_label(m.address));
                        }),
               ui::when(m.edited, [] { return span({cls("message-edited-tag")}, "(edited)"); }));
  }

  ui::Element content;
  if (edited_here)
    content = edit_form(c, m);
  else if (m.text)
    content = fragment(div({cls("message-content")}, message_text(*m.text)), linked_images(c, m));
  else
    content = div({cls("message-content dm-undecryptable")},
                  "Can't decrypt this message — it was sent to an encryption key this device doesn't have.");

  const auto chips = reaction_chips(m);
  ui::Element reactions;
  if (!chips.empty()) {
    std::vector<ui::Element> row;
    for (const auto& chip : chips) row.push_back(chip_button(c, m, chip, reactable));
    if (reactable) row.push_back(add_button(c, m, "inline"));
    reactions = div({cls("reaction-row")}, std::move(row));
  }
  // This excludes the inline button above, which needs chips, so a row has at most one add button.
  const bool floating = chips.empty() && reactable && !edited_here;

  // Ids are each server's own: the row's key names the server too.
  return div({key(m.address + "/" + m.id), cls(grouped ? "message grouped" : "message"),
              on_contextmenu([menu = c.context_menu, m](ui::Event& e) {
                // The menu is for the user's own readable messages. For others the handler returns
                // before preventing the default, so the event goes on as if there were no handler.
                if (!m.mine || !m.text) return;
                e.prevent_default();
                menu.set(ContextMenu{m, std::nullopt, e.client_x(), e.client_y()});
              })},
             std::move(gutter),
             div({cls("message-body")}, std::move(meta), std::move(content), std::move(reactions)),
             ui::when(floating, [&] { return add_button(c, m, "floating"); }));
}

}  // namespace kestrune::components::dm
