#include "identity/local.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/save_report.hpp"
#include "crypto/secret_text.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::identity {

namespace {

const base::log::Logger logger("account");

std::filesystem::path identity_path() { return base::config_dir() / "identity.json"; }

// The file holds the identity's secret key: it is never left where a new
// identity would be written over it.
void keep_aside(const std::filesystem::path& path) {
  if (auto moved = base::files::move_aside(path))
    logger.warn("identity: kept the unreadable identity.json as {}", moved->string());
}

}  // namespace

Local::~Local() { crypto::secret::wipe(vault_key); }

std::optional<std::array<std::uint8_t, 32>> Local::vault_key_bytes() const {
  return base::hex::decode32(vault_key);
}

std::optional<Local> load() {
  const std::filesystem::path path = identity_path();
  auto text = base::files::read(path);
  if (!text) {
    // A file that exists but cannot be read may still be the only copy of the key.
    if (text.error() != std::errc::no_such_file_or_directory && text.error() != std::errc::is_a_directory)
      keep_aside(path);
    return std::nullopt;
  }
  auto record = json::from_str<Local>(*text);
  crypto::secret::wipe(*text);
  if (record) return std::move(*record);
  logger.warn("identity.json unreadable: {}", record.error().message());
  keep_aside(path);
  return std::nullopt;
}

std::string to_file_text(const Local& local) { return json::to_pretty_string(local); }

void save(const Local& local) {
  std::string text;
  try {
    text = to_file_text(local);
  } catch (const std::exception&) {
    return;  // out of memory while serialising: nothing is written
  }
  auto written = base::files::write_private(identity_path(), text);
  crypto::secret::wipe(text);
  base::saves::report({"identity.json", "your identity"}, written);
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kestrune::identity
