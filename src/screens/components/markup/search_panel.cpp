/*
 * Draws the message search of the chat header and runs its requests. One optional Results signal
 * drives the panel: empty means closed, and a value holds the query, its scope and the messages so
 * far. run_search stores a loading Results with a new request number and spawns fetch_page, which
 * adds its answer only if that number is still the stored one. SearchBox renders from the signal,
 * and its handlers either start another search or clear the signal, which also makes a pending
 * answer void.
 */
#include "components/markup/search_panel.hpp"

#include <atomic>

#include "api/client.hpp"
#include "api/failure_notice.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/time_format.hpp"
#include "components/markup/rich_text.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

namespace {

const base::log::Logger search_logger("markup");

// The size of a full page. It is not sent with the request, so it must equal the number of
// messages a full answer holds. A full page is taken to mean that more follow: with exactly 50
// hits "Load more" still shows after the second page, and the third, empty answer removes it.
constexpr std::size_t kPage = 25;
// The "?." makes this do nothing when the field is not on the page.
constexpr const char* kFocusField = "document.querySelector('.chat-search-input')?.focus();";

[[nodiscard]] std::string trim_white(std::string_view s) { return std::string(base::unicode::trim(s)); }

// One counter serves all search boxes. The first number is 1, so no request has the 0 of a default
// Results.
std::uint64_t next_request() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// The parameters are values because the coroutine outlives the call that spawned it; references to
// the caller's strings would dangle after the first suspension.
rt::Task<void> fetch_page(api::Api api, std::string query, std::uint64_t offset,
                          std::optional<std::string> channel, ui::Signal<std::optional<Results>> results,
                          std::uint64_t request) {
  auto answer = co_await api.search_messages(query, offset, std::move(channel));
  // Read after the wait, not before it, so the comparison sees what the panel holds now.
  auto current = results.peek();
  if (!current || current->request != request) co_return;  // a newer request or a closed panel
  current->loading = false;
  if (answer) {
    current->has_more = answer->size() == kPage;
    current->error.reset();
    // Appends, since run_search has already put the earlier pages in place for a further page and
    // left the list empty for a new search.
    for (auto& m : *answer) current->messages.push_back(std::move(m));
  } else {
    search_logger.warn("search: {}", answer.error().message());
    // The messages and has_more are left alone, so after a failed further page the earlier results
    // stay and "Load more" can try again.
    current->error = api::failure_notice("Search failed", answer.error());
  }
  results.set(std::move(current));
}

// The lambda captures nothing: its object is gone at the end of the statement, while the coroutine
// may still be running.
void focus_field() {
  ui::spawn([]() -> rt::Task<void> { (void)co_await ui::eval(kFocusField).result(); }());
}

}  // namespace

// Does nothing, and leaves the panel as it is, when no server is open or no sign-in is held for
// it. `offset` is the number of messages already shown.
void run_search(const state::AppState& state, ui::Signal<std::optional<Results>> results,
                const std::string& query, bool this_channel, std::uint64_t offset) {
  const auto address = state->server.active_server.peek();
  if (!address) return;
  const auto auth = state->server.auth_for(*address);
  if (!auth) return;
  const auto current = results.peek();
  Results next{.query = query,
               .messages = {},
               .error = std::nullopt,
               .this_channel = this_channel,
               .loading = true,
               .has_more = false,
               .request = next_request()};
  // Further page of the same query and scope: what is shown stays while the next page loads. With
  // 25 messages shown, offset 25 and an answer of 10, the list ends at 35 and has_more becomes
  // false. Any other call starts from an empty list.
  if (offset != 0 && current && current->query == query && current->this_channel == this_channel) {
    next.messages = current->messages;
    next.error = current->error;
    next.has_more = current->has_more;
  }
  // Copied out before `next` is moved into the signal. The signal must be set before the fetch is
  // spawned, or the answer would find another request number and be dropped.
  const std::uint64_t request = next.request;
  results.set(std::move(next));
  const auto channel = this_channel ? state->chat.active_channel.peek() : std::nullopt;
  ui::spawn(fetch_page(api::Api{*address, auth->token}, query, offset, channel, results, request));
}

