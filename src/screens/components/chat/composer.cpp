#include "components/chat/composer.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/media_proxy.hpp"
#include "base/assets.hpp"
#include "chat_content/custom_emoji.hpp"
#include "chat_content/mentions.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/chat/chat_log.hpp"
#include "components/chat/markup_bridge.hpp"
#include "components/chat/requests.hpp"
#include "components/chat/suggestions.hpp"
#include "components/chat/text_case.hpp"
#include "components/chat/uploads.hpp"
#include "desktop/clipboard.hpp"
#include "net/url.hpp"
#include "rt/combinators.hpp"
#include "state/app_state.hpp"
#include "ui/page_api.hpp"
#include "ui/page_protocol.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

rt::Task<void> input_loop(ui::Eval ev, state::AppState state, PaneValues v) {
  for (;;) {
    auto next = co_await ev.recv();
    if (!next) {
      // The script waits for ever: it ended only by failing (a page object
      // that does not match its table, for one), and the composer is dead.
      log_chat.warn("chat: the composer's page script failed: {}", next.error().message());
      co_return;
    }
    auto msg = read_input_msg(*next);
    if (!msg) co_return;
    apply_input(state, v, std::move(*msg));
  }
}

// A custom emoji of the server with this name (ASCII case ignored) wins over
// the Unicode shortcode.
bool names_custom_emoji(const state::AppState& state, std::string_view before) {
  if (before.size() < 2 || before.back() != ':') return false;
  const auto open = before.substr(0, before.size() - 1).rfind(':');
  if (open == std::string_view::npos) return false;
  const std::string_view name = before.substr(open + 1, before.size() - open - 2);
  const auto& emojis = state->chat.custom_emojis.peek();
  return std::any_of(emojis.begin(), emojis.end(), [&](const models::CustomEmoji& e) {
    return e.name.size() == name.size() &&
           std::equal(name.begin(), name.end(), e.name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace

std::optional<InputMsg> read_input_msg(const json& value) {
  if (value.is_object()) {
    auto t = value.find("text");
    auto b = value.find("before");
    if (t == value.end() || b == value.end() || !t->is_string() || !b->is_string()) return std::nullopt;
    return InputMsg{t->get<std::string>(), b->get<std::string>()};
  }
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string())
    return InputMsg{value[0].get<std::string>(), value[1].get<std::string>()};
  return std::nullopt;
}

ComposerEmojis editor_emojis(const state::AppState& state) {
  const std::string address = state->server.active_server.get().value_or("");
  ComposerEmojis emojis{api::media_proxy::media_url(address, "/api/v1/emojis/"), "/image", {}};
  const auto& list = state->chat.custom_emojis.read();
  emojis.ids.reserve(list.size());
  for (const auto& e : list) emojis.ids.insert_or_assign(lower(e.name), net::path_segment(e.id));
  return emojis;
}

std::optional<std::string> composer_emojis_script(ComposerEmojis& told, ComposerEmojis now) {
  const auto take = [&] {
    told.before = std::move(now.before);
    told.after = std::move(now.after);
    told.ids = std::move(now.ids);
  };
  if (told.ids.empty() || told.before != now.before || told.after != now.after) {
    std::string script = set_emojis_script(
        now.before, now.after, std::map<std::string, std::string>(now.ids.begin(), now.ids.end()));
    take();
    return script;
  }
  std::map<std::string, std::string> changes;
  for (const auto& [name, id] : now.ids)
    if (auto was = told.ids.find(name); was == told.ids.end() || was->second != id) changes.emplace(name, id);
  for (const auto& [name, id] : told.ids)
    if (!now.ids.contains(name)) changes.emplace(name, "");
  take();
  if (changes.empty()) return std::nullopt;
  return change_emojis_script(changes);
}

namespace {

// The (lower-case name, id in the URL) pairs `names` adds to what the
// composer was told, when it only adds names no emoji held: none when
// anything was removed or renamed, or a new name meets another (which of
// two equal names wins is the list's order, which the whole table keeps).
std::optional<std::map<std::string, std::string>> added_names(ComposerEmojis& told,
                                                              const state::EmojiNames& names) {
  if (!told.names || told.ids.empty() || !names.shares_all_with(*told.names)) return std::nullopt;
  std::vector<const std::pair<const std::string, std::string>*> added;
  for (const auto& entry : names.changed()) {
    const std::string* was = told.names->find(entry.first);
    if (!was)
      added.push_back(&entry);
    else if (*was != entry.second)
      return std::nullopt;
  }
  if (told.names->size() + added.size() != names.size()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto* entry : added) {
    std::string key = lower(entry->second);
    ++told.folded;
    if (told.ids.contains(key) || out.contains(key)) return std::nullopt;
    out.emplace(std::move(key), net::path_segment(entry->first));
  }
  return out;
}

}  // namespace

std::optional<std::string> follow_composer_emojis(ComposerEmojis& told, const state::AppState& state) {
  const std::string address = state->server.active_server.get().value_or("");
  const std::string before = api::media_proxy::media_url(address, "/api/v1/emojis/");
  auto names = state->chat.emoji_names();
  if (before == told.before && told.after == "/image") {
    if (names == told.names) return std::nullopt;
    if (auto added = added_names(told, *names)) {
      told.names = std::move(names);
      if (added->empty()) return std::nullopt;
      for (const auto& [key, id] : *added) told.ids.emplace(key, id);
      return change_emojis_script(*added);
    }
  }
  ComposerEmojis now = editor_emojis(state);
  told.folded += now.ids.size();
  auto script = composer_emojis_script(told, std::move(now));
  told.names = std::move(names);
  return script;
}

void tell_composer_emojis(ComposerEmojis& told, const state::AppState& state) {
  if (auto script = follow_composer_emojis(told, state)) (void)ui::eval(std::move(*script));
}

std::string composer_mount_script(std::string_view draft) {
  std::string script;
  if (auto page = base::assets::find("chat/composer.js")) script = std::string(page->text());
  script += fmt::format("\n{};\n{};\nawait new Promise(() => {{}});",
                        ui::page_api::chat_attach("(m) => channel.send(m)"),
                        ui::page_api::chat_render(draft, std::nullopt, false, std::nullopt));
  return script;
}

void mount_composer(const state::AppState& state, const PaneValues& v) {
  ui::Eval ev = ui::eval(composer_mount_script(v.draft.peek()));
  // A new page object knows no emoji yet.
  *v.composer_emojis = {};
  ui::untrack([&] { tell_composer_emojis(*v.composer_emojis, state); });
  ui::spawn(input_loop(std::move(ev), state, v));
}

void apply_input(const state::AppState& state, const PaneValues& v, InputMsg msg) {
  std::string text = std::move(msg.text);
  if (auto converted = convert_trailing_shortcode(msg.before)) {
    if (!names_custom_emoji(state, msg.before) && text.starts_with(msg.before)) {
      std::string next = *converted + text.substr(msg.before.size());
      composer_replace(text, next, *converted, false);
      text = std::move(next);
    }
  }
  const auto& channel = state->chat.active_channel.peek();
  if (channel && !trim_space(text).empty()) {
    const rt::Instant now = rt::clock()->now();
    const auto& last = v.last_typing_sent.peek();
    bool due = !last;
    if (last && now >= *last) due = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count() > 2;
    if (due) {
      v.last_typing_sent.set(now);
      state->server.send_ws(json{{"action", "typing"}, {"channel_id", *channel}});
    }
  }
  v.draft.set(std::move(text));
}

void set_draft(Signal<std::string> draft, const std::string& text) {
  composer_replace(draft.peek(), text, std::nullopt, true);
  draft.set(text);
}

namespace {

// Sends `typed`, the composer's text; `in_box`: it is still in the box (an
// Enter carried it), else the page has emptied the box already (take). The
// box lets go of the text once it is on its way, or when it is blank.
void send_typed(const state::AppState& state, const PaneValues& v, const std::string& typed, bool in_box) {
  const std::string text = trim_space(typed);
  auto consume = [in_box, typed] {
    if (in_box) (void)ui::eval(ui::page_api::chat_consume(typed) + ";");
  };
  if (text.empty()) {
    consume();
    v.draft.set("");
    return;
  }
  // A taken text comes back when nothing is sent.
  auto give_back = [v, typed] {
    if (!v.draft.peek().empty()) return;
    composer_replace("", typed, std::nullopt, false);
    v.draft.set(typed);
  };
  const auto channel = state->chat.active_channel.peek();
  auto api = open_api(state);
  if (!api || !channel) {
    if (!in_box) give_back();
    return;
  }
  consume();
  const std::string content = encode_for_send(state, text);
  v.draft.set("");
  std::optional<ReplyTarget> reply = v.reply_target.peek();
  v.reply_target.set(std::nullopt);
  std::optional<std::string> reply_id = reply ? std::optional(reply->message_id) : std::nullopt;
  auto on_failure = [give_back, v, state, reply, channel] {
    give_back();
    if (reply && !v.reply_target.peek() && state->chat.active_channel.peek() == channel)
      v.reply_target.set(reply);
  };
  ui::spawn(send_message_task(std::move(*api), *channel, content, std::move(reply_id), state, on_failure));
}

}  // namespace

rt::Task<void> send_from_editor(state::AppState state, PaneValues v) {
  auto answer = co_await ui::eval("return " + ui::page_api::chat_take() + ";").result();
  if (answer && answer->is_string()) v.draft.set(answer->get<std::string>());
  send_typed(state, v, v.draft.peek(), false);
}

void composer_keydown(const state::AppState& state, const PaneValues& v, ui::Event& e) {
  // A key of an input method's composition is the input method's: it commits
  // or steers the composed text, never sends or picks.
  if (e.data().composing) return;
  const std::string& k = e.key();
  // The list is looked up for its own keys only: a typed character never needs it.
  const bool list_key = k == "Enter" || k == "Tab" || k == "ArrowDown" || k == "ArrowUp" || k == "Escape";
  const auto list =
      list_key ? chat_suggestions(state, v.draft.peek(), v.dismissed.peek()) : std::vector<Suggestion>{};
  if (!list.empty()) {
    const std::size_t n = list.size();
    const std::size_t i = std::min(v.selected.peek(), n - 1);
    if (k == "Enter" || k == "Tab") {
      e.prevent_default();
      v.selected.set(0);
      complete_suggestion(v.draft, list[i]);
      return;
    }
    if (k == "ArrowDown") {
      e.prevent_default();
      v.selected.set((i + 1) % n);
      return;
    }
    if (k == "ArrowUp") {
      e.prevent_default();
      v.selected.set((i + n - 1) % n);
      return;
    }
    if (k == "Escape") {
      e.prevent_default();
      v.dismissed.set(v.draft.peek());
      return;
    }
  }
  const auto& m = e.modifiers();
  if (((k == "v" || k == "V") && (m.ctrl || m.meta)) || (k == "Insert" && m.shift)) {
    // The clipboard is read off the page's event: files or an image become
    // attachments, anything else is pasted as text by the same task.
    e.prevent_default();
    ui::spawn(paste_task(state, v));
    return;
  }
  if (k == "Enter" && !m.shift) {
    e.prevent_default();
    // The key carries the text the box held as it was pressed: that is what
    // is sent, whatever the page reported before or is typed after it.
    if (const auto& typed = e.data().field_text)
      send_typed(state, v, *typed, true);
    else
      ui::spawn(send_from_editor(state, v));
    return;
  }
  if (k == "Escape") {
    if (v.reply_target.peek()) v.reply_target.set(std::nullopt);
    return;
  }
  if (k == "ArrowUp" && v.draft.peek().empty()) {
    const auto& messages = state->chat.messages.peek();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->sticker || !ui::untrack([&] { return state->can_edit_message(it->author_id); })) continue;
      e.prevent_default();
      const auto names = ui::untrack([&] { return state->members.names(); });
      v.edit_text.set(kestrune::chat_content::custom_emoji::decode(
          kestrune::chat_content::mentions::decode(it->content, *names)));
      v.editing_id.set(it->id);
      return;
    }
  }
}

rt::Task<void> selection_query(Signal<std::optional<ComposerMenu>> menu, double x, double y) {
  auto answer = co_await ui::eval("return !!" + ui::page_api::chat_has_selection() + ";").result();
  const bool has = answer && answer->is_boolean() && answer->get<bool>();
  menu.set(ComposerMenu{x, y, has});
}

rt::Task<void> clipboard_copy_task(bool cut) {
  std::string text = co_await take_selection(cut);
  if (!text.empty()) desktop::clipboard::set_text(text);
}

std::string paste_text_script(std::string_view text) {
  return fmt::format(
      "const e = document.getElementById({});\n"
      "        if (e) {{ e.focus(); document.execCommand(\"insertText\", false, {}); }}",
      ui::js_literal(ui::wire_name(ui::PageElement::chat_input)), ui::js_literal(text));
}

rt::Task<void> paste_task(state::AppState state, PaneValues v) {
  if (co_await paste_attachment(state, v)) co_return;
  auto text = co_await rt::timeout(5s, desktop::clipboard::read_text());
  if (!text || !*text || (*text)->empty()) co_return;
  (void)ui::eval(paste_text_script(**text));
}

}  // namespace kestrune::components::chat
