/*
 * Runs the pane's server work as coroutines and leaves the results in the shared state and the
 * pane's signals. Both history loaders ask the conversation's servers one after another through
 * fetch_page, gather the opened messages and hand them to add_history with a flag that says
 * whether older pages may remain. A failed history request is logged and clears that flag, while a
 * failed send, edit or other action ends as a sentence in `send_error`. Sending empties the text
 * box first and puts the text back if the message doesn't go out.
 */
#include "components/dm/pane_tasks.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "chat_content/emoji_data.hpp"
#include "components/chat/chat_editor.hpp"
#include "dm/conversations.hpp"
#include "dm/log.hpp"
#include "dm/lookups.hpp"
#include "dm/sealing.hpp"
#include "dm/sending.hpp"
#include "json/read.hpp"
#include "models/dm_envelope.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/page.hpp"
#include "ui/page_protocol.hpp"

namespace kestrune::components::dm {

namespace {

constexpr std::int64_t kAheadLimitMs = 300000;

// One conversation mixes messages from several servers, and a user id means something only on its
// own server, so both parts have to match.
bool same_route(const state::DmMsg& m, const models::DmRoute& route) {
  return m.address == route.address && m.peer_id == route.user_id;
}

// One page from one server, opened; none when the request failed.
rt::Task<std::optional<std::pair<std::size_t, std::vector<state::DmMsg>>>> fetch_page(
    state::AppState state, models::DmRoute route, std::optional<std::string> before) {
  auto api = kestrune::dm::api_for(state, route.address);
  // A server without an API object or a known own user id counts as a failed request, which keeps
  // the history marked incomplete.
  if (!api || !kestrune::dm::my_user_id(state, route.address)) co_return std::nullopt;
  const bool older = before.has_value();
  auto page = co_await api->list_dms(route.user_id, std::move(before));
  if (!page) {
    kestrune::dm::logger.warn("dm: {}history from {} failed: {}", older ? "older " : "", route.address,
                              page.error().message());
    co_return std::nullopt;
  }
  // Counted before the page is moved into open_page and returned separately. The callers judge
  // "last page or not" by what the server sent, whatever number of messages comes out of the
  // opening.
  const std::size_t size = page->size();
  std::vector<state::DmMsg> opened = co_await kestrune::dm::open_page(state, route, std::move(*page));
  co_return std::pair{size, std::move(opened)};
}

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(rt::clock()->wall_now().time_since_epoch())
      .count();
}

rt::Task<void> load_conversation(state::AppState state, state::ConversationKey key) {
  auto conversation = kestrune::dm::conversation(state, key);
  if (!conversation || !state->dm.keyring.peek()) co_return;
  bool complete = true;
  bool answered = false;
  std::vector<state::DmMsg> fetched;
  for (const models::DmRoute& route : conversation->routes) {
    auto page = co_await fetch_page(state, route, std::nullopt);
    // A full page may have more behind it. With pages of 50 and 12 the history is incomplete, with
    // 12 and 7 it is complete. A history of exactly 50 messages takes one more request, which
    // comes back empty.
    if (!page || page->first >= kPageSize) complete = false;
    if (page) std::ranges::move(page->second, std::back_inserter(fetched));
    answered |= page.has_value();
  }
  // No server answered: an empty list would read as an empty conversation.
  if (!answered && !state->dm.messages.peek().contains(key)) co_return;
  // The pages arrive server by server, so their messages have to be interleaved by time. The id
  // settles equal times, which gives the same order on each load.
  std::ranges::stable_sort(fetched, [](const state::DmMsg& a, const state::DmMsg& b) {
    return std::tie(a.at, a.id) < std::tie(b.at, b.id);
  });
  kestrune::dm::add_history(state, key, std::move(fetched), complete);
  kestrune::dm::mark_read(state, *conversation);
}

rt::Task<void> load_older(state::AppState state, state::ConversationKey key) {
  auto conversation = kestrune::dm::conversation(state, key);
  if (!conversation || !state->dm.keyring.peek()) co_return;
  // A copy, because other work can change the stored list while a request is awaited. `oldest`
  // points into this copy and stays valid.
  std::vector<state::DmMsg> held;
  if (auto found = state->dm.messages.peek().find(key); found != state->dm.messages.peek().end())
    held = found->second;
  bool complete = true;
  std::vector<state::DmMsg> fetched;
  for (const models::DmRoute& route : conversation->routes) {
    // The list runs from old to new, so the first match is the oldest message held from this
    // server. Its id tells the server where the next page ends.
    auto oldest = std::ranges::find_if(held, [&](const state::DmMsg& m) { return same_route(m, route); });
    if (oldest == held.end()) continue;
    auto page = co_await fetch_page(state, route, oldest->id);
    if (!page || page->first >= kPageSize) complete = false;
    if (page) std::ranges::move(page->second, std::back_inserter(fetched));
  }
  kestrune::dm::add_history(state, key, std::move(fetched), complete);
}

std::int64_t next_message_time(const state::AppState& state, const state::ConversationKey& key,
                               std::int64_t now) {
  const auto& all = state->dm.messages.peek();
  auto found = all.find(key);
  if (found == all.end() || found->second.empty()) return now;
  const std::int64_t last = found->second.back().at;
  // With now at 1000000, a newest message at 1000500 gives 1000501, and one at 1400000 is 400000
  // ahead, over the limit, and gives now. A newest message at exactly now gives now + 1, so two
  // messages in the same millisecond keep their order.
  return last >= now && last - now <= kAheadLimitMs ? last + 1 : now;
}

namespace {

std::string trimmed(std::string_view text) {
  constexpr std::string_view blank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blank);
  // Text made of blanks alone gives an empty result, which the callers take as nothing to send.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blank) - first + 1));
}

// The sentence that keeps a message from going to a peer's new key before
// the user has seen the warning about it.
std::optional<std::string> key_change_block(const state::AppState& state,
                                            const state::Conversation& conversation) {
  // Checks just the route a message would take now, so a changed key on another shared server
  // shows the banner but doesn't hold the message back.
  auto route = kestrune::dm::pick_route(state, conversation);
  if (!route) return std::nullopt;
  auto changed = state->dm.changed_key_routes({*route});
  if (changed.empty()) return std::nullopt;
  return fmt::format("{}'s encryption key changed — check the warning above, then send again",
                     base::outside_name::isolated(conversation.name));
}

}  // namespace

