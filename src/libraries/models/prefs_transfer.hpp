#pragma once
// The file-transfer preferences as "prefs.json" stores them under "transfers".
// The transfer engine applies them to new transfers.

#include <cstdint>

#include "json/record.hpp"
#include "json/unknown_keys.hpp"

namespace kestrune::models {

struct TransferPrefs {
  bool always_relay = false;            // hide the user's address from the peer
  std::uint32_t upload_limit_kbps = 0;  // 0: no limit
  std::uint32_t download_limit_kbps = 0;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const TransferPrefs&) const = default;
};

constexpr auto describe(json::Type<TransferPrefs>) {
  return json::record<TransferPrefs>(
             "TransferPrefs", json::with_default("always_relay", &TransferPrefs::always_relay),
             json::with_default("upload_limit_kbps", &TransferPrefs::upload_limit_kbps),
             json::with_default("download_limit_kbps", &TransferPrefs::download_limit_kbps))
      .keeping_unknown_keys(&TransferPrefs::unknown);
}

}  // namespace kestrune::models
