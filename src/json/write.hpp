#pragma once
// Writing declared records (json/record.hpp) with the same declarations the
// reader uses: every key present, in declaration order, an absent optional
// value as null.
//
//   std::string text = json::to_pretty_string(prefs);   // two-space indentation
//   nlohmann::json sorted = json::to_value<nlohmann::json>(track);  // keys in byte order

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace kestrune::json {

// J is nlohmann::ordered_json (declaration order, the default) or
// nlohmann::json (keys in ascending byte order, as the signalling socket wants).
template <class J = nlohmann::ordered_json, class T>
[[nodiscard]] J to_value(const T& value);

template <class T>
[[nodiscard]] std::string to_string(const T& value);

template <class T>
[[nodiscard]] std::string to_pretty_string(const T& value);

// ---------------------------------------------------------------------------

namespace detail {

template <class T>
struct write_is_optional : std::false_type {};
template <class T>
struct write_is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct write_is_vector : std::false_type {};
template <class T, class A>
struct write_is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct write_is_map : std::false_type {};
template <class V, class C, class A>
struct write_is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct write_is_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class J, class T>
J write_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return J(value);
  } else if constexpr (write_is_optional<T>::value) {
    return value ? write_value<J>(*value) : J(nullptr);
  } else if constexpr (write_is_vector<T>::value) {
    J out = J::array();
    for (const auto& element : value) out.push_back(write_value<J>(element));
    return out;
  } else if constexpr (write_is_map<T>::value) {
    J out = J::object();
    for (const auto& [key, element] : value) out[key] = write_value<J>(element);
    return out;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return J(value);
  } else if constexpr (DescribedRecord<T>) {
    J out = J::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = write_value<J>(value.*f.member)), ...); },
               describe(Type<T>{}).fields);
    return out;
  } else if constexpr (DescribedEnum<T>) {
    for (const auto& [v, text] : describe(Type<T>{}).values)
      if (v == value) return J(std::string(text));
    return J(nullptr);
  } else {
    static_assert(sizeof(T) == 0, "no JSON declaration for writing this type");
  }
}

}  // namespace detail

template <class J, class T>
J to_value(const T& value) {
  return detail::write_value<J>(value);
}

// Texts are valid UTF-8 when they were read by this layer; anything else is
// replaced rather than thrown on.
template <class T>
std::string to_string(const T& value) {
  return to_value(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class T>
std::string to_pretty_string(const T& value) {
  return to_value(value).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrune::json
