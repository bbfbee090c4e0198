#pragma once
// The file-transfer preferences as "prefs.json" stores them under "transfers".
// The transfer engine applies them to new transfers.

#include <cstdint>

#include "json/record.hpp"

namespace kestrune::models {

struct TransferPrefs {
  bool always_relay = false;  // hide the user's address from the peer
  std::uint32_t upload_limit_kbps = 0;  // 0: no limit
  std::uint32_t download_limit_kbps = 0;
  bool operator==(const TransferPrefs&) const = default;
};

constexpr auto describe(json::Type<TransferPrefs>) {
  return json::record<TransferPrefs>("TransferPrefs",
      json::with_default("always_relay", &TransferPrefs::always_relay),
      json::with_default("upload_limit_kbps", &TransferPrefs::upload_limit_kbps),
      json::with_default("download_limit_kbps", &TransferPrefs::download_limit_kbps));
}

}  // namespace kestrune::models
