/*
 * Parses text that the caller has already read, and opens no files itself. Both readers take a
 * string_view and cut consumed text off its front, and what they return owns its data, so the
 * input need not outlive the call. Text without the wanted field gives nullopt.
 */
#include "screenshare/app_readers.hpp"

#include <charconv>

#include "base/unicode_text.hpp"

namespace kestrune::screenshare::app_audio::platform {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<DesktopEntry> read_desktop_file(std::string_view text) {
  std::optional<std::string> icon, exec, name;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The rest is cut off before the line is inspected, so the continue below still advances. A
    // last line without "\n" leaves an empty view, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::unicode::is_utf8(line)) break;
    if (line.starts_with("[")) {
      if (line != "[Desktop Entry]") break;
      continue;
    }
    if (line.starts_with("Exec=")) {
      std::string_view rest = base::unicode::trim(line.substr(5));
      std::size_t word_end = 0;
      while (word_end < rest.size() && !ascii_space(rest[word_end])) ++word_end;
      const std::string_view word = rest.substr(0, word_end);
      if (word.empty()) {
        // A later "Exec=" replaces an earlier one, even with nothing when it is empty; "Icon="
        // also keeps the last value, while "Name=" keeps the first.
        exec.reset();
      } else {
        // The word's last path component when it has one, else the whole word.
        std::string_view file = word;
        while (!file.empty() && file.back() == '/') file.remove_suffix(1);
        if (auto slash = file.rfind('/'); slash != std::string_view::npos) file = file.substr(slash + 1);
        // "/usr/bin/foo --new" gives "foo" and "/opt/app/" gives "app"; "/" has no last component
        // and stays "/".
        exec = std::string(file.empty() || file == "." || file == ".." ? word : file);
      }
    } else if (line.starts_with("Name=")) {
      if (!name) name = base::unicode::lower(base::unicode::trim(line.substr(5)));
    } else if (line.starts_with("Icon=")) {
      icon = std::string(base::unicode::trim(line.substr(5)));
    }
  }
  if (!icon) return std::nullopt;
  return DesktopEntry{std::move(*icon), std::move(exec), std::move(name)};
}

std::optional<std::uint32_t> parent_pid_from_stat(std::string_view stat) {
  // The process name may itself contain spaces and ")", so counting starts after the last one: "7
  // (a) b) S 42 1" gives 42.
  const auto paren = stat.rfind(')');
  if (paren == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(paren + 1);
  // Field 1 after the name is the state, field 2 the parent's id.
  for (int field = 0; field < 2; ++field) {
    while (!rest.empty() && ascii_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest.size() && !ascii_space(rest[end])) ++end;
    if (field == 1) {
      const std::string_view word = rest.substr(0, end);
      std::uint32_t value = 0;
      auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
      // from_chars stops at the first non-digit, so "42x" is caught by ptr and 4294967296 by ec.
      if (ec != std::errc() || ptr != word.data() + word.size() || word.empty()) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace kestrune::screenshare::app_audio::platform
