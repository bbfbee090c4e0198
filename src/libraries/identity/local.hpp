#pragma once
// The cross-server identity as it lives on this device, and "identity.json"
// that stores it (owner-only, because the vault holds the account's secret
// key). The application state holds it as an optional value: absent means
// this device has no identity.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "identity/vault_data.hpp"
#include "json/record.hpp"
#include "json/unknown_keys.hpp"

namespace kestrune::identity {

struct Local {
  std::string vault_key;  // 32 bytes derived from the recovery code, 64 lower-case hex digits
  identity::VaultData data;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were

  Local() = default;
  Local(std::string key, identity::VaultData vault) : vault_key(std::move(key)), data(std::move(vault)) {}
  Local(const Local&) = default;
  Local(Local&&) noexcept = default;
  Local& operator=(const Local&) = default;
  Local& operator=(Local&&) noexcept = default;
  ~Local();

  // The vault key's bytes; absent unless the text is exactly 32 bytes of hex (either case).
  [[nodiscard]] std::optional<std::array<std::uint8_t, 32>> vault_key_bytes() const;

  bool operator==(const Local&) const = default;
};

constexpr auto describe(json::Type<Local>) {
  return json::record<Local>("Local", json::required("vault_key", &Local::vault_key),
                             json::required("data", &Local::data))
      .keeping_unknown_keys(&Local::unknown);
}

// The identity in "identity.json": absent when the file is missing or cannot
// be read (silently). A file that does not parse logs "identity.json
// unreadable: {}" and is moved aside ("identity.json.invalid"), so the secret
// key in it is never overwritten by a later save.
[[nodiscard]] std::optional<Local> load();

// Replaces "identity.json" whole, owner-only, indented. A failure is logged
// and said in the window (base/save_report.hpp) and leaves the previous file.
void save(const Local& local);

// The file's exact text: two-space indentation, "vault_key" then "data", no final line feed.
[[nodiscard]] std::string to_file_text(const Local& local);

[[nodiscard]] inline bool has_identity(const std::optional<Local>& identity) { return identity.has_value(); }

// The current UTC time in whole milliseconds since 1970-01-01, the unit of every vault stamp.
[[nodiscard]] std::int64_t now_ms();

}  // namespace kestrune::identity
