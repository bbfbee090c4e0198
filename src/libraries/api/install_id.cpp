/*
 * Keeps one identity per installation for upgrade requests and supplies the idle state and its
 * message. install_id reads the stored file, lets install_id_from_file judge the text and
 * otherwise stores a result of new_uuid; add_headers puts that id on a request. The idle part is
 * independent of it: one watch channel shared by the process.
 */
#include "api/install_id.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <mutex>

#include "base/ascii.hpp"
#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::api::device {

std::optional<std::string> install_id_from_file(std::string_view text) {
  if (!base::unicode::is_utf8(text)) return std::nullopt;
  const std::string_view trimmed = base::unicode::trim(text);
  // The limit counts bytes after trimming, not characters.
  if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
  return std::string(trimmed);
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Byte 6 gets the version in its high nibble (0xAB becomes 0x4B), byte 8 the variant in its top
  // two bits (0xFF becomes 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

const std::string& install_id() {
  // A function-local static is initialised once even with concurrent callers, so two threads
  // cannot each make an id.
  static const std::string id = [] {
    const auto path = base::config_dir() / "install_id";
    if (auto text = base::files::read(path))
      if (auto existing = install_id_from_file(*text)) return *existing;
    std::string fresh = new_uuid();
    (void)base::files::replace(path, fresh,
                               base::files::Access::ordinary);  // a failed write only costs a new id next run
    return fresh;
  }();
  return id;
}

Result<void> add_headers(net::WsRequest& request) {
  return request.set_header(std::string(kInstallHeader), install_id());
}

const rt::WatchSender<bool>& idle_channel() {
  // Never deleted, so references handed out stay valid while the process shuts down.
  static const rt::WatchSender<bool>* sender = new rt::WatchSender<bool>(rt::watch(false).first);
  return *sender;
}

bool idle_supported(const std::vector<std::pair<std::string, std::string>>& answer_headers) {
  for (const auto& [name, value] : answer_headers)
    if (base::ascii::iequals(name, kIdleHeader)) return true;
  return false;
}

std::string idle_message(bool idle) { return fmt::format(R"({{"action":"set_idle","idle":{}}})", idle); }

}  // namespace kestrune::api::device
