#include "json/writer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/unicode_text.hpp"

namespace kestrune::json {

namespace detail {

// Grown by hand rather than by std::string, so the old block is wiped before
// it is freed and no copy of what was written stays behind in the heap.
void grow_wiped(std::string& out, std::size_t extra) {
  std::string grown;
  grown.reserve(std::max(out.size() + extra, out.capacity() * 2));
  grown.append(out);
  sodium_memzero(out.data(), out.capacity());
  out.swap(grown);
}

}  // namespace detail

namespace {

void put(std::string& out, std::string_view piece) { detail::append_wiped(out, piece); }

// Appends `s` with each broken UTF-8 sequence replaced by U+FFFD; `escaped`
// also writes quotes, backslashes and control characters as JSON escapes.
void append_text(std::string& out, std::string_view s, bool escaped) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t length = s.size();
  auto plain = [escaped](std::uint8_t b) {
    return b < 0x80 && (!escaped || (b >= 0x20 && b != '"' && b != '\\'));
  };
  std::size_t i = 0;
  while (i < length) {
    // Plain ASCII goes out in one piece.
    std::size_t run = i;
    while (run < length && plain(bytes[run])) ++run;
    put(out, s.substr(i, run - i));
    i = run;
    if (i == length) break;

    const std::uint8_t b = bytes[i];
    if (b >= 0x80) {
      const std::size_t start = i;
      if (base::unicode::next_code_point(s, i) < 0)
        put(out, "\xEF\xBF\xBD");
      else
        put(out, s.substr(start, i - start));
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        put(out, "\\\"");
        break;
      case '\\':
        put(out, "\\\\");
        break;
      case '\b':
        put(out, "\\b");
        break;
      case '\f':
        put(out, "\\f");
        break;
      case '\n':
        put(out, "\\n");
        break;
      case '\r':
        put(out, "\\r");
        break;
      case '\t':
        put(out, "\\t");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xf]};
        put(out, std::string_view(escape, sizeof escape));
      }
    }
  }
}

// `s` itself when it is valid UTF-8, else its repaired copy kept in `repaired`.
std::string_view valid_text(std::string_view s, std::string& repaired) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t length = s.size();
  for (std::size_t i = 0; i < length;) {
    // Skip ASCII eight bytes at a time; most texts are nothing else.
    std::uint64_t word;
    if (length - i >= 8 && (std::memcpy(&word, bytes + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    if (base::unicode::next_code_point(s, i) < 0) {
      repaired.clear();
      append_text(repaired, s, false);
      return repaired;
    }
  }
  return s;
}

}  // namespace

template <class F>
void Writer::floating(F v) {
  if (std::isnan(v)) v = 0;
  if (std::isinf(v)) v = std::copysign(std::numeric_limits<F>::max(), v);
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (sink_) {
    // A value holds doubles: take the one its shortest decimal names, so
    // 0.35f is 0.35 there too.
    double d = v;
    if constexpr (std::is_same_v<F, float>) std::from_chars(buffer, result.ptr, d);
    return sink_->number(d);
  }
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  before_value();
  append(text);
  // "1.0", not "1": the value reads back as a number with a fraction.
  if (text.find_first_of(".e") == std::string_view::npos) append(".0");
}

void Writer::number(float v) { floating(v); }
void Writer::number(double v) { floating(v); }

void Writer::string(std::string_view s) {
  if (sink_) {
    std::string repaired;
    return sink_->string(valid_text(s, repaired));
  }
  before_value();
  append_quoted(s);
}

void Writer::append_quoted(std::string_view s) {
  append('"');
  append_text(out_, s, true);
  append('"');
}

void Writer::key(std::string_view k) {
  if (sink_) {
    std::string repaired;
    return sink_->key(valid_text(k, repaired));
  }
  if (levels_.back().count++ > 0) append(',');
  newline_and_indent();
  append_quoted(k);
  append(pretty_ ? ": " : ":");
}

void Writer::before_value() {
  if (levels_.empty() || !levels_.back().array) return;
  if (levels_.back().count++ > 0) append(',');
  newline_and_indent();
}

void Writer::open(char bracket) {
  if (sink_) return sink_->begin(bracket == '[');
  before_value();
  append(bracket);
  levels_.push_back({bracket == '[', 0});
}

void Writer::close(char bracket) {
  if (sink_) return sink_->end();
  const bool empty = levels_.back().count == 0;
  levels_.pop_back();
  if (!empty) newline_and_indent();
  append(bracket);
}

void Writer::newline_and_indent() {
  if (!pretty_) return;
  static constexpr std::string_view kSpaces = "                                ";
  append('\n');
  for (std::size_t n = levels_.size() * 2; n > 0;) {
    const std::size_t step = std::min(n, kSpaces.size());
    append(kSpaces.substr(0, step));
    n -= step;
  }
}

}  // namespace kestrune::json
