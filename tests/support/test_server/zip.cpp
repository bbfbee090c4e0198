/*
 * Writes small zip archives into a string and walks them back out again. stored() appends each
 * entry's local header, name and bytes to the output while collecting a matching directory record
 * on the side, then appends that directory and the end record. read() steps from one local header
 * to the next and only checks that a directory or end record follows the last one. Both go through
 * the little-endian put and get helpers.
 */
#include "support/test_server/zip.hpp"

#include <array>
#include <cstdint>

namespace kestrune::testing::test_server::zip {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;

std::uint32_t crc32(std::string_view bytes) {
  // The table is built on the first call and kept; each slot holds one byte value run through
  // eight shifts of the reflected CRC-32 polynomial.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
std::uint32_t get16(std::string_view in, std::size_t at) {
  // Without the unsigned cast a byte of 0x80 or more could turn negative and fill the high bits.
  return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
}
std::uint32_t get32(std::string_view in, std::size_t at) { return get16(in, at) | get16(in, at + 2) << 16; }

}  // namespace

std::string stored(const std::vector<Entry>& entries) {
  std::string out, directory;
  for (const Entry& entry : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(entry.bytes);
    const auto size = static_cast<std::uint32_t>(entry.bytes.size());
    const auto name_size = static_cast<std::uint32_t>(entry.name.size());
    // Version 2.0, no flags, stored, a fixed time (1 January 2026).
    const auto common = [&](std::string& to) {
      put16(to, 20);
      put16(to, 0);
      put16(to, 0);
      put16(to, 0);
      // DOS date: years since 1980 from bit 9, month from bit 5, day below, so 2026 gives 46.
      put16(to, (46u << 9) | (1u << 5) | 1u);
      put32(to, crc);
      put32(to, size);
      put32(to, size);
      put16(to, name_size);
      put16(to, 0);
    };
    put32(out, kLocalHeader);
    common(out);
    out += entry.name;
    out += entry.bytes;
    put32(directory, kCentralHeader);
    // Only the central record carries this extra version field ahead of the shared ones.
    put16(directory, 20);
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, kEnd);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

std::optional<std::vector<Entry>> read(std::string_view archive) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  while (at + 4 <= archive.size() && get32(archive, at) == kLocalHeader) {
    if (at + 30 > archive.size()) return std::nullopt;
    const std::uint32_t flags = get16(archive, at + 6);
    const std::uint32_t method = get16(archive, at + 8);
    const std::uint32_t compressed = get32(archive, at + 18);
    const std::uint32_t name_size = get16(archive, at + 26);
    const std::uint32_t extra_size = get16(archive, at + 28);
    // Sizes after the data (flag bit 3) are not known here.
    if (flags & 0x8) return std::nullopt;
    // With `at` 0, a 5-byte name, no extra field and 10 bytes of data, the data starts at 35 and
    // the next header at 45.
    const std::size_t data = at + 30 + name_size + extra_size;
    if (data + compressed > archive.size()) return std::nullopt;
    Entry entry;
    entry.name = std::string(archive.substr(at + 30, name_size));
    entry.readable = method == 0;
    if (entry.readable) entry.bytes = std::string(archive.substr(data, compressed));
    // Directory entries are left out of the result but still stepped over.
    if (!entry.name.ends_with('/')) entries.push_back(std::move(entry));
    at = data + compressed;
  }
  // An archive of no entries is just the end record, so it passes here and gives an empty list.
  if (at + 4 > archive.size() || (get32(archive, at) != kCentralHeader && get32(archive, at) != kEnd))
    return std::nullopt;
  return entries;
}

}  // namespace kestrune::testing::test_server::zip
