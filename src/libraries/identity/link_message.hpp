#pragma once
// The messages two devices exchange through a server's device-link relay:
// small JSON objects tagged by "t", one per binary websocket message.
//
//   std::string bytes = device_link::encode(Msg(Key{pk_hex}));   // {"t":"key","pk":"..."}
//   if (auto msg = device_link::decode(payload)) ...            // none: not a message
//
// The reader checks shape and types only; the keys, nonces and versions
// inside are judged by the handshake.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"

namespace kestrune::identity::device_link {

struct Hello {  // new device, first: its version, name and key commitment
  std::uint32_t v = 0;
  std::string device;
  std::string commit;  // SHA-256 of its X25519 public key, hex
  bool operator==(const Hello&) const = default;
};
struct Key {  // giving device: its X25519 public key, hex
  std::string pk;
  bool operator==(const Key&) const = default;
};
struct Reveal {  // new device: the key it committed to, hex
  std::string pk;
  bool operator==(const Reveal&) const = default;
};
struct Bundle {  // giving device: the identity, sealed (padded standard Base64)
  std::string nonce;
  std::string ct;
  bool operator==(const Bundle&) const = default;
};
struct Refused {  // giving device: denied, or a wrong code was picked
  bool operator==(const Refused&) const = default;
};
struct Done {  // new device: the bundle opened and checked out
  bool operator==(const Done&) const = default;
};

using Msg = std::variant<Hello, Key, Reveal, Bundle, Refused, Done>;

// Compact JSON, "t" first, then the members in the order above.
[[nodiscard]] std::string encode(const Msg& msg);

// One JSON object and nothing after it but white space; "t" once with one of
// the six tags; each member of the variant once with its JSON type; other
// members skipped. None for anything else.
[[nodiscard]] std::optional<Msg> decode(std::string_view payload);

constexpr auto describe(json::Type<Hello>) {
  return json::variant_payload<Hello>("Msg::Hello", json::required("v", &Hello::v),
                                      json::required("device", &Hello::device),
                                      json::required("commit", &Hello::commit));
}
constexpr auto describe(json::Type<Key>) {
  return json::variant_payload<Key>("Msg::Key", json::required("pk", &Key::pk));
}
constexpr auto describe(json::Type<Reveal>) {
  return json::variant_payload<Reveal>("Msg::Reveal", json::required("pk", &Reveal::pk));
}
constexpr auto describe(json::Type<Bundle>) {
  return json::variant_payload<Bundle>("Msg::Bundle", json::required("nonce", &Bundle::nonce),
                                       json::required("ct", &Bundle::ct));
}
constexpr auto describe(json::Type<Refused>) { return json::variant_payload<Refused>("Msg::Refused"); }
constexpr auto describe(json::Type<Done>) { return json::variant_payload<Done>("Msg::Done"); }
// Found by argument-dependent lookup through the alternatives' namespace.
constexpr auto describe(json::Type<Msg>) {
  return json::tagged_union<Msg>("Msg", "t", {"hello", "key", "reveal", "bundle", "refused", "done"},
                                 /*array_form=*/false);
}

}  // namespace kestrune::identity::device_link
