/*
 * Turns a message's text into UI elements and opens the links clicked in it. The text is first
 * cleaned and cut by shown_text, then taken line by line: parse_line makes a flat list of spans,
 * split_all_emoji breaks the emoji out of the plain ones, and render_span makes one element of
 * each span. image_links runs the same line parser, so it finds just the links that are drawn as
 * links. A click goes through open_chat_link, which takes out join links, to open_url, which
 * checks the address before the desktop gets it.
 */
#include "components/markup/rich_text.hpp"

#include "api/media_proxy.hpp"
#include "base/bidi.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "chat_content/custom_emoji.hpp"
#include "chat_content/emoji_data.hpp"
#include "chat_content/links.hpp"
#include "chat_content/shown_text.hpp"
#include "desktop/default_app.hpp"
#include "models/invite_link.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::markup {

namespace links = kestrune::chat_content::links;
namespace custom_emoji = kestrune::chat_content::custom_emoji;
namespace emoji_data = kestrune::chat_content::emoji_data;
namespace bidi = kestrune::base::bidi;
using namespace ui::html;

namespace {

const base::log::Logger logger("markup");

// The length of the id in a mention. With "<@" before it and ">" after it, a mention token is 39
// bytes long.
constexpr std::size_t kIdLength = 36;
constexpr std::size_t kMaxImageLinks = 4;

// The code point that starts at `at`, with its byte length; (-1, 1) for a
// bad byte, (-1, 0) at the end.
[[nodiscard]] std::pair<base::unicode::CodePoint, std::size_t> char_at(std::string_view s, std::size_t at) {
  std::size_t i = at;
  const base::unicode::CodePoint c = base::unicode::next_code_point(s, i);
  return {c, i - at};
}

// Decodes backwards, so a multi-byte letter at the end is judged as a whole and not by its last
// byte.
[[nodiscard]] base::unicode::CodePoint last_char(std::string_view s) {
  std::size_t i = s.size();
  return base::unicode::previous_code_point(s, i);
}

// Collects spans in text order. Plain characters gather in `pending` and become one Text span when
// something else follows, so a span must not be pushed before a flush, or it would land ahead of
// the text that precedes it.
struct Builder {
  std::vector<Span> spans;
  std::string pending;
  void flush() {
    if (pending.empty()) return;
    spans.push_back(Span{.kind = Span::Kind::Text, .text = std::move(pending)});
    // A moved-from string has an unspecified value; clearing it makes the next run of text start
    // empty.
    pending.clear();
  }
  void add(Span::Kind kind, std::string text) {
    flush();
    spans.push_back(Span{.kind = kind, .text = std::move(text)});
  }
};

// The state provided to the component being rendered, if any.
[[nodiscard]] std::optional<state::AppState> state_in_context() {
  try {
    return ui::try_use_context<state::AppState>();
  } catch (const std::exception&) {
    return std::nullopt;  // not inside a render
  }
}

}  // namespace

