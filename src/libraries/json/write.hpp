#pragma once
// Writing declared records (json/record.hpp) with the same declarations the
// reader uses: every key present, in declaration order, an absent optional
// value as null, a tagged union as its tag followed by the payload's keys.
//
//   std::string text = json::to_pretty_string(prefs);   // two-space indentation
//   std::string line = json::to_string(event);          // compact
//   nlohmann::json sorted = json::to_value<nlohmann::json>(track);  // keys in byte order
//
// A type with a written form of its own provides an overload
//
//   void write_value(json::Writer& w, const KeySet& set);
//
// next to the type; it is found by argument-dependent lookup wherever the
// type is written, in every form. Inside it, json::write_value(w, member)
// writes any value the layer knows.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"
#include "json/unknown_keys.hpp"
#include "json/writer.hpp"

namespace kestrune::json {

// J is nlohmann::ordered_json (declaration order, the default) or
// nlohmann::json (keys in ascending byte order, as the signalling socket
// wants). The value holds what the text form says: a float is the double
// nearest its shortest decimal (0.35f gives 0.35), a broken UTF-8 sequence
// is U+FFFD.
template <class J = nlohmann::ordered_json, class T>
[[nodiscard]] J to_value(const T& value);

template <class T>
[[nodiscard]] std::string to_string(const T& value);

template <class T>
[[nodiscard]] std::string to_pretty_string(const T& value);

template <class T>
void write_value(Writer& w, const T& value);

// An already parsed value, members in its own (ascending) key order.
void write_value(Writer& w, const nlohmann::json& value);

// ---------------------------------------------------------------------------

namespace detail {

template <class T, class Fields>
void write_members(Writer& w, const T& record, const Fields& fields) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              w.key(f.key);
              write_value(w, record.*f.member);
            }(),
            ...);
      },
      fields);
}

// The kept members of a record, after its declared keys; one whose key the
// record declares (only a value built by hand can hold one) is left out.
template <std::size_t N>
void write_unknown(Writer& w, const UnknownKeys& unknown, const std::array<std::string_view, N>& declared) {
  for (const auto& [key, value] : unknown.members) {
    if (std::ranges::find(declared, key) != declared.end()) continue;
    w.key(key);
    write_value(w, value);
  }
}

// Builds a J from what a Writer is given.
template <class J>
class ValueBuilder final : public ValueSink {
 public:
  [[nodiscard]] J take() { return std::move(root_); }

  void null() override { place(J(nullptr)); }
  void boolean(bool b) override { place(J(b)); }
  void integer(std::int64_t v) override { place(J(v)); }
  void integer(std::uint64_t v) override { place(J(v)); }
  void number(double v) override { place(J(v)); }
  void string(std::string_view s) override { place(J(s)); }
  void key(std::string_view k) override { key_.assign(k); }
  void begin(bool array) override { open_.push_back(&place(array ? J::array() : J::object())); }
  void end() override { open_.pop_back(); }

 private:
  // Containers are only added to while they are the innermost open one, so
  // the pointers to the outer ones stay valid.
  J& place(J&& v) {
    if (open_.empty()) return root_ = std::move(v);
    J& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return top.back();
    }
    return top[key_] = std::move(v);
  }

  J root_;
  std::vector<J*> open_;
  std::string key_;
};

}  // namespace detail

template <class T>
void write_value(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    w.number(value);
  } else if constexpr (detail::is_optional<T>::value) {
    if (value)
      write_value(w, *value);
    else
      w.null();
  } else if constexpr (detail::is_vector<T>::value) {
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
  } else if constexpr (DescribedRecord<T>) {
    const auto decl = describe(Type<T>{});
    w.begin_object();
    detail::write_members(w, value, decl.fields);
    if constexpr (std::remove_cvref_t<decltype(decl)>::keeps_unknown)
      detail::write_unknown(w, value.*decl.unknown, decl.keys());
    w.end_object();
  } else if constexpr (DescribedUnion<T>) {
    const auto decl = describe(Type<T>{});
    std::visit(
        [&]<class A>(const A& payload) {
          w.begin_object();
          w.key(decl.tag_key);
          w.string(decl.tags[value.index()]);
          detail::write_members(w, payload, describe(Type<A>{}).fields);
          w.end_object();
        },
        value);
  } else if constexpr (DescribedEnum<T>) {
    for (const auto& [v, text] : describe(Type<T>{}).values)
      if (v == value) return w.string(text);
    w.null();
  } else {
    static_assert(sizeof(T) == 0, "no JSON declaration for writing this type");
  }
}

template <class T>
std::string to_string(const T& value) {
  Writer w(Layout::compact);
  write_value(w, value);
  return w.take();
}

template <class T>
std::string to_pretty_string(const T& value) {
  Writer w(Layout::pretty);
  write_value(w, value);
  return w.take();
}

// Driven by the same writer as the texts, so a value and a text of the same
// thing never differ, custom written forms included.
template <class J, class T>
J to_value(const T& value) {
  detail::ValueBuilder<J> builder;
  Writer w(builder);
  write_value(w, value);
  return builder.take();
}

}  // namespace kestrune::json
