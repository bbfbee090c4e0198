// The status picker above the own user card.
#include <optional>
#include <string>
#include <tuple>

#include "components/chat/chat_editor.hpp"
#include "components/common/draft.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/rail/user_card.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

// The input carries this id, and both the picker's placement and the emoji insertion look the
// field up by it, so the three have to keep using this one constant.
const std::string kFieldId = "status-text-input";
using Anchor = std::optional<std::tuple<double, double, bool>>;

// Looks up a spot near the text field and stores it in the signal; the stored value is what makes
// StatusPopover render the emoji picker. When no spot is found the signal keeps what it held. The
// signal handle is taken by value because the coroutine can outlive the click handler that spawns
// it.
rt::Task<void> place_picker(ui::Signal<Anchor> anchor) {
  if (auto at = co_await markup::near_element(kFieldId)) anchor.set(*at);
}

}  // namespace

// Stays mounted in the user card whether or not the picker is open, and renders nothing while it
// is closed. A presence choice is sent and closes the picker at once, while typed text goes into
// the draft first and is sent on Enter.
ui::Element StatusPopover(const state::AppState& s) {
  // The own status text until the user types: a change made elsewhere (the
  // same user on another device) shows here, and Enter never puts an older
  // text back. What the user typed stays across closing.
  const std::string stored = s->presence.status_text.get().value_or("");
  const auto pending = common::use_draft_field(stored);
  auto close = ui::use_callback([s] { s->overlays.close_status_popover(); });
  auto emoji_anchor = ui::use_signal(Anchor{});
  auto emoji_select = ui::use_callback([](std::string text) { chat::textarea_insert(kFieldId, text); });
  // Emptying the anchor is what closes the emoji picker, as it is rendered just while the anchor
  // holds a value.
  auto emoji_close = ui::use_callback([emoji_anchor] { emoji_anchor.set(std::nullopt); });
  // This return has to stay below the hooks above, so that they run in the same order on every
  // render, open or closed. It is also why the draft outlives a closed popover.
  if (!s->overlays.status_popover_open.get()) return ui::none();

  // An empty value means no status was picked by hand, which the Online entry stands for.
  const auto manual = s->presence.manual_status.get();
  const bool may_hide = s->members.holds(models::Permission::GoInvisible);
  const std::string text = pending.shown(stored);
  const Anchor anchor = emoji_anchor.get();

  // Builds one presence entry: value is what gets stored, dot the class of the coloured mark, and
  // an empty tip leaves the title out.
  auto option = [&](std::optional<std::string> value, const std::string& dot, const std::string& word,
                    const std::string& tip) {
    // Two empty optionals compare equal, so Online is highlighted when nothing was picked by hand;
    // with "busy" stored, just the Busy entry matches.
    return button({cls(manual == value ? "context-item status-option active" : "context-item status-option"),
                   tip.empty() ? ui::html::Prop{} : title(tip), on_click([s, value](ui::Event&) {
                     s->set_manual_status(value);
                     s->overlays.close_status_popover();
                   })},
                  span({cls("status-dot-inline " + dot)}), word);
  };

  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
      div({cls("status-popover")},
          div({cls("status-text-row")},
              input({id(kFieldId), cls("text-input status-text-input"), placeholder("Set a custom status"),
                     attr("maxlength", "128"), value(text),
                     on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                     on_input([pending](ui::Event& e) { pending.set(e.value()); }),
                     on_keydown([s, pending](ui::Event& e) {
                       if (e.key() != "Enter") return;
                       // The stored text is read again at the key press, as the one captured by
                       // the render may be older. peek reads it without subscribing. The same
                       // snapshot is used for the text sent and for marking the draft as saved, so
                       // the two steps agree.
                       const auto sent = pending.pending(s->presence.status_text.peek().value_or(""));
                       s->set_status_text(pending.shown_now(sent.record));
                       pending.saved(sent);
                       s->overlays.close_status_popover();
                     })}),
              button({cls("emoji-trigger-btn status-emoji-btn"), title("Emoji"),
                      on_click([emoji_anchor](ui::Event&) { ui::spawn(place_picker(emoji_anchor)); })},
                     common::line_icon("smile-plus", 16)),
              text.empty() ? ui::none()
                           : button({cls("close-btn status-text-clear"), title("Clear status"),
                                     on_click([s, pending](ui::Event&) {
                                       // Drops the typed draft as well as the stored text, since a
                                       // draft left behind would go on being shown in the field.
                                       // Unlike Enter, clearing leaves the popover open.
                                       pending.reset();
                                       s->set_status_text("");
                                     })},
                                    "×")),
          div({cls("context-sep")}), option(std::nullopt, "online", "Online", ""),
          option("away", "away", "Away", ""), option("busy", "busy", "Busy", ""),
          may_hide ? option("invisible", "invisible", "Invisible", "Appear offline to everyone else")
                   : ui::none()),
      anchor ? ui::component(markup::EmojiPicker,
                             markup::EmojiPickerProps{.state = s,
                                                      .x = std::get<0>(*anchor),
                                                      .y = std::get<1>(*anchor),
                                                      .onselect = emoji_select,
                                                      .onclose = emoji_close,
                                                      .custom = false,
                                                      .from_bottom_right = std::get<2>(*anchor),
                                                      .onsticker = std::nullopt})
             : ui::none());
}

}  // namespace kestrune::components::rail
