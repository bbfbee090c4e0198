#pragma once
// Enumerations that read from their name or, as a unit variant, from an object
// whose single member is that name with the value null ({"high": null}).
// Opt in per type with a read_value overload beside its declaration:
//
//   template <class Src> void read_value(Src& src, VadMode& out) { json::read_named_choice(src, out); }

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/cursor.hpp"
#include "json/record.hpp"

namespace kestrune::json {

// An enumeration declared with json::enumeration, read from its name or from
// an object whose single member is that name with the value null.
template <class Src, class E>
void read_named_choice(Src& src, E& out) {
  using detail::Kind;
  const auto decl = describe(Type<E>{});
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
      if (!src.next_key(o, key))
        src.fail_here(fmt::format("expected a variant of enum {}, found an empty map", decl.name));
      const std::string name(key);
      if (!lookup(name)) unknown(name);
      if (src.peek() != Kind::null)
        src.fail_next(fmt::format("invalid type: {}, expected unit variant", src.describe_next()));
      src.read_null();
      if (src.next_key(o, key)) src.fail_here(fmt::format("expected a single variant of enum {}", decl.name));
      return;
    }
    default:
      src.fail_next(fmt::format("invalid type: {}, expected enum {}", src.describe_next(), decl.name));
  }
}

}  // namespace kestrune::json
