#include "transfer/file_list.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/bidi.hpp"
#include "base/unicode_text.hpp"
#include "json/read.hpp"
#include "transfer/sha256.hpp"

namespace kestrune::transfer::batch {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::string shown(const fs::path& p) { return p.string(); }

struct Builder {
  std::vector<Entry>& entries;
  std::vector<std::optional<fs::path>>& sources;
};

Result<void> walk(const fs::path& folder, const std::string& rel, std::size_t depth, Builder& out) {
  if (depth > kMaxDepth) return fail(fmt::format("{} is nested too deeply", shown(folder)));
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail(Error::system(errno, fmt::format("Can't read {}: ", shown(folder))));
  std::vector<std::string> names;
  while (auto* item = ::readdir(dir)) {
    std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // byte order: a prefix sorts first
  for (const auto& name : names) {
    auto path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // links, devices, sockets, pipes
    if (out.entries.size() >= kMaxEntries)
      return fail(fmt::format("Too many files to send at once (over {})", kMaxEntries));
    auto child = rel + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      out.entries.push_back({child, std::nullopt, std::nullopt});
      out.sources.emplace_back(std::nullopt);
      KESTRUNE_TRY(walk(path, child, depth + 1, out));
    } else {
      out.entries.push_back({child, static_cast<std::uint64_t>(st.st_size), mtime_of(st)});
      out.sources.emplace_back(path);
    }
  }
  return {};
}

}  // namespace

std::string write_list(const std::vector<Entry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json item;
    item["p"] = e.p;
    if (e.s) item["s"] = *e.s;
    if (e.m) item["m"] = *e.m;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json wire;
  wire["v"] = 1;
  wire["entries"] = std::move(list);
  return wire.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Outgoing::fingerprint(std::string_view list) { return hex_digest(sha256(list)); }

Result<Outgoing> scan(const std::vector<fs::path>& picked) {
  Outgoing out;
  Builder builder{out.entries, out.sources};
  for (const auto& path : picked) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return fail(Error::system(errno, fmt::format("Can't read {}: ", shown(path))));
    auto name = path.has_filename() ? path.filename().string() : path.parent_path().filename().string();
    if (name.empty() || name == "." || name == "..") name = "folder";
    if (S_ISREG(st.st_mode)) {
      out.entries.push_back({name, static_cast<std::uint64_t>(st.st_size), mtime_of(st)});
      out.sources.emplace_back(path);
    } else if (S_ISDIR(st.st_mode)) {
      out.entries.push_back({name, std::nullopt, std::nullopt});
      out.sources.emplace_back(std::nullopt);
      KESTRUNE_TRY(walk(path, name, 1, builder));
    }
  }
  out.list = write_list(out.entries);
  if (out.list.size() > kMaxListBytes) return fail("Too many files to send at once");
  for (const auto& e : out.entries) {
    if (!e.s) continue;
    out.total += *e.s;
    ++out.files;
  }
  return out;
}

fs::path staging_dir(const fs::path& destination, std::string_view transfer_id) {
  std::string name = ".kestrune-";
  std::size_t kept = 0;
  for (char c : transfer_id) {
    if (kept == 12) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      name.push_back(c);
      ++kept;
    }
  }
  name += ".part";
  return destination / name;
}

std::string clean_name(std::string_view raw) {
  // Control characters would be invisible in a file manager and separators
  // or wildcards would pick another folder or trip a shell, so the first go
  // and the others become "_". Bidirectional controls are written out
  // ("[U+202E]"): obeyed, they make "fdp.exe" read as a PDF.
  std::string name;
  name.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t start = i;
    const base::unicode::CodePoint c = base::unicode::next_code_point(raw, i);
    if (c < 0) {
      name += "\xEF\xBF\xBD";
      continue;
    }
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    if (base::bidi::is_control(static_cast<char32_t>(c))) {
      name += base::bidi::show_controls(raw.substr(start, i - start));
      continue;
    }
    if (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(c)) != nullptr) {
      name.push_back('_');
      continue;
    }
    name.append(raw.substr(start, i - start));
  }
  // Windows drops trailing dots and spaces on its own, so a name that ends
  // in them would not be the name a copy there gets; nothing left, or only
  // dots (".", ".."), would name no file or a folder above.
  std::string trimmed(base::unicode::trim(name));
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
  if (trimmed.empty()) trimmed = "_";
  // Device names that Windows reserves in any folder, whatever follows the
  // first dot: a copy of the folder there could not hold them.
  {
    std::string stem = trimmed.substr(0, trimmed.find('.'));
    std::string upper;
    for (char c : stem) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    bool reserved = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                    (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                     upper[3] >= '0' && upper[3] <= '9');
    if (reserved) trimmed.insert(trimmed.begin(), '_');
  }
  // The common file systems take at most 255 bytes; a cut inside a
  // character would leave broken UTF-8.
  if (trimmed.size() > 255) {
    std::size_t cut = 255;
    while (cut > 0 && (static_cast<std::uint8_t>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    trimmed.resize(cut);
  }
  return trimmed;
}

namespace {

struct Folder {
  std::string target;
  std::size_t depth = 0;  // components of the target
};

}  // namespace

Result<Incoming> check_list(std::string list, std::uint64_t offered_size) {
  auto wire = json::from_str<Wire>(list);
  if (!wire) return fail("The file list was unreadable");
  if (wire->v != 1) return fail("The file list is from a newer version; update Kestrune");
  if (wire->entries.size() > kMaxEntries) return fail("Too many files");

  Incoming in;
  in.targets.reserve(wire->entries.size());
  std::unordered_map<std::string, Folder> folders;
  std::unordered_set<std::string> used;
  for (const auto& e : wire->entries) {
    auto slash = e.p.rfind('/');
    const Folder* parent = nullptr;
    static const Folder kRoot{};
    std::string_view raw = e.p;
    if (slash == std::string::npos) {
      parent = &kRoot;
    } else {
      auto it = folders.find(e.p.substr(0, slash));
      if (it == folders.end()) return fail("The file list was out of order");
      parent = &it->second;
      raw = std::string_view(e.p).substr(slash + 1);
    }
    if (parent->depth >= kMaxDepth) return fail("Folders nested too deeply");
    auto name = clean_name(raw);

    std::string stem = name;
    std::string ext;
    if (e.s) {
      auto dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
      }
    }
    auto prefix = parent->target.empty() ? std::string() : parent->target + "/";
    std::string chosen = name;
    for (std::uint64_t n = 2;; ++n) {
      if (used.insert(base::unicode::lower(prefix + chosen)).second) break;
      chosen = fmt::format("{} ({}){}", stem, n, ext);
    }
    auto target = prefix + chosen;
    auto depth = parent->depth + 1;
    if (!e.s) {
      if (!folders.emplace(e.p, Folder{target, depth}).second)
        return fail("The file list named a folder twice");
    } else {
      if (in.total > UINT64_MAX - *e.s) return fail("The file list was unreadable");
      in.total += *e.s;
    }
    if (slash == std::string::npos) in.tops.push_back(target);
    in.targets.push_back(std::move(target));
  }
  if (in.total != offered_size) return fail("The file list doesn't match what was offered");
  in.entries = std::move(wire->entries);
  in.list = std::move(list);
  return in;
}

}  // namespace kestrune::transfer::batch
