/*
 * Reads JSON straight from a text buffer, one value at a time, building a tree only when
 * read_dom() is called. Control moves over one shared position, pos_: a caller peeks to learn the
 * kind of the next value, then calls the matching reader, or begins an object or array and loops
 * on next_key() or next_element(), consuming each value before asking for the next. Nesting is
 * counted in depth_ across all open containers. Faults end in fail_at(), which throws ReadFailure
 * with a line and column, so no method here returns an error code.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "json/cursor.hpp"

namespace kestrune::json::detail {

namespace {

// Deep enough for every record; keeps hostile nesting off the stack.
constexpr std::size_t max_depth = 128;

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The power of ten of the first significant digit of a well-formed JSON
// number with a fraction or an exponent ("1e400" gives 400, "0.05" gives -2,
// "1000e-1" gives 2), saturated far beyond any double's range; 0 when every
// digit is zero.
long long decimal_order(std::string_view number) {
  constexpr long long kSaturated = 1'000'000'000;
  std::size_t i = number.front() == '-' ? 1 : 0;
  long long order = 0;
  bool significant = false;
  long long integer_digits = 0;
  for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
    // Leading zeros do not count towards the order: 120.5e3 has three integer digits, so order 2,
    // and the exponent makes it 5.
    if (number[i] != '0') significant = true;
    if (significant) ++integer_digits;
  }
  if (significant) {
    order = integer_digits - 1;
  } else if (i < number.size() && number[i] == '.') {
    long long zeros = 0;
    for (++i; i < number.size() && number[i] == '0'; ++i) ++zeros;
    if (i == number.size() || number[i] < '1' || number[i] > '9') return 0;
    order = -zeros - 1;
  } else {
    return 0;
  }
  order = std::clamp(order, -kSaturated, kSaturated);
  const std::size_t e = number.find_first_of("eE");
  if (e == std::string_view::npos) return order;
  std::size_t d = e + 1;
  // Read without a bounds check; scan_number() has already made sure that digits, perhaps after a
  // sign, follow the 'e'.
  const bool negative = number[d] == '-';
  if (number[d] == '-' || number[d] == '+') ++d;
  long long exponent = 0;
  // Capping at every step keeps the product inside long long however many exponent digits the text
  // has.
  for (; d < number.size(); ++d) exponent = std::min(exponent * 10 + (number[d] - '0'), kSaturated);
  return order + (negative ? -exponent : exponent);
}

}  // namespace

std::string describe_number(const Number& n) {
  switch (n.form) {
    case Number::Form::negative:
      return fmt::format("integer `{}`", n.negative);
    case Number::Form::unsigned_:
      return fmt::format("integer `{}`", n.unsigned_);
    case Number::Form::fraction: {
      std::string text = fmt::format("{}", n.fraction);
      // A whole double that formats as "2" becomes "2.0", so the message cannot be mistaken for an
      // integer; "1e+20" already shows its form.
      if (std::isfinite(n.fraction) && text.find_first_of(".e") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
  }
  return {};
}

std::string describe_string(std::string_view s) { return "string " + base::unicode::debug_quote(s); }

void TextCursor::fail_at(std::size_t pos, std::string message) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t end = std::min(pos, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw ReadFailure{Error(std::move(message), line, pos - line_start + 1)};
}

void TextCursor::fail_next(std::string message) {
  skip_ws();
  fail_at(pos_, std::move(message));
}

// Points at the last byte consumed, where fail_next() points at the next token; the test for 0
// keeps the unsigned subtraction from wrapping.
void TextCursor::fail_here(std::string message) { fail_at(pos_ == 0 ? 0 : pos_ - 1, std::move(message)); }

void TextCursor::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Leaves pos_ on the returned byte. Callers step over that byte or index text_ unchecked, relying
// on the end-of-text test here.
char TextCursor::peek_char() {
  skip_ws();
  if (pos_ >= text_.size()) fail_at(pos_, "EOF while parsing a value");
  return text_[pos_];
}

void TextCursor::enter() {
  // 128 open containers are accepted and the 129th fails. skip() and read_dom() recurse once per
  // level, so this bounds their stack use too.
  if (++depth_ > max_depth) fail_at(pos_, "recursion limit exceeded");
}

// Decides by the first byte alone and consumes only white space, so a 't' merely promises a
// boolean; expect_literal() later checks the rest of the word.
Kind TextCursor::peek() {
  switch (peek_char()) {
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::number;
    default:
      fail_at(pos_, "expected value");
  }
}

// Needs pos_ on the first letter. What follows the word is not looked at: in `truex` the x is left
// for the next separator check or finish() to refuse.
void TextCursor::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    // Point at the first byte that differs, or at the end of the text.
    std::size_t i = 0;
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    if (pos_ + i >= text_.size()) fail_at(pos_ + i, "EOF while parsing a value");
    fail_at(pos_ + i, "expected ident");
  }
  pos_ += word.size();
}

bool TextCursor::read_bool() {
  if (peek_char() == 't') {
    expect_literal("true");
    return true;
  }
  expect_literal("false");
  return false;
}

void TextCursor::read_null() {
  peek_char();
  expect_literal("null");
}

// Starts just after the 'u' and advances one digit at a time, so a fault is reported at the
// offending digit.
unsigned TextCursor::read_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) fail_at(pos_, "EOF while parsing a string");
    const char c = text_[pos_];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      fail_at(pos_, "invalid escape");
    value = value * 16 + digit;
    ++pos_;
  }
  return value;
}

// One UTF-8 sequence starting at a byte >= 0x80, checked so that every text
// the program holds is valid UTF-8.
void TextCursor::read_utf8(std::string* out) {
  const std::size_t start = pos_;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  const unsigned char lead = byte(pos_);
  std::size_t length;
  unsigned cp;
  // 0xC0 and 0xC1 could only start overlong two-byte forms; refusing them here is why the overlong
  // test below needs just lengths 3 and 4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    fail_at(pos_, "invalid unicode code point");
  }
  // Must come before the loop, which indexes the continuation bytes without a check of its own.
  if (pos_ + length > text_.size()) fail_at(text_.size(), "EOF while parsing a string");
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(pos_ + i);
    if ((c & 0xC0) != 0x80) fail_at(pos_ + i, "invalid unicode code point");
    cp = (cp << 6) | (c & 0x3F);
  }
  // Well-shaped bytes can still be wrong: E0 80 AF decodes to 0x2F, which has a one-byte form, ED
  // A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    fail_at(pos_, "invalid unicode code point");
  pos_ += length;
  if (out) out->append(text_.data() + start, length);
}

// Scans the string that starts at pos_ (an opening quote); `out` receives the
// decoded text when not null.
void TextCursor::scan_string(std::string* out) {
  ++pos_;
  while (true) {
    // Plain ASCII is copied a run at a time; the inner loop stops at the first byte that needs a
    // decision. Text is appended to what `out` already holds, so callers pass an empty string.
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) fail_at(pos_, "EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) fail_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      read_utf8(out);
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ >= text_.size()) fail_at(pos_, "EOF while parsing a string");
    const char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        unsigned cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(pos_, "lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") fail_at(pos_, "unexpected end of hex escape");
          pos_ += 2;
          const unsigned low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_at(pos_, "lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        continue;
      }
      default:
        fail_at(pos_ - 1, "invalid escape");
    }
    if (out) *out += plain;
  }
}

// Call it once peek() has reported a string: scan_string() steps over the first byte without
// checking that it is a quote.
void TextCursor::read_string(std::string& out) {
  out.clear();
  peek_char();
  scan_string(&out);
}

// The returned view points into text_ or key_scratch_. The next key that needs decoding overwrites
// the latter, so compare or copy the key before reading on into a nested value.
std::string_view TextCursor::scan_key() {
  if (peek_char() != '"') fail_at(pos_, "key must be a string");
  // Keys without escapes or non-ASCII bytes are viewed in place.
  const std::size_t start = pos_ + 1;
  std::size_t i = start;
  while (i < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      pos_ = i + 1;
      return text_.substr(start, i - start);
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  // pos_ still stands on the opening quote, so the key is rescanned from its start. Control
  // characters and a missing closing quote also end up here and get their errors from
  // scan_string().
  key_scratch_.clear();
  scan_string(&key_scratch_);
  return key_scratch_;
}

// Checks the JSON grammar by hand while summing the integer digits, then picks the form: integers
// that fit 64 bits stay exact, the rest become doubles. Needs pos_ on a minus sign or a digit,
// since the first byte is read unchecked.
Number TextCursor::scan_number() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  const auto digit_at = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (!digit_at(pos_)) fail_at(pos_, pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit_at(pos_)) fail_at(pos_, "invalid number");
  } else {
    while (digit_at(pos_)) {
      const unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Tested before multiplying, as unsigned arithmetic would wrap silently. After
      // 1844674407370955161, a 5 still fits, but a 6 lowers the limit to 1844674407370955160 and
      // sets the flag.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  bool fraction = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    fraction = true;
    ++pos_;
    if (!digit_at(pos_)) fail_at(pos_, pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    fraction = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit_at(pos_)) fail_at(pos_, pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  Number n{};
  if (!fraction && !overflow) {
    // "-0" is the integer 0, as a parsed value has it: no fault in an unsigned field.
    if (!negative || magnitude == 0) {
      n.form = Number::Form::unsigned_;
      n.unsigned_ = magnitude;
      return n;
    }
    // 2^63 has no positive int64 counterpart, so the minimum is named outright instead of negated.
    // One further, -9223372036854775809, falls through to the double.
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    if (magnitude <= min_magnitude) {
      n.form = Number::Form::negative;
      n.negative = magnitude == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
      return n;
    }
  }
  n.form = Number::Form::fraction;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  const auto [ptr, ec] = std::from_chars(first, last, n.fraction);
  // from_chars reports overflow and underflow with the same code, so the decimal order tells them
  // apart: 1e400 fails, while -1e-400 becomes -0.0.
  if (ec == std::errc::result_out_of_range) {
    // Tiny magnitudes are zero; huge ones are out of range for a JSON number.
    if (decimal_order(std::string_view(first, static_cast<std::size_t>(last - first))) > 0)
      fail_at(start, "number out of range");
    n.fraction = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    fail_at(start, "invalid number");
  }
  return n;
}

Number TextCursor::read_number() {
  peek_char();
  return scan_number();
}

// Call only after peek() has reported an object, since the brace is stepped over unchecked. The
// level opened here is closed when next_key() meets the '}', so loop until it returns false.
void TextCursor::begin_object(Object& o) {
  enter();
  ++pos_;
  o.first = true;
}

// On true, pos_ is just past the colon and the caller must consume the value before the next call;
// otherwise that value is met where a comma is expected.
bool TextCursor::next_key(Object& o, std::string_view& key) {
  char c = peek_char();
  if (o.first) {
    o.first = false;
    if (c == '}') {
      ++pos_;
      leave();
      return false;
    }
  } else {
    if (c == '}') {
      ++pos_;
      leave();
      return false;
    }
    if (c != ',') fail_at(pos_, "expected `,` or `}`");
    ++pos_;
    c = peek_char();
    if (c == '}') fail_at(pos_, "trailing comma");
  }
  key = scan_key();
  if (peek_char() != ':') fail_at(pos_, "expected `:`");
  ++pos_;
  return true;
}

void TextCursor::begin_array(Array& a) {
  enter();
  ++pos_;
  a.first = true;
  a.ended = false;
}

bool TextCursor::next_element(Array& a) {
  // Once the bracket is consumed, further calls keep returning false without touching the text,
  // which by then belongs to the enclosing value.
  if (a.ended) return false;
  const char c = peek_char();
  if (c == ']') {
    ++pos_;
    leave();
    a.ended = true;
    return false;
  }
  // The first element has no comma before it. For `[,` this still returns true, and the fault
  // surfaces when the caller reads the value.
  if (a.first) {
    a.first = false;
    return true;
  }
  if (c != ',') fail_at(pos_, "expected `,` or `]`");
  ++pos_;
  if (peek_char() == ']') fail_at(pos_, "trailing comma");
  return true;
}

// Call when next_element() has returned true for an element not yet read; `consumed` counts those
// before it. With 2 consumed out of 5, the loop skips three and returns 5, the array's full
// length.
std::size_t TextCursor::finish_array(Array& a, std::size_t consumed) {
  std::size_t total = consumed;
  do {
    skip();
    ++total;
  } while (next_element(a));
  return total;
}

// Skipped values are checked as strictly as read ones: a bad escape or an out-of-range number in
// an ignored key still fails the read.
void TextCursor::skip() {
  switch (peek()) {
    case Kind::object: {
      Object o;
      begin_object(o);
      std::string_view key;
      while (next_key(o, key)) skip();
      return;
    }
    case Kind::array: {
      Array a;
      begin_array(a);
      while (next_element(a)) skip();
      return;
    }
    case Kind::string:
      scan_string(nullptr);
      return;
    case Kind::number:
      (void)scan_number();
      return;
    case Kind::boolean:
      (void)read_bool();
      return;
    case Kind::null:
      read_null();
      return;
  }
}

nlohmann::json TextCursor::read_dom() {
  switch (peek()) {
    case Kind::object: {
      nlohmann::json value = nlohmann::json::object();
      Object o;
      begin_object(o);
      std::string_view key;
      while (next_key(o, key)) {
        // Copied because a nested object may reuse key_scratch_ while the value is read. When a
        // key repeats, the later value replaces the earlier one.
        std::string k(key);
        value[std::move(k)] = read_dom();
      }
      return value;
    }
    case Kind::array: {
      nlohmann::json value = nlohmann::json::array();
      Array a;
      begin_array(a);
      while (next_element(a)) value.push_back(read_dom());
      return value;
    }
    case Kind::string: {
      std::string s;
      scan_string(&s);
      return s;
    }
    case Kind::number: {
      const Number n = scan_number();
      // Returning each form as its own C++ type keeps integers exact in the tree instead of
      // turning them all into doubles.
      switch (n.form) {
        case Number::Form::negative:
          return n.negative;
        case Number::Form::unsigned_:
          return n.unsigned_;
        case Number::Form::fraction:
          return n.fraction;
      }
      return nullptr;
    }
    case Kind::boolean:
      return read_bool();
    case Kind::null:
      read_null();
      return nullptr;
  }
  return nullptr;
}

// Looks ahead for an error message, then puts pos_ and depth_ back, so the value can still be
// read. Containers are named without being entered, but a malformed scalar throws its own error
// instead.
std::string TextCursor::describe_next() {
  const std::size_t saved = pos_;
  const std::size_t saved_depth = depth_;
  std::string text;
  switch (peek()) {
    case Kind::object:
      text = "map";
      break;
    case Kind::array:
      text = "sequence";
      break;
    case Kind::string: {
      std::string s;
      scan_string(&s);
      text = describe_string(s);
      break;
    }
    case Kind::number:
      text = describe_number(scan_number());
      break;
    case Kind::boolean:
      text = read_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case Kind::null:
      text = "null";
      break;
  }
  pos_ = saved;
  depth_ = saved_depth;
  return text;
}

// Call after the outermost value: the readers stop at its end, so without this check `1 2` would
// pass as 1.
void TextCursor::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail_at(pos_, "trailing characters");
}

}  // namespace kestrune::json::detail
