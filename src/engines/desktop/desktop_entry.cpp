/*
 * Builds and writes the files that tie the program to the user's desktop. install() finds the data
 * directory, writes the icon, then a desktop file that points at this icon and the running
 * program, and last adds the scheme's handler to the association list. The text builders do no
 * I/O: install() reads the files, calls them and passes the result to write_if_changed(). The
 * association refers to the desktop file by name, which is why it comes last.
 */
#include "desktop/desktop_entry.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/assets.hpp"
#include "base/env.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/app_id.hpp"

namespace kestrune::desktop::desktop_entry {

namespace {

const base::log::Logger entry_logger("desktop_entry");
constexpr std::string_view kSection = "[Default Applications]";

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
  if (auto value = base::env::get(variable); value && !value->empty() && value->front() == '/')
    return std::filesystem::path(*value);
  if (auto home = base::env::get("HOME")) return std::filesystem::path(*home) / under_home;
  return std::nullopt;
}

// A Desktop Entry string value: the escapes \\ \n \t \r are read before any
// other rule (a leading blank would need \s; our values never start with one).
std::string escape_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The running program as text: the bundle under APPIMAGE, else our own executable.
std::optional<std::string> program_path() {
  std::string raw;
  // In an AppImage /proc/self/exe lies in a mount that disappears when the program ends, so the
  // bundle's own path is recorded instead.
  if (auto image = base::env::get("APPIMAGE")) {
    raw = *image;
  } else {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    raw = exe.string();
  }
  if (raw.empty()) return std::nullopt;
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

std::string association_entry() { return std::string(kSchemeMime) + "=" + std::string(kAppId) + ".desktop"; }

void warn_write(const std::filesystem::path& path, const base::Error& error) {
  entry_logger.warn("desktop entry: couldn't write {}: {}", path.string(), error.message());
}

}  // namespace

std::optional<std::filesystem::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> config_root() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  // A file that can't be read counts as changed: the replace is tried and its error is the one
  // reported.
  if (auto current = base::files::read(path); current && *current == bytes) return {};
  return base::files::replace(path, bytes, base::files::Access::ordinary);
}

std::string quote_exec_argument(std::string_view path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty path isn't plain, so it comes out as a pair of double quotes and still counts as an
  // argument.
  const bool plain = !path.empty() && std::ranges::none_of(path, [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || kReserved.find(c) != std::string_view::npos;
  });
  if (plain) {
    std::string out;
    for (char c : path) {
      out += c;
      if (c == '%') out += '%';
    }
    return out;
  }
  // Quoting rule first: inside double quotes, " ` $ and \ take a backslash.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then the value is a string, whose escapes are undone before the quoting
  // is read; and "%" starts a field code anywhere in the line.
  std::string out;
  // Example: /a b$c is quoted as "/a b\$c" and escaped here to "/a b\\$c". A line break passes the
  // quoting step unchanged and turns into \n only here, which keeps the Exec value on one line.
  for (char c : escape_string_value(quoted)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string desktop_file_text(std::string_view program, std::string_view icon) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Kestrune\n";
  text += "Comment=Self-hosted voice and text chat\n";
  // The field code is added after quoting, otherwise its "%" would be doubled and the launcher
  // would pass no URL.
  text += "Exec=" + quote_exec_argument(program) + " %u\n";
  // This is a plain string value, not an Exec line: it gets the string escapes but no quotes, and
  // "%" stays single.
  text += "Icon=" + escape_string_value(icon) + "\n";
  text += "Terminal=false\n";
  text += "Categories=Network;InstantMessaging;\n";
  text += "MimeType=" + std::string(kSchemeMime) + ";\n";
  text += "StartupWMClass=" + std::string(kAppId) + "\n";
  return text;
}

// Works in two passes: the first looks for an existing handler, the second copies the lines and
// inserts ours. The lines are views into `mimeapps`, so nothing is copied until it is known that
// the text will change.
std::optional<std::string> with_association(std::string_view mimeapps) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < mimeapps.size();) {
    auto end = mimeapps.find('\n', start);
    std::string_view line = mimeapps.substr(start, end == std::string_view::npos ? end : end - start);
    // Dropping the "\r" means a file with CRLF line ends is written back with plain "\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  bool in_section = false;
  for (auto line : lines) {
    const auto t = trimmed(line);
    if (t.starts_with('[')) {
      // Any other header ends the section, so the same key under, say, "[Added Associations]"
      // doesn't count as a handler.
      in_section = t == kSection;
      continue;
    }
    if (!in_section) continue;
    const auto eq = line.find('=');
    // Only the key is compared: whatever handler is set, even another program's, stays in place.
    if (eq != std::string_view::npos && trimmed(line.substr(0, eq)) == kSchemeMime) return std::nullopt;
  }

  std::string out;
  bool added = false;
  for (auto line : lines) {
    out.append(line);
    out += '\n';
    // When the section occurs more than once, the entry goes under the first header alone.
    if (!added && trimmed(line) == kSection) {
      out += association_entry() + "\n";
      added = true;
    }
  }
  if (!added) {
    // Sets the new section apart with a blank line, unless the text is empty or already ends in
    // one.
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += std::string(kSection) + "\n" + association_entry() + "\n";
  }
  return out;
}

void install() {
  const auto data = data_dir();
  if (!data) return;

  const auto icon_path = *data / "kestrune" / (std::string(kAppId) + ".png");
  if (auto icon = base::assets::find(kIconAsset)) {
    if (auto written = write_if_changed(icon_path, icon->text()); !written)
      warn_write(icon_path, written.error());
  }

  if (auto program = program_path()) {
    const auto desktop_path = *data / "applications" / (std::string(kAppId) + ".desktop");
    if (auto written = write_if_changed(desktop_path, desktop_file_text(*program, icon_path.string()));
        !written)
      warn_write(desktop_path, written.error());
  } else {
    // Without a program path there is no desktop file for the association to name, so the list is
    // left alone.
    return;
  }

  const auto root = config_root();
  if (!root) return;
  auto list = *root / "mimeapps.list";
  std::error_code ec;
  // The rename that ends a replace would put a plain file where a symbolic link was, so the link's
  // target is written instead. canonical() fails when the file doesn't exist yet, and the path
  // then stays as built.
  if (auto canonical = std::filesystem::canonical(list, ec); !ec) list = canonical;

  std::string current;
  if (auto read = base::files::read(list)) {
    current = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    // Rewriting a file we could not read would lose the user's other entries.
    entry_logger.warn("desktop entry: couldn't register the kestrune:// handler in {}: {}", list.string(),
                      read.error().message());
    return;
  }
  if (!base::unicode::is_utf8(current)) {
    entry_logger.warn("desktop entry: couldn't register the kestrune:// handler in {}: not UTF-8 text",
                      list.string());
    return;
  }
  const auto updated = with_association(current);
  if (!updated) return;
  if (auto written = write_if_changed(list, *updated); !written)
    entry_logger.warn("desktop entry: couldn't register the kestrune:// handler in {}: {}", list.string(),
                      written.error().message());
}

}  // namespace kestrune::desktop::desktop_entry