rt::Task<void> send_from_composer(state::ConversationKey key, state::AppState state,
                                  ui::Signal<std::string> composer_text,
                                  ui::Signal<std::optional<std::string>> send_error) {
  // Reads and empties the box in one script, so no key press can fall between the two and be lost.
  const std::string script = fmt::format(
      "const e = document.getElementById({});\n        if (!e) return null;\n        const t = e.value;\n"
      "        e.value = \"\";\n        return t;",
      ui::js_literal(ui::wire_name(ui::PageElement::dm_input)));
  auto taken = co_await ui::eval(script).result();
  // An empty box returns an empty string and is used as it is. The mirror steps in when the script
  // fails or finds no element and returns null.
  std::string raw = taken && taken->is_string() ? taken->get<std::string>() : composer_text.peek();
  composer_text.set("");
  std::string text = kestrune::chat_content::emoji_data::replace_shortcodes(trimmed(raw));
  if (text.empty()) co_return;
  // Cleared after the empty check, so pressing Enter in a blank box leaves the last error
  // readable.
  send_error.set(std::nullopt);

  Result<void> sent;
  auto conversation = kestrune::dm::conversation(state, key);
  if (!conversation) {
    sent = fail("Conversation not found");
  } else if (auto blocked = key_change_block(state, *conversation)) {
    sent = fail(*blocked);
  } else {
    sent = co_await kestrune::dm::send_text(state, *conversation, std::move(text),
                                            next_message_time(state, key, now_ms()));
  }
  if (sent) co_return;
  // `raw` goes back and not `text`, which was trimmed, converted and may have been moved away. The
  // user finds exactly what they typed.
  send_error.set(sent.error().message());
  (void)chat::textarea_replace("", raw);
}

rt::Task<void> save_edit_from_box(state::AppState state, state::DmMsg message,
                                  ui::Signal<std::optional<state::DmMsg>> editing, std::string box_text,
                                  ui::Signal<std::optional<std::string>> send_error) {
  std::string text = kestrune::chat_content::emoji_data::replace_shortcodes(trimmed(box_text));
  if (text.empty()) co_return;
  // The box closes before the server answers, so a failure shows up in the error line and not in
  // the box.
  editing.set(std::nullopt);
  // The edit keeps the message's own time, so it stays where it was.
  auto saved = co_await kestrune::dm::save_edit(state, message, std::move(text), message.at);
  if (!saved) send_error.set(saved.error().message());
}

rt::Task<void> report_to(rt::Task<Result<void>> operation,
                         ui::Signal<std::optional<std::string>> send_error) {
  // A task is awaited once and gives up its result, so it is moved into the await. Success leaves
  // an earlier error in place.
  auto done = co_await std::move(operation);
  if (!done) send_error.set(done.error().message());
}

}  // namespace kestrune::components::dm
