/*
 * Reads JSON into C++ values by recursion over the target type. The entry points wrap their input
 * in a cursor and call read_value, which picks a reader at compile time; lists, maps, records and
 * unions call it again for what they hold. Records, unions and enumerations are steered by the
 * declaration that describe() returns for the type. Each reader checks the kind with peek before
 * it takes a value, and a fault leaves all levels at once as a ReadFailure, which the entry point
 * turns into the error of its Result.
 */
#pragma once
// Strict reading of declared records (json/record.hpp).
//
//   auto channels = json::from_str<std::vector<models::Channel>>(body);
//   if (!channels) show(channels.error().message());
//
// from_str reads a whole text: one value, then only white space; its errors
// end with " at line {} column {}". from_value reads an already parsed value
// (a push-event payload, a signalling inbox entry) by the same rules.

#include <bitset>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/read_error.hpp"
#include "json/record.hpp"
#include "json/unknown_keys.hpp"

namespace kestrune::json {

// Holds either the complete value or the first fault met; a partly read value is not handed out.
template <class T>
using Result = std::expected<T, Error>;

template <class T>
[[nodiscard]] Result<T> from_str(std::string_view text);

template <class T>
[[nodiscard]] Result<T> from_value(const nlohmann::json& value);

// The first `count` values of the list that `text` holds, read by the same
// rules as from_str, and nothing after them: the head of a long list, shown
// while the whole is read. It fails where its values do, with from_str's
// error; whatever follows them is not looked at, so a list that from_str
// refuses may still have a head.
template <class T>
[[nodiscard]] Result<std::vector<T>> head_of_list(std::string_view text, std::size_t count);

// A string member of an object, or none when the value is no object or the
// member is missing or of another type: for routing on a frame's loose keys.
[[nodiscard]] inline std::optional<std::string> text_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  // A member that is present but null also counts as none, since it is not a string.
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// ---------------------------------------------------------------------------

namespace detail {

// Gives the type name used in error messages. The last two branches serve integer types distinct
// from the fixed-width ones, such as long long where int64_t is long; they go by signedness and
// size.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_signed_v<T>)
    return sizeof(T) == 8 ? "i64" : "i32";
  else
    return sizeof(T) == 8 ? "u64" : "u32";
}

// Call this while the offending value is still unread: describe_next names the value that comes
// next, and fail_next reports the fault at its place.
template <class Src>
[[noreturn]] void fail_type(Src& src, std::string_view expected) {
  src.fail_next(fmt::format("invalid type: {}, expected {}", src.describe_next(), expected));
}

template <class D>
std::string record_expectation(const D& decl) {
  return decl.kind == NameKind::structure ? fmt::format("struct {}", decl.name)
                                          : fmt::format("struct variant {}", decl.name);
}

// Declared ahead because the readers below and read_value call each other.
template <class Src, class T>
void read_value(Src& src, T& out);

// Accepts a number only if it fits T exactly. For uint8_t, 255 is stored, 300 and -1 are an
// invalid value, and 1.0 is an invalid type because a number written with a fraction never counts
// as an integer.
template <class Src, class T>
void read_integer(Src& src, T& out) {
  if (src.peek() != Kind::number) fail_type(src, integer_name<T>());
  const Number n = src.read_number();
  switch (n.form) {
    case Number::Form::fraction:
      // The number has been consumed by now, so the message describes the saved `n` and the fault
      // is placed with fail_here, not fail_next.
      src.fail_here(fmt::format("invalid type: {}, expected {}", describe_number(n), integer_name<T>()));
    case Number::Form::negative:
      // With an unsigned T this test is compiled out, and a negative number goes on to the range
      // error below.
      if constexpr (std::is_signed_v<T>) {
        if (n.negative >= std::numeric_limits<T>::min()) {
          out = static_cast<T>(n.negative);
          return;
        }
      }
      break;
    case Number::Form::unsigned_:
      // The maximum is never negative, so the cast keeps its value and both sides compare as
      // unsigned. For int8_t, 127 passes and 128 leaves the switch for the range error.
      if (n.unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(n.unsigned_);
        return;
      }
      break;
  }
  src.fail_here(fmt::format("invalid value: {}, expected {}", describe_number(n), integer_name<T>()));
}

// Takes integers as well as fractions. Large ones are rounded to what T can hold: 9007199254740993
// read into a double becomes 9007199254740992.
template <class Src, class T>
void read_floating(Src& src, T& out) {
  if (src.peek() != Kind::number) fail_type(src, sizeof(T) == 4 ? "f32" : "f64");
  const Number n = src.read_number();
  switch (n.form) {
    case Number::Form::negative:
      out = static_cast<T>(n.negative);
      break;
    case Number::Form::unsigned_:
      out = static_cast<T>(n.unsigned_);
      break;
    case Number::Form::fraction:
      out = static_cast<T>(n.fraction);
      break;
  }
}

template <class Src, class T>
void read_list(Src& src, T& out) {
  if (src.peek() != Kind::array) fail_type(src, "a sequence");
  // The list replaces what `out` held. Each element is then created in place and read there, so a
  // fault leaves `out` partly filled; the entry points discard it in that case.
  out.clear();
  typename Src::Array a;
  src.begin_array(a);
  while (src.next_element(a)) read_value(src, out.emplace_back());
}

// Unlike a record, a map accepts a repeated key and the last value wins: the text {"a":1,"a":2}
// gives a = 2.
template <class Src, class T>
void read_map(Src& src, T& out) {
  if (src.peek() != Kind::object) fail_type(src, "a map");
  out.clear();
  typename Src::Object o;
  src.begin_object(o);
  std::string_view key;
  while (src.next_key(o, key)) {
    typename T::mapped_type value{};
    // The key view is valid only until the next key is read, and reading the value may read keys
    // of its own, so the key is copied first.
    std::string k(key);
    read_value(src, value);
    out.insert_or_assign(std::move(k), std::move(value));
  }
}

// Reads the value into the member and then passes it through the field's transform, if it has one.
// A default set by fill_absent does not go through the transform.
template <class Src, class F, class T>
void read_field(Src& src, const F& field, T& out) {
  auto& slot = out.*field.member;
  read_value(src, slot);
  if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(field.transform)>, Identity>)
    slot = field.transform(std::move(slot));
}

