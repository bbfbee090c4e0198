#pragma once
// Declaring a struct's JSON form (a record declaration, `json::record`) for
// the strict reader and the writer. "Record" here means only that: the
// state's records (state/) are another thing.
//
// A struct T is declared once by a function `describe(json::Type<T>)`
// found by argument-dependent lookup (put it next to T). It lists the keys in
// declaration order, which is also the order of the array form and of the
// written object:
//
//   constexpr auto describe(json::Type<Invite>) {
//     return json::record<Invite>("Invite",
//         json::required("code", &Invite::code),
//         json::optional("expires_at", &Invite::expires_at),      // absent or null: none
//         json::with_default("uses", &Invite::uses),              // absent: value-initialised
//         json::with_default("mode", &Invite::mode, [] { return std::string("open"); }));
//   }
//
// Tagged unions (a std::variant of declared records) and enumerations that
// are written as strings are declared the same way; see json/README.md.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune::json {

template <class T>
struct Type {};

enum class Presence {
  required,   // absent: "missing field"; the array form must hold it
  optional,   // absent or null: none; the array form must hold it (null allowed)
  defaulted,  // absent: the default; the array form may leave it off the end
};

struct Identity {
  template <class V>
  constexpr V&& operator()(V&& v) const noexcept {
    return std::forward<V>(v);
  }
};

struct ValueInitialised {};

// One key of a record. `Default` makes the value of an absent defaulted key;
// `Transform` maps a value after it was read (the role colour check).
template <class Owner, class M, class Default = ValueInitialised, class Transform = Identity>
struct Field {
  using owner_type = Owner;
  using member_type = M;

  std::string_view key;
  M Owner::*member;
  Presence presence;
  Default make_default{};
  Transform transform{};

  [[nodiscard]] constexpr M default_value() const {
    if constexpr (std::is_same_v<Default, ValueInitialised>)
      return M{};
    else
      return M(make_default());
  }

  // The same field with a check run on every value read into it.
  template <class F>
  [[nodiscard]] constexpr Field<Owner, M, Default, F> after_read(F f) const {
    return {key, member, presence, make_default, f};
  }
};

template <class Owner, class M>
constexpr Field<Owner, M> required(std::string_view key, M Owner::*member) {
  return {key, member, Presence::required};
}

template <class Owner, class M>
constexpr Field<Owner, std::optional<M>> optional(std::string_view key, std::optional<M> Owner::*member) {
  return {key, member, Presence::optional};
}

template <class Owner, class M>
constexpr Field<Owner, M> with_default(std::string_view key, M Owner::*member) {
  return {key, member, Presence::defaulted};
}

template <class Owner, class M, class D>
constexpr Field<Owner, M, D> with_default(std::string_view key, M Owner::*member, D make_default) {
  return {key, member, Presence::defaulted, make_default};
}

// How a record names itself in errors: "struct Channel", or
// "struct variant WsEvent::ChannelRead" for the payload of a union variant.
enum class NameKind { structure, union_variant };

// What a record without `keeping_unknown_keys` holds in place of the member.
struct NoUnknownKeys {};

template <class T, class Fields, class Unknown = NoUnknownKeys>
struct RecordDecl {
  using type = T;
  NameKind kind;
  std::string_view name;  // "Channel" or "WsEvent::ChannelRead"
  Fields fields;
  Unknown unknown{};  // the json::UnknownKeys member (json/unknown_keys.hpp), when kept

  static constexpr std::size_t size = std::tuple_size_v<Fields>;
  static constexpr bool keeps_unknown = !std::is_same_v<Unknown, NoUnknownKeys>;

  [[nodiscard]] constexpr std::array<std::string_view, size> keys() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, size>{f.key...}; }, fields);
  }

  // The same record, keeping the keys it does not declare in `member` (a
  // json::UnknownKeys) instead of skipping them. Not for union payloads.
  template <class M>
  [[nodiscard]] constexpr RecordDecl<T, Fields, M T::*> keeping_unknown_keys(M T::*member) const {
    return {kind, name, fields, member};
  }
};

template <class T, class... F>
constexpr RecordDecl<T, std::tuple<F...>> record(std::string_view name, F... fields) {
  return {NameKind::structure, name, std::tuple<F...>(fields...)};
}

// A record whose keys are a tuple shared with other records (a push event
// that carries the keys of a REST record).
template <class T, class... F>
constexpr RecordDecl<T, std::tuple<F...>> record_from(std::string_view name, std::tuple<F...> fields) {
  return {NameKind::structure, name, fields};
}

template <class T, class... F>
constexpr RecordDecl<T, std::tuple<F...>> variant_payload(std::string_view name, F... fields) {
  return {NameKind::union_variant, name, std::tuple<F...>(fields...)};
}

template <class T, class... F>
constexpr RecordDecl<T, std::tuple<F...>> variant_payload_from(std::string_view name,
                                                               std::tuple<F...> fields) {
  return {NameKind::union_variant, name, fields};
}

// A std::variant whose alternatives are declared records, told apart by the
// string under `tag_key`; `tags` follow the alternatives' order. In the array
// form (when allowed) the tag is the first element.
template <class V, std::size_t N>
struct UnionDecl {
  using type = V;
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> tags;
  bool array_form = true;
};

template <class V, std::size_t N>
constexpr UnionDecl<V, N> tagged_union(std::string_view name, std::string_view tag_key,
                                       const std::string_view (&tags)[N], bool array_form = true) {
  static_assert(N == std::variant_size_v<V>, "one tag per alternative");
  UnionDecl<V, N> decl{name, tag_key, {}, array_form};
  for (std::size_t i = 0; i < N; ++i) decl.tags[i] = tags[i];
  return decl;
}

// An enumeration read and written as one of its names.
template <class E, std::size_t N>
struct EnumDecl {
  using type = E;
  std::string_view name;
  std::array<std::pair<E, std::string_view>, N> values;
};

template <class E, std::size_t N>
constexpr EnumDecl<E, N> enumeration(std::string_view name,
                                     const std::pair<E, std::string_view> (&values)[N]) {
  EnumDecl<E, N> decl{name, {}};
  for (std::size_t i = 0; i < N; ++i) decl.values[i] = values[i];
  return decl;
}

// ---- detection, used by the reader and the writer ----

template <class T>
concept Described = requires { describe(Type<T>{}); };

template <class D>
struct is_record_decl : std::false_type {};
template <class T, class F, class U>
struct is_record_decl<RecordDecl<T, F, U>> : std::true_type {};

template <class D>
struct is_union_decl : std::false_type {};
template <class V, std::size_t N>
struct is_union_decl<UnionDecl<V, N>> : std::true_type {};

template <class D>
struct is_enum_decl : std::false_type {};
template <class E, std::size_t N>
struct is_enum_decl<EnumDecl<E, N>> : std::true_type {};

template <class T>
using decl_of = decltype(describe(Type<T>{}));

template <class T>
concept DescribedRecord = Described<T> && is_record_decl<decl_of<T>>::value;
template <class T>
concept DescribedUnion = Described<T> && is_union_decl<decl_of<T>>::value;
template <class T>
concept DescribedEnum = Described<T> && is_enum_decl<decl_of<T>>::value;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

}  // namespace detail

}  // namespace kestrune::json
