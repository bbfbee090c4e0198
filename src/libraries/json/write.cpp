/*
 * Writes a parsed nlohmann value by recursion over its type, one Writer call per scalar and a
 * begin and end pair around each container, so the nesting of the value is the depth of the call
 * stack.
 */
#include "json/write.hpp"

namespace kestrune::json {

void write_value(Writer& w, const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::boolean:
      return w.boolean(value.get<bool>());
    case V::number_integer:
      return w.integer(value.get<std::int64_t>());
    // Kept apart from the signed case: 18446744073709551615 would not fit an int64.
    case V::number_unsigned:
      return w.integer(value.get<std::uint64_t>());
    case V::number_float:
      return w.number(value.get<double>());
    case V::string:
      return w.string(value.get_ref<const std::string&>());
    case V::array:
      w.begin_array();
      for (const nlohmann::json& element : value) write_value(w, element);
      return w.end_array();
    case V::object:
      w.begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        w.key(it.key());
        write_value(w, it.value());
      }
      return w.end_object();
    case V::null:
    case V::binary:  // never read from a text
    case V::discarded:
      return w.null();
  }
}

}  // namespace kestrune::json
