#pragma once
// The identity server beside the seeded chat server (--identity-port): the
// fakes' identity server (the signed key login with registration, the vault
// store, the member list and the own account) with the device-link relay on
// the same port, so a Kestrune ID can be created, signed in with, synced and
// handed to a second device.
//
//   IdentityHost id({.port = 8090, .plain = true});   // http://127.0.0.1:8090

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/user.hpp"
#include "support/certificates.hpp"
#include "support/identity_server.hpp"
#include "support/link_relay.hpp"

namespace kestrune::testing::test_server {

struct IdentityOptions {
  std::uint16_t port = 0;  // 0: a free port
  bool plain = false;
  std::optional<Certificate> certificate;  // TLS: a fresh self-signed one when absent
  std::vector<models::UserEntry> members;  // the member list it serves
};

class IdentityHost {
 public:
  explicit IdentityHost(IdentityOptions options);
  IdentityHost(const IdentityHost&) = delete;
  IdentityHost& operator=(const IdentityHost&) = delete;

  [[nodiscard]] std::string address() const { return identity_.address(); }
  [[nodiscard]] std::string fingerprint() const;  // empty when plain
  [[nodiscard]] IdentityServer& identity() { return identity_; }

 private:
  IdentityServer identity_;
  LinkRelay relay_;
};

}  // namespace kestrune::testing::test_server
