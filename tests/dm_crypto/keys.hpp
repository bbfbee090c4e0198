#pragma once
// Known X25519 secrets and keyrings made of them.

#include <initializer_list>
#include <string>

#include "dm_crypto/keyring.hpp"

namespace kestrune::dm_crypto {

// RFC 7748, section 6.1: Alice's and Bob's secrets and public keys.
inline const std::string kAlice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline const std::string kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
inline const std::string kBob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
inline const std::string kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

// A keyring of these secrets, in this order.
inline Keyring ring(std::initializer_list<std::string> secrets) {
  std::string text = R"({"keys":[)";
  for (const auto& s : secrets) text += (text.back() == '[' ? "\"" : ",\"") + s + "\"";
  return Keyring::from_json(text + "]}").value();
}

}  // namespace kestrune::dm_crypto
