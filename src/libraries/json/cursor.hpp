#pragma once
// The two sources the record reader walks: JSON text, scanned once without a
// DOM (positions for errors, duplicate keys seen), and an already parsed
// nlohmann value (push-event payloads, signalling inboxes). Both offer the
// same small protocol so that every record is read by one generic reader.
//
// Faults are thrown as ReadFailure and caught once at the entry point: the
// generic readers nest deeply and stay straight-line this way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/read_error.hpp"

namespace kestrune::json::detail {

struct ReadFailure {
  Error error;
};

enum class Kind { object, array, string, number, boolean, null };

struct Number {
  enum class Form { negative, unsigned_, fraction } form;
  std::int64_t negative = 0;    // form negative
  std::uint64_t unsigned_ = 0;  // form unsigned_
  double fraction = 0;          // form fraction (a fraction or an exponent, or out of the 64-bit ranges)
};

// "integer `5`", "floating point `1.5`": the value part of invalid-type and invalid-value errors.
[[nodiscard]] std::string describe_number(const Number& n);
[[nodiscard]] std::string describe_string(std::string_view s);

class TextCursor {
 public:
  // `buffered`: surplus array values fail as an invalid length rather than as
  // trailing characters (a push-event payload, read from its buffered frame).
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool buffered = false;

  [[nodiscard]] Kind peek();
  void read_string(std::string& out);
  [[nodiscard]] bool read_bool();
  [[nodiscard]] Number read_number();
  void read_null();
  void skip();
  [[nodiscard]] nlohmann::json read_dom();
  // "string \"x\"", "map", ...: the next value as invalid-type errors name it.
  [[nodiscard]] std::string describe_next();

  struct Object {
    bool first = true;
  };
  struct Array {
    bool first = true;
    bool ended = false;
  };
  void begin_object(Object& o);
  // Reads the next key and its colon; false at the closing brace. The key
  // stays valid until the next call.
  [[nodiscard]] bool next_key(Object& o, std::string_view& key);
  void begin_array(Array& a);
  [[nodiscard]] bool next_element(Array& a);
  // Skips what is left of an array and says how many values it held in all.
  [[nodiscard]] std::size_t finish_array(Array& a, std::size_t consumed);

  // Only white space may follow the value.
  void finish();

  // A place to read again from: the position and the nesting depth there, so
  // that a union read inside a list or record keeps counting the depth.
  // Taken past white space, at the value itself: begin_object and
  // begin_array step over the bracket they are reset to.
  struct Mark {
    std::size_t pos;
    std::size_t depth;
  };
  [[nodiscard]] Mark mark() {
    skip_ws();
    return {pos_, depth_};
  }
  void reset(Mark m) {
    pos_ = m.pos;
    depth_ = m.depth;
  }

  // A fault found at the value about to be read.
  [[noreturn]] void fail_next(std::string message);
  // A fault found after what was last read (a missing field at the closing brace).
  [[noreturn]] void fail_here(std::string message);

 private:
  [[noreturn]] void fail_at(std::size_t pos, std::string message);
  void skip_ws();
  char peek_char();  // after white space; fails at the end of the text
  void expect_literal(std::string_view word);
  void scan_string(std::string* out);
  [[nodiscard]] std::string_view scan_key();
  void read_utf8(std::string* out);
  [[nodiscard]] unsigned read_hex4();
  [[nodiscard]] Number scan_number();
  void enter();
  void leave() { --depth_; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string key_scratch_;
};

class ValueCursor {
 public:
  explicit ValueCursor(const nlohmann::json& root) : cur_(&root) {}

  static constexpr bool buffered = true;

  [[nodiscard]] Kind peek() const;
  void read_string(std::string& out) const { out = cur_->get_ref<const std::string&>(); }
  [[nodiscard]] bool read_bool() const { return cur_->get<bool>(); }
  [[nodiscard]] Number read_number() const;
  void read_null() const {}
  void skip() const {}
  [[nodiscard]] nlohmann::json read_dom() const { return *cur_; }
  [[nodiscard]] std::string describe_next() const;

  struct Object {
    nlohmann::json::const_iterator it;
    nlohmann::json::const_iterator end;
    bool first = true;
  };
  struct Array {
    const nlohmann::json* array = nullptr;
    std::size_t next = 0;
    bool ended = false;
  };
  void begin_object(Object& o) const {
    o.it = cur_->cbegin();
    o.end = cur_->cend();
  }
  [[nodiscard]] bool next_key(Object& o, std::string_view& key);
  void begin_array(Array& a) const { a.array = cur_; }
  [[nodiscard]] bool next_element(Array& a);
  [[nodiscard]] std::size_t finish_array(Array& a, std::size_t) const { return a.array->size(); }

  using Mark = const nlohmann::json*;
  [[nodiscard]] Mark mark() const { return cur_; }
  void reset(Mark m) { cur_ = m; }

  [[noreturn]] void fail_next(std::string message) const;
  [[noreturn]] void fail_here(std::string message) const;

 private:
  const nlohmann::json* cur_;
};

}  // namespace kestrune::json::detail
