#include "components/chat/positioning.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/assets.hpp"
#include "components/chat/requests.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/page_api.hpp"
#include "ui/page_protocol.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

using namespace std::chrono_literals;

namespace {

rt::Task<void> clear_after(Signal<std::set<std::string>> highlighted, rt::Duration d) {
  co_await rt::sleep(d);
  highlighted.set({});
}

constexpr double kFetchAheadScreens = 3;

// Asks for older messages when the list does not fill its box, or when the
// reader, scrolled up, is already within reach of the oldest loaded message
// (a page that came in while the wheel kept turning may not be enough).
rt::Task<void> fill_check(ui::ElementRef list, state::AppState state, PaneValues v) {
  auto metrics = co_await list.measure();
  if (!metrics) co_return;
  const bool short_list = metrics->scroll_height <= metrics->height + 4;
  if (v.list_overflows.peek() == short_list) v.list_overflows.set(!short_list);
  const bool reading_up =
      !v.stick_to_bottom.peek() && metrics->scroll_top < fetch_ahead_distance(metrics->client_height);
  if (short_list || reading_up) trigger_load_more(state, v);
}

}  // namespace

std::optional<std::string> initial_scroll_target(const state::AppState& state,
                                                 const std::optional<std::string>& channel) {
  if (const auto& jump = state->chat.jump_to_message.peek()) return *jump;
  if (!channel) return std::nullopt;
  const auto& unseen = state->chat.unread_message_ids.peek();
  auto it = unseen.find(*channel);
  if (it == unseen.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

void scroll_to_bottom(bool smooth) {
  // Before the list's script ran, the list goes to its end all the same.
  (void)ui::eval("if (!" + ui::page_api::message_list_to_bottom(smooth) +
                 ") { const l = document.getElementById(" +
                 ui::js_literal(ui::wire_name(ui::PageElement::chat_messages)) +
                 "); if (l) l.scrollTop = l.scrollHeight; }");
}

void follow_bottom() { (void)ui::eval(ui::page_api::message_list_follow() + ";"); }

void release_bottom() { (void)ui::eval(ui::page_api::message_list_release() + ";"); }

std::string center_row_script(const std::string& message_id) {
  return fmt::format(
      "{}; document.getElementById({})?.scrollIntoView({{ block: \"center\", behavior: \"smooth\" }});",
      ui::page_api::message_list_release(), ui::js_literal("msg-" + message_id));
}

void jump_to_message(const state::AppState& state, const PaneValues& v, const std::string& message_id) {
  const auto& messages = state->chat.messages.peek();
  const bool loaded =
      std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.id == message_id; });
  if (!loaded) {
    state->desktop.show_notice(kNotLoaded);
    return;
  }
  // The pane's list scrolls: only it knows whether the row is on the page.
  const auto last = v.jump_request.peek();
  v.jump_request.set(JumpRequest{message_id, last ? last->serial + 1 : 1});
  v.highlighted.set({message_id});
  ui::spawn(clear_after(v.highlighted, 2s + 500ms));
}

void position_list(const state::AppState& state, const PaneValues& v) {
  const auto& messages = state->chat.messages.read();  // the one subscription
  std::optional<std::string> first, last;
  if (!messages.empty()) {
    first = messages.front().id;
    last = messages.back().id;
  }
  const bool had_messages = v.prev_first_id.peek() || v.prev_last_id.peek();
  const auto old_first = v.prev_first_id.peek();
  const auto old_last = v.prev_last_id.peek();
  v.prev_first_id.set(first);
  v.prev_last_id.set(last);
  const auto channel = state->chat.active_channel.peek();
  const bool same_channel = v.prev_channel.peek() == channel;
  if (!same_channel) v.prev_channel.set(channel);
  const auto list = v.list_element.peek();
  if (!list || messages.empty()) return;

  if (had_messages && same_channel) {
    // The oldest went (let go while following the bottom, or deleted): the
    // channel's beginning, if it was reached, is no longer loaded.
    if (v.no_older.peek() && !v.scroll_anchor.peek() && first != old_first) v.no_older.set(false);
    if (v.scroll_anchor.peek()) {
      // Older rows went in front. The page kept the rows in view where they
      // were in the same frame; scrolling to a position measured before the
      // request would undo what the reader scrolled while it was in flight.
      v.scroll_anchor.set(std::nullopt);
    } else if (v.stick_to_bottom.peek()) {
      follow_bottom();
    }
  } else {
    if (!same_channel) v.scroll_target.set(initial_scroll_target(state, channel));
    std::set<std::string> glow;
    if (channel) {
      const auto unseen = state->chat.take_unseen(*channel);
      glow.insert(unseen.begin(), unseen.end());
    }
    if (auto jump = state->chat.take_jump()) {
      const bool loaded =
          std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.id == *jump; });
      if (loaded) {
        glow.insert(*jump);
      } else {
        v.scroll_target.set(std::nullopt);
        state->desktop.show_notice(kNotLoaded);
      }
    }
    const bool glowing = !glow.empty();
    v.highlighted.set(std::move(glow));
    if (glowing) ui::spawn(clear_after(v.highlighted, 4s));
    if (v.scroll_target.peek()) {
      state->chat.set_following_latest(false);
      release_bottom();
    } else {
      state->chat.set_following_latest(true);
      scroll_to_bottom(false);
    }
  }
  // One row in at the end of a list that overflows its box, the reader at
  // its end: the list is not short and nobody reads up, so a message costs
  // no measurement of the list.
  const bool one_in_at_end = had_messages && same_channel && first == old_first && old_last &&
                             messages.size() >= 2 && messages[messages.size() - 2].id == *old_last;
  if (one_in_at_end && v.stick_to_bottom.peek() && v.list_overflows.peek()) return;
  if (!v.no_older.peek() && !v.loading_older.peek()) ui::spawn(fill_check(*list, state, v));
}

double fetch_ahead_distance(double client_height) {
  return std::max(150.0, kFetchAheadScreens * client_height);
}

void on_list_scroll(const state::AppState& state, const PaneValues& v, double scroll_top,
                    double scroll_height, double client_height) {
  const double distance = scroll_height - (scroll_top + client_height);
  // Written only when they change: every scroll event would re-render the pane.
  if (v.stick_to_bottom.peek() != (distance < 80)) state->chat.set_following_latest(distance < 80);
  if (v.show_jump.peek() != (distance > 600)) v.show_jump.set(distance > 600);
  if (scroll_top < fetch_ahead_distance(client_height)) trigger_load_more(state, v);
}

std::string bottom_hold_script() {
  const auto script = base::assets::find("chat/message_list.js");
  return script ? std::string(script->text()) : std::string();
}

}  // namespace kestrune::components::chat
