/*
 * Completes the token at the end of the composer's text. ChatSuggestions gets its entries from
 * chat_suggestions on each render and draws them as a popup; pressing a row sends its entry
 * through complete_suggestion into the draft. No list is kept between renders. completed_text
 * looks for the token again in the text it is given, so the cut fits the current draft even if
 * that changed after the rows were drawn.
 */
#include "components/chat/suggestions.hpp"

#include <algorithm>

#include "api/media_proxy.hpp"
#include "components/chat/composer.hpp"
#include "components/chat/text_case.hpp"
#include "components/common/isolated_name.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::chat {

using namespace ui::html;

namespace {

constexpr std::size_t kMaxEntries = 8;

// Matching ignores case but the name is offered as written: "An" finds "andy" and "Anna", in that
// order. The stable sort leaves names that differ only in case in the member list's order.
std::vector<Suggestion> mention_entries(const state::AppState& state, const std::string& query) {
  const std::string q = lower(query);
  std::vector<std::pair<std::string, std::string>> names;  // (lower-cased, as written)
  // The list itself, in its order: completion walks every member once, without a copy.
  for (const auto& member : state->members.online_users.read()) {
    std::string low = lower(member.username);
    if (low.starts_with(q)) names.emplace_back(std::move(low), member.username);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Cut before "everyone" goes in front, so that entry does not push a name out.
  if (names.size() > kMaxEntries) names.resize(kMaxEntries);
  std::vector<Suggestion> out;
  // An empty query is a prefix too and offers "everyone"; "ev" does as well, "eva" does not. The
  // permission is asked for only when the prefix fits.
  if (q.size() <= 8 && std::string_view("everyone").starts_with(q) &&
      state->members.holds(models::Permission::MentionEveryone))
    out.emplace_back(MentionSuggestion{"everyone"});
  for (auto& n : names) out.emplace_back(MentionSuggestion{std::move(n.second)});
  return out;
}

// Four groups in order: custom then standard emoji that start with the query, then custom and
// standard ones that merely contain it. For "art" a custom "Artist" comes in the first group and a
// custom "heart" in the third. The cut comes last, so the weaker matches are the first to go.
std::vector<Suggestion> emoji_entries(const state::AppState& state, const std::string& query) {
  const std::string q = lower(query);
  const auto& customs = state->chat.custom_emojis.read();
  auto [starting, containing] = shortcode_matches(q);
  std::vector<Suggestion> out;
  for (const auto& e : customs)
    if (lower(e.name).starts_with(q)) out.emplace_back(CustomSuggestion{e});
  for (auto& m : starting) out.emplace_back(EmojiSuggestion{m.glyph, m.shortcode});
  for (const auto& e : customs) {
    const std::string low = lower(e.name);
    // Names that start with the query are already in the list; without this test they would appear
    // twice, with the same row key.
    if (!low.starts_with(q) && low.find(q) != std::string::npos) out.emplace_back(CustomSuggestion{e});
  }
  for (auto& m : containing) out.emplace_back(EmojiSuggestion{m.glyph, m.shortcode});
  if (out.size() > kMaxEntries) out.resize(kMaxEntries);
  return out;
}

// The prefixes keep the kinds apart, so a member's name and an emoji's id that happen to be equal
// still give different keys.
std::string row_key(const Suggestion& s) {
  if (const auto* m = std::get_if<MentionSuggestion>(&s)) return "@" + m->name;
  if (const auto* c = std::get_if<CustomSuggestion>(&s)) return ":" + c->emoji.id;
  return "u:" + std::get<EmojiSuggestion>(s).glyph;
}

}  // namespace

std::vector<Suggestion> chat_suggestions(const state::AppState& state, const std::string& text,
                                         const std::optional<std::string>& dismissed) {
  // The whole text is compared, so the next keystroke brings the list back: dismissed at "hi @an",
  // it shows again at "hi @ann".
  if (dismissed && *dismissed == text) return {};
  if (auto m = mention_query(text)) return mention_entries(state, m->query);
  if (auto e = emoji_query(text)) return emoji_entries(state, e->query);
  return {};
}

std::optional<std::string> completed_text(const std::string& text, const Suggestion& entry) {
  if (const auto* m = std::get_if<MentionSuggestion>(&entry)) {
    auto q = mention_query(text);
    if (!q) return std::nullopt;
    // With "hi @an" the token starts at 3, so "hi " is kept and the result is "hi @Anna ".
    return text.substr(0, q->at) + "@" + m->name + " ";
  }
  auto q = emoji_query(text);
  if (!q) return std::nullopt;
  if (const auto* c = std::get_if<CustomSuggestion>(&entry))
    return text.substr(0, q->at) + ":" + c->emoji.name + ": ";
  // A standard emoji enters the draft as its glyph, while a custom one stays there as ":name:"
  // until the text is encoded for sending.
  return text.substr(0, q->at) + std::get<EmojiSuggestion>(entry).glyph + " ";
}

void complete_suggestion(Signal<std::string> draft, const Suggestion& entry) {
  if (auto next = completed_text(draft.peek(), entry)) set_draft(draft, *next);
}

ui::Element ChatSuggestions(const ChatSuggestionsProps& p) {
  const auto entries = chat_suggestions(p.state, p.draft.get(), p.dismissed.get());
  if (entries.empty()) return ui::none();
  // The list can shrink under the highlight: with 3 entries and `selected` at 5, row 2 is marked.
  // The subtraction relies on the empty list having returned above, as 0 - 1 would wrap around.
  const std::size_t h = std::min(entries.size() - 1, p.selected.get());
  const std::string server = p.state->server.active_server.get().value_or("");
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Suggestion& entry = entries[i];
    // The handler outlives this render, so it holds its own copy of the entry instead of a
    // reference into `entries`.
    auto press = on_mousedown([entry, draft = p.draft, selected = p.selected](ui::Event& e) {
      // A mousedown would by default take the focus away from the composer.
      e.prevent_default();
      selected.set(0);
      complete_suggestion(draft, entry);
    });
    std::vector<ui::Element> content;
    if (const auto* m = std::get_if<MentionSuggestion>(&entry)) {
      content.push_back(textf("@{}", m->name));
    } else if (const auto* c = std::get_if<CustomSuggestion>(&entry)) {
      content.push_back(img({cls("custom-emoji"), attr("draggable", "false"),
                             src(api::media_proxy::media_url(
                                 server, "/api/v1/emojis/" + net::path_segment(c->emoji.id) + "/image"))}));
      content.push_back(textf(":{}:", c->emoji.name));
    } else {
      const auto& u = std::get<EmojiSuggestion>(entry);
      content.push_back(span({cls("mention-option-glyph")}, u.glyph));
      content.push_back(textf(":{}:", u.shortcode));
    }
    rows.push_back(div({cls(i == h ? "mention-option active" : "mention-option"), common::cleaned_text(),
                        press, key(row_key(entry))},
                       std::move(content)));
  }
  return div({cls("mention-popup")}, std::move(rows));
}

}  // namespace kestrune::components::chat
