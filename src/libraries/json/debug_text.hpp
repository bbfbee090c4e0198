/*
 * Turns a value into text for messages by walking its type at compile time. debug_text starts an
 * empty string and debug_append adds to it, calling itself for what an optional, vector, variant
 * or record holds. Records and enumerations are printed from the same describe() declarations that
 * the JSON reader uses, so field names appear as their JSON keys. A type that fits no branch does
 * not compile.
 */
#pragma once
// A readable one-line text of a declared value for error messages and logs:
// `Produced { id: "p1" }`, optional values as None or Some(...).

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace kestrune::json {

template <class T>
[[nodiscard]] std::string debug_text(const T& value);

namespace detail {

template <class T>
struct debug_is_optional : std::false_type {};
template <class T>
struct debug_is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct debug_is_vector : std::false_type {};
template <class T, class A>
struct debug_is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct debug_is_variant : std::false_type {};
template <class... A>
struct debug_is_variant<std::variant<A...>> : std::true_type {};

inline std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Escaping keeps the closing quote recognisable: a"b is written as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The order of the branches matters: bool is also an arithmetic type, so it must be tested before
// the number branch to be written as a word.
template <class T>
void debug_append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += debug_quoted(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    out += fmt::format("{}", value);
  } else if constexpr (debug_is_optional<T>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      debug_append(out, *value);
      out += ')';
    }
  } else if constexpr (debug_is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      debug_append(out, value[i]);
    }
    out += ']';
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // The indent of -1 keeps the dump on one line, and the replace handler substitutes bytes that
    // are not UTF-8, where the default handler would throw.
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if constexpr (debug_is_variant<T>::value) {
    // Writes the alternative held and nothing about the union around it, neither its name nor its
    // tag.
    std::visit([&](const auto& alternative) { debug_append(out, alternative); }, value);
  } else if constexpr (DescribedRecord<T>) {
    const auto decl = describe(Type<T>{});
    // Keeps what follows the last "::": for "models::Channel" the cut is 6, so the text from 8 on,
    // "Channel", is written.
    const auto cut = decl.name.rfind("::");
    out += cut == std::string_view::npos ? decl.name : decl.name.substr(cut + 2);
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!first) out += ", ";
                first = false;
                out += f.key;
                out += ": ";
                debug_append(out, value.*f.member);
              }(),
              ...);
        },
        decl.fields);
    out += " }";
  } else if constexpr (DescribedEnum<T>) {
    // A value that the declaration does not list adds no text.
    for (const auto& [v, text] : describe(Type<T>{}).values)
      if (v == value) out += text;
  } else {
    static_assert(sizeof(T) == 0, "no JSON declaration for this type");
  }
}

}  // namespace detail

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  detail::debug_append(out, value);
  return out;
}

}  // namespace kestrune::json
