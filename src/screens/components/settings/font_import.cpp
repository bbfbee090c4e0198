/*
 * Checks a picked font file and installs a copy of it. import_font_file runs the checks first, so
 * a rejected file touches nothing in the fonts folder, then has write_temporary make a full copy
 * there and links that copy to the first free name. Errors come back as text ready to show.
 * add_installed_font is the separate, in-memory step that puts the result into the sorted list.
 */
#include "components/settings/font_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/file_write.hpp"
#include "base/unicode_text.hpp"
#include "base/unique_fd.hpp"

namespace kestrune::components::settings {

namespace fonts = kestrune::settings::fonts;

namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// The extension after the name's last "." (none for a leading-only dot), ASCII lower-cased.
std::optional<std::string> extension_of(const std::filesystem::path& picked) {
  // "Brush.TTF" gives "ttf", while ".otf" and "Brush" give none.
  const std::string name = picked.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!base::unicode::is_utf8(ext)) return std::nullopt;
  std::ranges::transform(ext, ext.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return ext;
}

// Copies `from` into a new hidden file of `dir` (skipped by the folder scan)
// and flushes it; returns its path.
std::expected<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& from,
                                                                  const std::filesystem::path& dir) {
  // The copy is made in the target folder itself because link() cannot cross file systems. mkstemp
  // replaces the X's in this buffer, so the path may be read from it only after the call.
  std::string tmpl = (dir / ".import-XXXXXX").string();
  base::UniqueFd out(::mkstemp(tmpl.data()));
  if (!out) return std::unexpected(os_error(errno));
  const std::filesystem::path tmp(tmpl);
  (void)::fchmod(out.get(), 0644);  // an ordinary file, not mkstemp's owner-only one
  // Takes the error code as an argument, so errno is read before the removal can overwrite it.
  const auto fail = [&](int code) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(os_error(code));
  };
  base::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(errno);
  if (const int error = base::files::copy_all(in.get(), out.get()); error != 0) return fail(error);
  // Flushed while the file still has its temporary name, so a final name is given only to data
  // already written out.
  if (::fsync(out.get()) != 0) return fail(errno);
  return tmp;
}

}  // namespace

std::string font_base_name(const std::filesystem::path& picked) {
  const std::string stem = picked.stem().string();
  std::string base;
  if (!stem.empty() && base::unicode::is_utf8(stem)) {
    for (std::size_t i = 0; i < stem.size();) {
      const auto c = static_cast<unsigned char>(stem[i]);
      // The lead byte tells how many bytes the character takes, which holds because the stem was
      // checked as UTF-8. A multi-byte character so becomes a single "_": "Über Sans-2" turns into
      // "_ber_Sans-2", then "ber_Sans-2" once the front is trimmed.
      const std::size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      const bool keep = width == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       (c >= '0' && c <= '9') || c == '-');
      base += keep ? static_cast<char>(c) : '_';
      i += width;
    }
  }
  const auto first = base.find_first_not_of("_-");
  base = first == std::string::npos ? std::string() : base.substr(first);
  return base.empty() ? "font" : base;
}

std::expected<fonts::FontFile, std::string> import_font_file(const std::filesystem::path& picked,
                                                             const std::filesystem::path& fonts_dir) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(picked, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  // A file of exactly the limit still passes.
  if (size > kMaxFontFileBytes) return std::unexpected(fmt::format("File is too large (max {} MB)", 30));
  const auto ext = extension_of(picked);
  if (!ext || (*ext != "ttf" && *ext != "otf")) return std::unexpected("Pick a .ttf or .otf file");
  const auto face = fonts::describe(picked);
  if (!face) return std::unexpected("That file isn't a font Kestrune can read");

  std::filesystem::create_directories(fonts_dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  auto tmp = write_temporary(picked, fonts_dir);
  if (!tmp) return std::unexpected(tmp.error());

  const std::string base = font_base_name(picked);
  std::string chosen;
  // With "Brush.ttf" and "Brush-2.ttf" taken, the third round links "Brush-3.ttf".
  for (unsigned n = 1;; ++n) {
    const std::string candidate =
        n == 1 ? fmt::format("{}.{}", base, *ext) : fmt::format("{}-{}.{}", base, n, *ext);
    // link() creates the name only when nothing of that name exists.
    if (::link(tmp->c_str(), (fonts_dir / candidate).c_str()) == 0) {
      chosen = candidate;
      break;
    }
    // Only a taken name is worth another round; any other error would repeat, so it ends the
    // import.
    if (errno == EEXIST) continue;
    // Saved first, since the removal may change errno.
    const int code = errno;
    std::filesystem::remove(*tmp, ec);
    return std::unexpected(os_error(code));
  }
  // This drops just the temporary name; the data lives on under the linked one.
  std::filesystem::remove(*tmp, ec);
  return fonts::FontFile{chosen, face->family, face->weight, face->italic};
}

// Lower-casing puts "arial" and "Arial" together, ordered by weight. On a full tie the new file
// lands after those already listed.
void add_installed_font(std::vector<fonts::FontFile>& list, fonts::FontFile added) {
  list.push_back(std::move(added));
  std::ranges::stable_sort(list, [](const fonts::FontFile& a, const fonts::FontFile& b) {
    const std::string la = base::unicode::lower(a.family);
    const std::string lb = base::unicode::lower(b.family);
    if (la != lb) return la < lb;
    return a.weight < b.weight;
  });
}

}  // namespace kestrune::components::settings