// Gives a value to a field the input left out: an empty one for an optional field, otherwise the
// declared default. Required fields do not get here, because both callers fail on them first.
template <class F, class T>
void fill_absent(const F& field, T& out) {
  if (field.presence == Presence::optional)
    out.*field.member = {};
  else
    out.*field.member = field.default_value();
}

// Calls fn(field) for the field at `index` of the tuple.
template <class Tuple, class Fn>
void with_field(const Tuple& fields, std::size_t index, Fn&& fn) {
  // Bridges a run-time index to a tuple element, whose type must be known at compile time. The
  // fold tries each position and stops at the match; fn has to compile for every field, and an
  // index past the end calls nothing.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (fn(std::get<I>(fields)), true) : false) || ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <std::size_t N>
std::size_t find_key(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == key) return i;
  // N, one past the last index, means the key is not declared.
  return N;
}

template <class Src, class D, class T>
void read_record_object(Src& src, const D& decl, T& out) {
  static constexpr std::size_t n = D::size;
  const std::array<std::string_view, n> keys = decl.keys();
  std::bitset<n> seen;
  // Keys kept from an earlier read into the same record must not mix with those of this one.
  if constexpr (D::keeps_unknown) (out.*decl.unknown).members.clear();
  typename Src::Object o;
  src.begin_object(o);
  std::string_view key;
  while (src.next_key(o, key)) {
    const std::size_t i = find_key(keys, key);
    if (i == n) {
      if constexpr (D::keeps_unknown) {
        // Copied before the value is read, as the view may not outlast that.
        std::string kept(key);
        (out.*decl.unknown).set(std::move(kept), src.read_dom());
      } else {
        src.skip();
      }
      continue;
    }
    // Fails before the second value is read, so a repeated declared key can never overwrite the
    // first.
    if (seen[i]) src.fail_here(fmt::format("duplicate field `{}`", key));
    seen[i] = true;
    with_field(decl.fields, i, [&](const auto& f) { read_field(src, f, out); });
  }
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] std::size_t i = 0;  // unused by a record without fields
        (
            [&] {
              // Goes through the fields in declared order, so with several required ones missing,
              // the first declared is reported.
              if (!seen[i]) {
                if (f.presence == Presence::required) src.fail_here(fmt::format("missing field `{}`", f.key));
                fill_absent(f, out);
              }
              ++i;
            }(),
            ...);
      },
      decl.fields);
}

// Reads the array form from an array whose first `base` values were taken by
// the caller (the tag of a union).
template <class Src, class D, class T>
void read_record_sequence(Src& src, typename Src::Array& a, std::size_t base, const D& decl, T& out) {
  static constexpr std::size_t n = D::size;
  std::size_t position = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              // Values are matched to fields by position alone. After the array has ended, the
              // remaining fields still ask for an element, so next_element must go on returning
              // false.
              if (src.next_element(a)) {
                read_field(src, f, out);
              } else if (f.presence == Presence::defaulted) {
                fill_absent(f, out);
              } else {
                // Only defaulted fields may be left off the end; an optional one has to be
                // present, if only as null. With three required fields and two values, `position`
                // is 2 and the message starts with "invalid length 2".
                src.fail_here(fmt::format("invalid length {}, expected {} with {} element{}", position,
                                          record_expectation(decl), n, n == 1 ? "" : "s"));
              }
              ++position;
            }(),
            ...);
      },
      decl.fields);
  if (!src.next_element(a)) return;
  if (!src.buffered) src.fail_next("trailing characters");
  // The count covers the whole array, so the values taken by the caller are subtracted. For a
  // union written as ["t",1,2,3,4] whose record has two fields, 5 - 1 reports a length of 4
  // against 2 expected.
  const std::size_t total = src.finish_array(a, base + n) - base;
  src.fail_here(
      fmt::format("invalid length {}, expected {} element{} in sequence", total, n, n == 1 ? "" : "s"));
}

