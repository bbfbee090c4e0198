/*
 * Declares what a server tells about itself and what a sign-in returns, each with a describe()
 * that maps JSON keys to members. Required keys make reading fail when they are missing; the
 * others have a default, so an answer without them still reads.
 */
#pragma once
// A server's public settings and the answer of a sign-in. `AuthResponse` is
// also the saved sign-in of "servers.json", written with the same declaration.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace kestrune::models {

struct ServerTransferInfo {
  bool enabled = false;
  bool relay_only = false;
  bool batches = false;

  bool operator==(const ServerTransferInfo&) const = default;
};

struct ServerInfo {
  std::string name;
  bool has_avatar = false;
  std::optional<std::uint64_t> max_upload_bytes;
  // Empty in a ServerInfo built in code; "open" is filled in only when a JSON object without the
  // key is read.
  std::string registration_mode;  // "open", "invite", "closed"
  std::optional<std::string> server_version;
  std::optional<std::string> public_address;
  std::optional<ServerTransferInfo> transfers;  // none: no file transfer on this server

  bool operator==(const ServerInfo&) const = default;
};

// Has no place for unknown keys, so extra ones in a saved sign-in are not carried over when it is
// written again.
struct AuthResponse {
  std::string token;
  std::string user_id;
  std::string username;
  std::string role;  // "admin" for an administrator

  bool operator==(const AuthResponse&) const = default;
};

// "open"
[[nodiscard]] std::string default_registration_mode();

// "batches" may be absent, but a "transfers" object without "enabled" or "relay_only" is an error.
constexpr auto describe(json::Type<ServerTransferInfo>) {
  using T = ServerTransferInfo;
  return json::record<T>("ServerTransferInfo", json::required("enabled", &T::enabled),
                         json::required("relay_only", &T::relay_only),
                         json::with_default("batches", &T::batches));
}

constexpr auto describe(json::Type<ServerInfo>) {
  using S = ServerInfo;
  return json::record<S>(
      "ServerInfo", json::required("name", &S::name), json::required("has_avatar", &S::has_avatar),
      json::with_default("max_upload_bytes", &S::max_upload_bytes),
      json::with_default("registration_mode", &S::registration_mode, &default_registration_mode),
      json::with_default("server_version", &S::server_version),
      json::with_default("public_address", &S::public_address),
      json::with_default("transfers", &S::transfers));
}

// These keys are also the saved format: renaming a required one would make existing sign-ins
// unreadable. Only "role" may be missing.
constexpr auto describe(json::Type<AuthResponse>) {
  using A = AuthResponse;
  return json::record<A>("AuthResponse", json::required("token", &A::token),
                         json::required("user_id", &A::user_id), json::required("username", &A::username),
                         json::with_default("role", &A::role));
}

}  // namespace kestrune::models
