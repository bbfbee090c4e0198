/*
 * Walks an already parsed nlohmann value: peek sorts the current value into a kind, while next_key
 * and next_element step through a container. Both point cur_ at the child, and reading a nested
 * container moves it on, so the position in the outer one lives in the caller's Object or Array.
 */
#include "json/cursor.hpp"

namespace kestrune::json::detail {

Kind ValueCursor::peek() const {
  using V = nlohmann::json::value_t;
  switch (cur_->type()) {
    case V::object:
      return Kind::object;
    case V::array:
    // Binary counts as a sequence, but next_element finds no JSON array in it and ends at once, so
    // it reads as empty.
    case V::binary:
      return Kind::array;
    case V::string:
      return Kind::string;
    case V::boolean:
      return Kind::boolean;
    case V::number_integer:
    case V::number_unsigned:
    case V::number_float:
      return Kind::number;
    case V::null:
    case V::discarded:
      return Kind::null;
  }
  return Kind::null;
}

Number ValueCursor::read_number() const {
  Number n{};
  using V = nlohmann::json::value_t;
  switch (cur_->type()) {
    case V::number_unsigned:
      n.form = Number::Form::unsigned_;
      n.unsigned_ = cur_->get<std::uint64_t>();
      break;
    case V::number_integer: {
      const auto v = cur_->get<std::int64_t>();
      // A signed 5 and an unsigned 5 give the same form, so `negative` holds only values below
      // zero.
      if (v >= 0) {
        n.form = Number::Form::unsigned_;
        n.unsigned_ = static_cast<std::uint64_t>(v);
      } else {
        n.form = Number::Form::negative;
        n.negative = v;
      }
      break;
    }
    default:
      n.form = Number::Form::fraction;
      n.fraction = cur_->get<double>();
  }
  return n;
}

std::string ValueCursor::describe_next() const {
  switch (peek()) {
    case Kind::object:
      return "map";
    case Kind::array:
      return "sequence";
    case Kind::string:
      return describe_string(cur_->get_ref<const std::string&>());
    case Kind::number:
      return describe_number(read_number());
    case Kind::boolean:
      return cur_->get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::null:
      return "null";
  }
  return {};
}

bool ValueCursor::next_key(Object& o, std::string_view& key) {
  // Steps before reading, not after, so the iterator stays on the member while its value is read.
  // After false, do not call again: that would step past the end.
  if (!o.first) ++o.it;
  o.first = false;
  if (o.it == o.end) return false;
  key = o.it.key();
  cur_ = &o.it.value();
  return true;
}

bool ValueCursor::next_element(Array& a) {
  if (a.ended) return false;
  if (!a.array->is_array() || a.next >= a.array->size()) {
    a.ended = true;
    return false;
  }
  cur_ = &(*a.array)[a.next++];
  return true;
}

void ValueCursor::fail_next(std::string message) const { throw ReadFailure{Error(std::move(message))}; }

void ValueCursor::fail_here(std::string message) const { throw ReadFailure{Error(std::move(message))}; }

}  // namespace kestrune::json::detail