template <class Src, class D, class T>
void read_record(Src& src, const D& decl, T& out) {
  switch (src.peek()) {
    case Kind::object:
      read_record_object(src, decl, out);
      return;
    case Kind::array: {
      typename Src::Array a;
      src.begin_array(a);
      read_record_sequence(src, a, 0, decl, out);
      return;
    }
    default:
      fail_type(src, record_expectation(decl));
  }
}

// Returns the position of the tag in decl.tags. read_union uses it as the index of the variant
// alternative, so the tags must be declared in the order of the alternatives.
template <class Src, class D>
std::size_t read_tag(Src& src, const D& decl) {
  if (src.peek() != Kind::string) fail_type(src, "variant identifier");
  std::string tag;
  src.read_string(tag);
  for (std::size_t i = 0; i < decl.tags.size(); ++i)
    if (decl.tags[i] == tag) return i;
  std::string known;
  for (std::size_t i = 0; i < decl.tags.size(); ++i)
    known += fmt::format("{}`{}`", i == 0 ? "" : ", ", decl.tags[i]);
  src.fail_here(fmt::format("unknown variant `{}`, expected one of {}", tag, known));
}

template <class Src, class V, std::size_t I>
void read_alternative_object(Src& src, V& out) {
  using A = std::variant_alternative_t<I, V>;
  // emplace replaces whatever the variant held with a fresh alternative, so nothing of an earlier
  // value remains. The tag key is met again in this pass and is handled like any other key of the
  // record.
  A& alt = out.template emplace<I>();
  read_record_object(src, describe(Type<A>{}), alt);
}

template <class Src, class V, std::size_t I>
void read_alternative_sequence(Src& src, typename Src::Array& a, V& out) {
  using A = std::variant_alternative_t<I, V>;
  A& alt = out.template emplace<I>();
  // The base of 1 stands for the tag, which read_union has already stepped over.
  read_record_sequence(src, a, 1, describe(Type<A>{}), alt);
}

// The whole value is checked first (tag found once, syntax, nesting), then the
// payload is read from it by the variant's declaration, so the tag may stand
// anywhere among the keys.
template <class Src, class D, class V>
void read_union(Src& src, const D& decl, V& out) {
  // The number of alternatives doubles as the mark for "no tag found yet", since valid indexes end
  // at n - 1.
  constexpr std::size_t n = std::variant_size_v<V>;
  const auto start = src.mark();
  const Kind kind = src.peek();
  std::size_t index = n;
  if (kind == Kind::object) {
    typename Src::Object o;
    src.begin_object(o);
    std::string_view key;
    while (src.next_key(o, key)) {
      if (key != decl.tag_key) {
        src.skip();
        continue;
      }
      // Checked before the second tag is read, so a repeated tag fails even when both are equal.
      if (index != n) src.fail_here(fmt::format("duplicate field `{}`", decl.tag_key));
      index = read_tag(src, decl);
    }
    if (index == n) src.fail_here(fmt::format("missing field `{}`", decl.tag_key));
  } else if (kind == Kind::array && decl.array_form) {
    typename Src::Array a;
    src.begin_array(a);
    // In the array form the tag must be the first value, so an empty array has none.
    if (!src.next_element(a)) src.fail_here(fmt::format("missing field `{}`", decl.tag_key));
    index = read_tag(src, decl);
    while (src.next_element(a)) src.skip();
  } else {
    fail_type(src, fmt::format("internally tagged enum {}", decl.name));
  }
  const auto end = src.mark();

  // Second pass over the same value, now that the alternative is known. With unions inside unions,
  // a value is scanned once more for each level around it.
  src.reset(start);
  // Saved because unions nest: an inner union has to put back the outer one's true, not false.
  const bool was_buffered = src.buffered;
  // In the second pass surplus array values are reported as a wrong length. ValueCursor declares
  // the flag constexpr, so for it the assignment is compiled out.
  if constexpr (!std::is_const_v<decltype(Src::buffered)>) src.buffered = true;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    if (kind == Kind::object) {
      using Reader = void (*)(Src&, V&);
      // One reader per alternative, in variant order, so that the run-time index can choose among
      // functions that are typed at compile time.
      static constexpr Reader readers[] = {&read_alternative_object<Src, V, I>...};
      readers[index](src, out);
    } else {
      typename Src::Array a;
      src.begin_array(a);
      (void)src.next_element(a);
      // Steps over the tag, which the first pass has read, and leaves `a` at the first field's
      // value.
      src.skip();
      using Reader = void (*)(Src&, typename Src::Array&, V&);
      static constexpr Reader readers[] = {&read_alternative_sequence<Src, V, I>...};
      readers[index](src, a, out);
    }
  }(std::make_index_sequence<n>{});
  if constexpr (!std::is_const_v<decltype(Src::buffered)>) src.buffered = was_buffered;
  // Goes on from where the first pass ended, with the nesting depth it had there, however the
  // payload reader left the cursor.
  src.reset(end);
}