// Has three stages: the toggle button alone, the button with the field, and the results panel on
// top of these. The panel depends on `results` alone, not on the field's text.
ui::Element SearchBox(const SearchBoxProps& p) {
  auto open = ui::use_signal(false);
  auto query = ui::use_signal(std::string());
  auto results = ui::use_signal(std::optional<Results>());
  auto close_results = ui::use_callback([results] { results.set(std::nullopt); });
  // The box changes only when the query becomes empty or not: the field
  // already shows what is typed, so a key renders nothing and sends nothing.
  // Its value is therefore a plain attribute, not a controlled one, which
  // would put the field back to the last render's text after each key.
  auto has_query = ui::use_memo([query] { return !query.get().empty(); });
  const auto state = p.state;
  const auto& st = *state;

  // Text in the field keeps it expanded whatever `open` says.
  const bool expanded = open.get() || has_query.get();
  const auto shown = results.get();
  std::vector<ui::Element> box;
  // A click on the toggle does not close an open field, it focuses it. A field that was closed
  // gets the focus from its own mount handler.
  box.push_back(button({cls("chat-search-toggle"), title("Search"), on_click([open](ui::Event&) {
                          if (!open.peek())
                            open.set(true);
                          else
                            focus_field();
                        })},
                       common::line_icon("search", 16)));
  if (expanded) {
    // The text is read with peek, so that this read does not tie the box to each change of the
    // query.
    box.push_back(input(
        {cls("chat-search-input"), placeholder("Search"), attr("value", query.peek()),
         on_mounted([](ui::Event& e) {
           ui::spawn([](ui::ElementRef el) -> rt::Task<void> { (void)co_await el.focus(); }(e.element()));
         }),
         on_input([query](ui::Event& e) { query.set(std::string(e.value())); }),
         on_blur([open, query, results](ui::Event&) {
           // The field folds up only when it is empty and no panel is open, so moving the focus
           // into the results does not collapse it.
           if (query.peek().empty() && !results.peek()) open.set(false);
         }),
         // It prevents no key's default: the page never waits for it, so typing
         // does not either; and it acts on two keys alone, the only ones told.
         reported_keys("Enter Escape"), passive(on_keydown([state, open, query, results](ui::Event& e) {
           if (e.key() == "Enter") {
             const std::string text = trim_white(query.peek());
             if (text.empty()) return;
             // A new search keeps the scope chosen in the open panel; with no panel it covers all
             // channels.
             const auto r = results.peek();
             run_search(state, results, text, r ? r->this_channel : false, 0);
           } else if (e.key() == "Escape") {
             // Escape works in steps: the first press closes the panel, the next folds up the
             // field if it is empty. Typed text is never discarded by it.
             if (results.peek())
               results.set(std::nullopt);
             else if (query.peek().empty())
               open.set(false);
           }
         }))}));
    if (has_query.get())
      box.push_back(button({cls("search-clear-btn"), title("Clear"), on_click([query, results](ui::Event&) {
                              // Clearing also closes the panel, then returns the focus that the
                              // click took from the field.
                              query.set("");
                              results.set(std::nullopt);
                              focus_field();
                            })},
                           common::line_icon("x", 14)));
  }
  if (shown) {
    const Results r = *shown;
    // The names, channels and emoji are looked up only while the panel is shown, so a closed
    // search box does not depend on them.
    const auto members = st.members.names();
    const auto auth = st.server.current_auth();
    const std::string my_id = auth ? auth->user_id : "";
    const auto [server, names] = st.emoji_ctx();
    // This and each row's MarkupCtx only borrow, so `names`, `members` and `my_id` must stay in
    // scope until all rows are rendered.
    const EmojiCtx emoji{server, *names};
    const auto channels = st.chat.channels.get();
    const bool has_channel = st.chat.active_channel.get().has_value();

    std::string heading;
    // "Searching…" shows only while there is nothing to list; during a further page the count
    // stays. 25 messages with more to come read "25+ results", a single one "1 result".
    if (r.loading && r.messages.empty()) {
      heading = "Searching…";
    } else {
      heading = std::to_string(r.messages.size()) + (r.has_more ? "+" : "") +
                (r.messages.size() == 1 && !r.has_more ? " result" : " results");
    }
    std::vector<ui::Element> list;
    if (r.error) list.push_back(ui::html::p({cls("settings-hint keybind-warning")}, *r.error));
    // Needs a finished search without an error, so a failed request is not presented as one that
    // found nothing.
    if (!r.loading && r.messages.empty() && !r.error)
      list.push_back(ui::html::p({cls("empty-hint")}, "No messages found."));
    for (const auto& m : r.messages) {
      // Stands when the message's channel is not in the channel list.
      std::string channel_name = "deleted-channel";
      for (const auto& c : channels)
        if (c.id == m.channel_id) channel_name = c.name;
      const MarkupCtx ctx{*members, my_id, emoji, m.mentions_everyone};
      auto text = render_message_text(m.content, &ctx);
      list.push_back(
          div({cls("search-result"),
               on_click([state, results, on_jump = p.on_jump, id = m.id, channel = m.channel_id](ui::Event&) {
                 results.set(std::nullopt);
                 // The open channel is compared at the time of the click, as it may have changed
                 // since the row was drawn. Only a message of that channel goes to on_jump; for
                 // another the state does the jump.
                 if (state->chat.active_channel.peek() == channel) {
                   on_jump(id);
                   return;
                 }
                 state->jump_to_message(channel, id);
               })},
              div({cls("search-result-meta")},
                  span({cls("message-author"), common::isolated_name()}, m.author_name),
                  span({cls("search-result-channel")}, "#", span({common::isolated_name()}, channel_name)),
                  span({cls("message-time")}, common::format_full_time(m.created_at, p.clock_24h))),
              div({cls("search-result-text")}, text ? std::move(*text) : ui::none(),
                  ui::when(m.attachment_name.has_value() && trim_white(m.content).empty(),
                           [&] {
                             // The attachment's name stands in for the text only when the content
                             // is blank.
                             return span({common::cleaned_text()}, "📎 " + m.attachment_name.value_or(""));
                           })))
              .with_key(m.id));
    }
    // The offset is the number of messages held at this render, so 50 shown ask for the page from
    // 50 on. The button is disabled while loading, so one page is not requested twice.
    if (r.has_more)
      list.push_back(
          button({cls("btn-secondary search-more"), disabled(r.loading),
                  on_click([state, results, q = r.query, scope = r.this_channel, count = r.messages.size()](
                               ui::Event&) { run_search(state, results, q, scope, count); })},
                 r.loading ? "Loading…" : "Load more"));
    box.push_back(
        ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{state, close_results, true}));
    box.push_back(
        div({cls("search-panel")},
            div({cls("search-panel-header")}, span({cls("search-panel-title")}, heading),
                div({cls("kind-selector search-scope")},
                    button({cls(r.this_channel ? "kind-btn" : "kind-btn active"),
                            on_click([state, results, q = r.query](ui::Event&) {
                              // Changing the scope repeats the query that was searched, not what
                              // has been typed since, and starts again at offset 0.
                              run_search(state, results, q, false, 0);
                            })},
                           "All channels"),
                    button({cls(r.this_channel ? "kind-btn active" : "kind-btn"), disabled(!has_channel),
                            on_click([state, results, q = r.query](ui::Event&) {
                              run_search(state, results, q, true, 0);
                            })},
                           "This channel")),
                button({cls("close-btn"), title("Close (Esc)"),
                        on_click([results](ui::Event&) { results.set(std::nullopt); })},
                       common::line_icon("x", 16))),
            div({cls("search-results")}, std::move(list))));
  }
  // The same two conditions as `expanded`, so the class and the field change together.
  return div({cls(!open.get() && !has_query.get() ? "chat-search collapsed" : "chat-search")},
             std::move(box));
}

}  // namespace kestrune::components::markup
