#pragma once
// Small vaults for the identity tests: a base with fixed key texts, and
// DM keyring texts made from the RFC 7748 secrets.

#include <initializer_list>
#include <string>

#include "identity/vault_data.hpp"

namespace kestrune::identity::test {

// RFC 7748, section 6.1: Alice's and Bob's secrets; a third, arbitrary one.
inline const std::string kDmA = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline const std::string kDmB = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
inline const std::string kDmC = "a8abababababababababababababababababababababababababababababab6b";

inline const std::string kAccountKey = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline const std::string kRecoveryKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// The canonical keyring text of these secrets, in this order.
inline std::string keyring(std::initializer_list<std::string> secrets) {
  std::string text = R"({"keys":[)";
  bool first = true;
  for (const auto& secret : secrets) {
    text += (first ? "\"" : ",\"") + secret + "\"";
    first = false;
  }
  return text + "]}";
}

inline VaultData vault() {
  VaultData v;
  v.account_key = kAccountKey;
  v.recovery_key = kRecoveryKey;
  return v;
}

inline VaultServer server(std::int64_t updated, bool removed = false, const char* id = "id") {
  return VaultServer{id ? std::optional<std::string>(id) : std::nullopt, true, removed, updated};
}

inline Profile profile(std::string username, std::string bio, std::int64_t updated) {
  return Profile{std::move(username), "tag", std::move(bio), std::nullopt, updated};
}

}  // namespace kestrune::identity::test