// Takes the name as a string and nothing else. A type that also allows the object form brings its
// own read_value overload, which is more specialised than the generic one and is therefore chosen.
template <class Src, class D, class E>
void read_enum(Src& src, const D& decl, E& out) {
  if (src.peek() != Kind::string) fail_type(src, fmt::format("enum {}", decl.name));
  std::string name;
  src.read_string(name);
  for (const auto& [value, text] : decl.values) {
    if (text == name) {
      out = value;
      return;
    }
  }
  std::string known;
  for (std::size_t i = 0; i < decl.values.size(); ++i)
    known += fmt::format("{}`{}`", i == 0 ? "" : ", ", decl.values[i].second);
  src.fail_here(fmt::format("unknown variant `{}`, expected one of {}", name, known));
}

template <class Src, class T>
void read_value(Src& src, T& out) {
  // The tests run from special to general: bool is an integral type too, so it has to come before
  // the integer branch.
  if constexpr (std::is_same_v<T, std::string>) {
    if (src.peek() != Kind::string) fail_type(src, "a string");
    src.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (src.peek() != Kind::boolean) fail_type(src, "a boolean");
    out = src.read_bool();
  } else if constexpr (std::is_integral_v<T>) {
    read_integer(src, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    read_floating(src, out);
  } else if constexpr (is_optional<T>::value) {
    // An explicit null empties the optional. A key that is absent altogether does not come here;
    // the record reader handles it through fill_absent.
    if (src.peek() == Kind::null) {
      src.read_null();
      out.reset();
    } else {
      read_value(src, out.emplace());
    }
  } else if constexpr (is_vector<T>::value) {
    read_list(src, out);
  } else if constexpr (is_string_map<T>::value) {
    read_map(src, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // Takes a value of any kind as it is, without a check against a declaration.
    out = src.read_dom();
  } else if constexpr (DescribedRecord<T>) {
    read_record(src, describe(Type<T>{}), out);
  } else if constexpr (DescribedUnion<T>) {
    read_union(src, describe(Type<T>{}), out);
  } else if constexpr (DescribedEnum<T>) {
    read_enum(src, describe(Type<T>{}), out);
  } else {
    // The condition depends on T, so it fails only when this branch is instantiated for a type.
    static_assert(sizeof(T) == 0, "no JSON declaration for this type");
  }
}

}  // namespace detail

template <class T>
Result<T> from_str(std::string_view text) {
  detail::TextCursor src(text);
  try {
    T out{};
    // Unqualified, so that a type's own reader found by argument-dependent
    // lookup (an enumeration's unit-variant form) serves at the top level too.
    using detail::read_value;
    read_value(src, out);
    // Without this call, text after a complete value, such as the second number in "1 2", would go
    // unnoticed.
    src.finish();
    return out;
  } catch (detail::ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

// The size is tested before the next element is asked for, so with a count of 2 the text [1,2,x
// gives 1 and 2 without reaching the x. A count of 0 gives an empty list but still needs the start
// of an array; a shorter list gives all it has.
template <class T>
Result<std::vector<T>> head_of_list(std::string_view text, std::size_t count) {
  detail::TextCursor src(text);
  try {
    std::vector<T> out;
    if (src.peek() != detail::Kind::array) detail::fail_type(src, "a sequence");
    detail::TextCursor::Array a;
    src.begin_array(a);
    using detail::read_value;
    while (out.size() < count && src.next_element(a)) read_value(src, out.emplace_back());
    return out;
  } catch (detail::ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

// Needs no finish step, because nothing can follow a value that is already parsed. The cursor only
// points into `value`, which must stay unchanged during the call.
template <class T>
Result<T> from_value(const nlohmann::json& value) {
  detail::ValueCursor src(value);
  try {
    T out{};
    using detail::read_value;
    read_value(src, out);
    return out;
  } catch (detail::ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

}  // namespace kestrune::json