// Tries, at each position, the server's tokens first and then the markup; what matches nothing is
// kept as text, one byte at a time. Spans do not nest: the inside of a code, bold or italic span
// is copied raw and not parsed again. For example "a **b** c" gives Text "a ", Bold "b", Text "
// c".
std::vector<Span> parse_line(std::string_view line, const MarkupCtx* ctx) {
  Builder b;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::string_view rest = line.substr(i);
    if (ctx) {
      if (rest.starts_with("<:")) {
        if (auto token = custom_emoji::parse_token(rest)) {
          // The map's current name is drawn, not the one written in the token, so a renamed emoji
          // shows its new name in old messages.
          const std::string* known = ctx->emoji.names.find(token->id);
          if (known) {
            b.flush();
            b.spans.push_back(
                Span{.kind = Span::Kind::CustomEmoji,
                     .text = *known,
                     .url = api::media_proxy::media_url(
                         ctx->emoji.server, "/api/v1/emojis/" + links::path_segment(token->id) + "/image")});
          } else {
            // An id that the map does not hold falls back to the token's own name as text, such as
            // ":wave:".
            b.add(Span::Kind::Text, ":" + token->name + ":");
          }
          i += token->length;
          continue;
        }
      }
      // The size test comes first because it makes index 38, where the ">" must stand, valid to
      // read.
      if (rest.starts_with("<@") && rest.size() > kIdLength + 2 && rest[kIdLength + 2] == '>' &&
          custom_emoji::is_uuid_text(rest.substr(2, kIdLength))) {
        const std::string id(rest.substr(2, kIdLength));
        auto name = ctx->members.find(id);
        b.flush();
        // is_me compares ids, not names, so it also holds for a user the member map lacks.
        b.spans.push_back(
            Span{.kind = Span::Kind::Mention,
                 .text = "@" + (name == ctx->members.end() ? std::string("unknown-user") : name->second),
                 .is_me = id == ctx->my_id});
        i += kIdLength + 3;
        continue;
      }
      // "@everyone" counts only as a word of its own: "me@everyone" and "@everyone_else" stay
      // text, "@everyone!" is a mention. The following character is decoded in full, so a
      // non-ASCII letter also prevents the match.
      if (rest.starts_with("@everyone") && !base::unicode::is_alphanumeric(last_char(b.pending))) {
        const auto [next, n] = char_at(rest, 9);
        if (rest.size() == 9 || (!base::unicode::is_alphanumeric(next) && next != '_')) {
          b.flush();
          b.spans.push_back(
              Span{.kind = Span::Kind::Mention, .text = "@everyone", .is_me = ctx->everyone_is_me});
          i += 9;
          continue;
        }
      }
    }
    const char c = line[i];
    if (c == '`') {
      // An unclosed backtick falls through and is kept as text. Two backticks in a row give an
      // empty Code span.
      const std::size_t close = line.find('`', i + 1);
      if (close != std::string_view::npos) {
        b.add(Span::Kind::Code, std::string(line.substr(i + 1, close - i - 1)));
        i = close + 1;
        continue;
      }
    } else if (rest.starts_with("**")) {
      // Bold needs at least one byte between its markers, so "****" stays text.
      const std::size_t close = line.find("**", i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        b.add(Span::Kind::Bold, std::string(line.substr(i + 2, close - i - 2)));
        i = close + 2;
        continue;
      }
      // Just one star is consumed, so the second can still open an italic: "**a*" gives Text "*"
      // and Italic "a".
      b.pending += '*';
      ++i;
      continue;
    } else if (c == '*') {
      const std::size_t close = line.find('*', i + 1);
      // Blanks just inside the stars rule italic out, which leaves "2 * 3 * 4" as written.
      if (close != std::string_view::npos && close > i + 1 && line[i + 1] != ' ' && line[close - 1] != ' ') {
        b.add(Span::Kind::Italic, std::string(line.substr(i + 1, close - i - 1)));
        i = close + 1;
        continue;
      }
    } else if (c == 'h') {
      if (const std::size_t n = links::link_length(rest); n > 0) {
        b.add(Span::Kind::Link, std::string(rest.substr(0, n)));
        i += n;
        continue;
      }
    }
    // Copying single bytes keeps multi-byte characters whole, because the ASCII markers cannot
    // occur inside a UTF-8 sequence.
    b.pending += c;
    ++i;
  }
  b.flush();
  return std::move(b.spans);
}

// Example: Text "hi 😀!" becomes Text "hi ", Emoji "😀", Text "!". Emoji inside bold, italic or code
// stay part of that span.
std::vector<Span> split_all_emoji(std::vector<Span> spans) {
  std::vector<Span> out;
  out.reserve(spans.size());
  for (Span& s : spans) {
    if (s.kind != Span::Kind::Text) {
      out.push_back(std::move(s));
      continue;
    }
    const std::string_view text = s.text;
    std::string run;
    std::size_t i = 0;
    while (i < text.size()) {
      // ASCII bytes skip the table lookup, which keeps ordinary text cheap.
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        run += text[i++];
        continue;
      }
      if (const std::size_t n = emoji_data::emoji_length_at(text.substr(i)); n > 0) {
        if (!run.empty()) out.push_back(Span{.kind = Span::Kind::Text, .text = std::move(run)});
        run.clear();
        out.push_back(Span{.kind = Span::Kind::Emoji, .text = std::string(text.substr(i, n))});
        i += n;
        continue;
      }
      // A bad byte has length 1 here, so it is copied unchanged and the loop still advances.
      const auto [cp, n] = char_at(text, i);
      run.append(text.substr(i, n));
      i += n;
    }
    if (!run.empty()) out.push_back(Span{.kind = Span::Kind::Text, .text = std::move(run)});
  }
  return out;
}

