#pragma once
// What the local records ("prefs.json", "dms.json") need beyond the strict
// record layer: enumerations that also read as a one-member object
// ({"high": null}), and the exact pretty writer of those files. Floats are
// written in their shortest single-precision form (0.35, not
// 0.3499999940395355), integral ones with ".0"; keys in declaration order;
// two spaces per level; "{}" and "[]" for empty containers.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/cursor.hpp"
#include "json/read.hpp"
#include "json/record.hpp"

namespace kestrune::models {

// ---- reading ----

// An enumeration declared with json::enumeration, read from its name or from
// an object whose single member is that name with the value null.
template <class Src, class E>
void read_named_choice(Src& src, E& out) {
  using json::detail::Kind;
  const auto decl = describe(json::Type<E>{});
  auto lookup = [&](std::string_view name) -> bool {
    for (const auto& [value, text] : decl.values) {
      if (text == name) {
        out = value;
        return true;
      }
    }
    return false;
  };
  auto unknown = [&](std::string_view name) {
    std::string known;
    for (std::size_t i = 0; i < decl.values.size(); ++i)
      known += fmt::format("{}`{}`", i == 0 ? "" : ", ", decl.values[i].second);
    src.fail_here(fmt::format("unknown variant `{}`, expected one of {}", name, known));
  };
  switch (src.peek()) {
    case Kind::string: {
      std::string name;
      src.read_string(name);
      if (!lookup(name)) unknown(name);
      return;
    }
    case Kind::object: {
      typename Src::Object o;
      src.begin_object(o);
      std::string_view key;
      if (!src.next_key(o, key)) src.fail_here(fmt::format("expected a variant of enum {}, found an empty map", decl.name));
      const std::string name(key);
      if (!lookup(name)) unknown(name);
      if (src.peek() != Kind::null) src.fail_next(fmt::format("invalid type: {}, expected unit variant", src.describe_next()));
      src.read_null();
      if (src.next_key(o, key)) src.fail_here(fmt::format("expected a single variant of enum {}", decl.name));
      return;
    }
    default:
      src.fail_next(fmt::format("invalid type: {}, expected enum {}", src.describe_next(), decl.name));
  }
}

// The pinned colours of a theme: a set of strings, read from an array (repeats
// collapse) and written in ascending byte order.
struct KeySet : std::set<std::string> {
  using std::set<std::string>::set;
};

template <class Src>
void read_value(Src& src, KeySet& out) {
  std::vector<std::string> list;
  json::detail::read_list(src, list);
  out = KeySet(list.begin(), list.end());
}

// ---- writing ----

class PrettyWriter {
 public:
  [[nodiscard]] std::string take() { return std::move(out_); }

  void null() { scalar("null"); }
  void boolean(bool b) { scalar(b ? "true" : "false"); }
  void integer(std::uint64_t v) { scalar(fmt::format("{}", v)); }
  void number(float v);
  void string(std::string_view s);

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

 private:
  struct Level {
    bool array;
    std::size_t count = 0;
  };
  void before_value();
  void scalar(std::string_view text) {
    before_value();
    out_ += text;
  }
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent();
  void append_quoted(std::string_view s);

  std::string out_;
  std::vector<Level> levels_;
};

template <class T>
void write_value(PrettyWriter& w, const T& value);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_list : std::false_type {};
template <class T, class A>
struct is_list<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
}  // namespace detail

// Writes the declared keys of a record as members of the open object, in order.
template <class T>
void write_fields(PrettyWriter& w, const T& record) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              w.key(f.key);
              write_value(w, record.*f.member);
            }(),
            ...);
      },
      describe(json::Type<T>{}).fields);
}

inline void write_value(PrettyWriter& w, const KeySet& set) {
  w.begin_array();
  for (const std::string& s : set) w.string(s);
  w.end_array();
}

template <class T>
void write_value(PrettyWriter& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_unsigned_v<T>, "the local records hold unsigned integers only");
    w.integer(value);
  } else if constexpr (std::is_same_v<T, float>) {
    w.number(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) write_value(w, *value);
    else w.null();
  } else if constexpr (detail::is_list<T>::value) {
    w.begin_array();
    for (const auto& element : value) write_value(w, element);
    w.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, element] : value) {
      w.key(k);
      write_value(w, element);
    }
    w.end_object();
  } else if constexpr (json::DescribedEnum<T>) {
    for (const auto& [v, text] : describe(json::Type<T>{}).values)
      if (v == value) return w.string(text);
    w.null();
  } else if constexpr (json::DescribedRecord<T>) {
    w.begin_object();
    write_fields(w, value);
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "no local-record writer for this type");
  }
}

// The whole text of one record, without a newline after the closing brace.
template <class T>
[[nodiscard]] std::string to_pretty_text(const T& value) {
  PrettyWriter w;
  write_value(w, value);
  return w.take();
}

}  // namespace kestrune::models