ui::Element render_span(const Span& s) {
  // A span that holds bidirectional controls is isolated (the stylesheet
  // isolates every element with "dir"), so an override reorders only its own
  // text, never the rest of the line.
  const ui::html::Prop isolate = bidi::has_control(s.text) ? attr("dir", "auto") : ui::html::Prop{};
  switch (s.kind) {
    case Span::Kind::Text:
      return span({isolate}, s.text);
    case Span::Kind::Bold:
      return strong({isolate}, s.text);
    case Span::Kind::Italic:
      return em({isolate}, s.text);
    case Span::Kind::Code:
      return code({cls("inline-code"), isolate}, s.text);
    case Span::Kind::Link: {
      // A web address reads left to right, with its controls shown: what is
      // drawn is what opens.
      return a({cls("message-link"), href("#"), attr("dir", "ltr"),
                on_click([url = s.text, st = state_in_context()](ui::Event& e) {
                  // Without this the "#" address would be followed in the page itself. The state
                  // was captured during the render, since a lookup in the context may find none
                  // once the click comes.
                  e.prevent_default();
                  open_chat_link(url, st);
                })},
               bidi::show_controls(s.text));
    }
    case Span::Kind::Emoji:
      return span({cls("message-emoji")}, s.text);
    case Span::Kind::Mention:
      return span({cls(s.is_me ? "mention mention-me" : "mention"), attr("dir", "auto")}, s.text);
    case Span::Kind::CustomEmoji: {
      const std::string label = ":" + s.text + ":";
      return img({cls("custom-emoji"), src(s.url), alt(label), title(label), attr("draggable", "false")});
    }
  }
  return ui::none();
}

// `text` and `line` are views into `shown`, which must live until the spans are made. Keys are
// line and span index: "a\nb" gives "0-0", a break, then "1-0". An empty line adds nothing but its
// break.
Result<ui::Element> render_message_text(std::string_view whole, const MarkupCtx* ctx) {
  const auto shown = kestrune::chat_content::shown_text::of(whole);
  const std::string_view text = shown.text;
  std::vector<ui::Element> out;
  std::size_t line_no = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    auto spans = split_all_emoji(parse_line(line, ctx));
    for (std::size_t j = 0; j < spans.size(); ++j)
      out.push_back(render_span(spans[j]).with_key(std::to_string(line_no) + "-" + std::to_string(j)));
    if (end == std::string_view::npos) break;
    out.push_back(br());
    at = end + 1;
    ++line_no;
  }
  if (shown.cut) out.push_back(span({cls("message-cut")}, std::string(kCutMark)).with_key("cut"));
  return ui::fragment(std::move(out));
}

// `shown` is not const, so that the mark can be appended and the text moved out.
std::string plain_message_text(std::string_view whole) {
  auto shown = kestrune::chat_content::shown_text::of(whole);
  if (shown.cut) shown.text.append(" ").append(kCutMark);
  return std::move(shown.text);
}

// Links inside code, bold or italic are not Link spans and so yield no image.
std::vector<std::string> image_links(std::string_view whole) {
  const std::string shown = kestrune::chat_content::shown_text::of(whole).text;
  const std::string_view text = shown;
  std::vector<std::string> out;
  std::size_t at = 0;
  // The last line ends at text.size(), which sets `at` one past it and stops the loop.
  while (at <= text.size() && out.size() < kMaxImageLinks) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    for (const Span& s : parse_line(text.substr(at, end - at))) {
      if (s.kind != Span::Kind::Link) continue;
      std::string_view rest = s.text;
      if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
      // The query and fragment go before the slashes are looked at, so a file name inside a query
      // cannot pass as the path's. "host/pics/cat.png?w=2" is cut to "host/pics/cat.png", and its
      // file is "cat.png".
      rest = rest.substr(0, rest.find_first_of("?#"));
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view path = rest.substr(slash + 1);
      const std::string_view file =
          path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
      // Duplicates are compared by the whole link, so the same file with another query counts as a
      // second image.
      if (!links::is_inline_image(file) || std::ranges::find(out, s.text) != out.end()) continue;
      out.push_back(s.text);
      // Leaves the line's spans; the outer condition then ends the search.
      if (out.size() == kMaxImageLinks) break;
    }
    at = end + 1;
  }
  return out;
}

void open_chat_link(const std::string& url) { open_chat_link(url, state_in_context()); }

void open_chat_link(const std::string& url, const std::optional<state::AppState>& state) {
  if (state) {
    // Without a state there is nowhere to put a join link, so it is opened like any other.
    if (auto join = models::invite_link::parse(url)) {
      (*state)->account.offer_join_link(std::move(*join));
      return;
    }
  }
  open_url(url, state);
}

void open_url(const std::string& url) { open_url(url, state_in_context()); }

void open_url(const std::string& url, const std::optional<state::AppState>& state) {
  // The check stands here, just before the hand-over, so it covers links that come through
  // open_chat_link as well.
  if (!links::is_openable(url)) {
    // The text stays out of the log: a refused link may be a sign-in link holding a secret.
    logger.warn("refusing to open non-http(s) link: ({} bytes withheld)", url.size());
    return;
  }
  desktop::default_app::Failed failed;
  // The callback holds its own copy of the state handle and does not depend on the caller's
  // reference. Without a state it stays empty.
  if (state) failed = [s = *state](std::string why) { s->desktop.show_notice(std::move(why)); };
  desktop::default_app::open(url, "the link", std::move(failed));
}

}  // namespace kestrune::components::markup
