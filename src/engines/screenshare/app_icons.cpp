// The application icon lookup: candidates from the name, the hint and the
// desktop files, looked up in the desktop's icon theme (a lookup of our own:
// GTK's is bound to the UI thread), read as a data URI.

#include "screenshare/app_icons.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <sstream>

#include "base/base64.hpp"
#include "base/env.hpp"
#include "base/unicode_text.hpp"

// Finds an icon for an application name and returns it as a data URI. IconResolver::resolve checks
// its cache, loads the desktop entries and icon folders once, asks gsettings for the theme and
// tries the names from icon_candidates in order. lookup_icon searches the theme and its parents,
// then hicolor, then the bare folders, with parsed theme indexes kept in a cache of their own. The
// first file found settles the answer, and answers are cached whether or not an icon was found.
extern char** environ;

namespace kestrune::screenshare::app_audio::platform {

namespace fs = std::filesystem;

namespace {

// One folder of a theme with the sizes it serves. in_theme first asks matches for a folder made
// for the wanted size, and falls back on distance to rank the others.
struct ThemeDir {
  std::string path;
  enum class Type { Fixed, Scalable, Threshold } type = Type::Threshold;
  int size = 0, scale = 1, min_size = 0, max_size = 0, threshold = 2;

  [[nodiscard]] bool matches(int icon_size, int icon_scale) const {
    if (scale != icon_scale) return false;
    switch (type) {
      case Type::Fixed:
        return size == icon_size;
      case Type::Scalable:
        return min_size <= icon_size && icon_size <= max_size;
      case Type::Threshold:
        // Size 32 with threshold 2 serves 30 to 34.
        return size - threshold <= icon_size && icon_size <= size + threshold;
    }
    return false;
  }
  [[nodiscard]] int distance(int icon_size, int icon_scale) const {
    // Compares real pixels, size times scale. A fixed folder of size 16 at scale 2 is at distance
    // 0 from size 32 at scale 1, though matches refuses it for its scale.
    const int want = icon_size * icon_scale;
    switch (type) {
      case Type::Fixed:
        return std::abs(size * scale - want);
      case Type::Scalable:
        // A range of 64 to 128 at scale 1 is 32 away from a wanted 32.
        if (want < min_size * scale) return min_size * scale - want;
        if (want > max_size * scale) return want - max_size * scale;
        return 0;
      case Type::Threshold:
        if (want < (size - threshold) * scale) return min_size * scale - want;
        if (want > (size + threshold) * scale) return want - max_size * scale;
        return 0;
    }
    // Can never win in in_theme, which takes only distances below its best so far.
    return INT_MAX;
  }
};

struct IconThemeIndex {
  std::vector<ThemeDir> dirs;
  std::vector<std::string> inherits;
};

// Empty items vanish: "16x16/apps, ,scalable/apps," gives two entries.
std::vector<std::string> split_list(std::string_view value) {
  std::vector<std::string> out;
  std::string item;
  std::stringstream in{std::string(value)};
  while (std::getline(in, item, ',')) {
    auto t = base::unicode::trim(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

int to_int(std::string_view text, int fallback) {
  try {
    // stoi stops at the first character that is not a digit, so "48px" reads as 48, while an empty
    // text throws and gives the fallback.
    return std::stoi(std::string(text));
  } catch (const std::logic_error&) {  // not a number, or out of range
    return fallback;
  }
}

// A folder of a theme: relative, without "." or ".." steps.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  // The "<=" lets the empty part after a trailing slash be seen, so "apps/" is refused just like
  // "a//b".
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Works in two passes: every group is collected first, because the theme's head group may name
// folders whose groups come later in the text. Gives none when there is no "Icon Theme" group.
std::optional<IconThemeIndex> parse_index(const std::string& text) {
  IconThemeIndex index;
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string group;
  std::stringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    auto line = base::unicode::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first value of a repeated key, and a group that appears twice is merged.
    groups[group].emplace(std::string(base::unicode::trim(line.substr(0, eq))),
                          std::string(base::unicode::trim(line.substr(eq + 1))));
  }
  auto head = groups.find("Icon Theme");
  if (head == groups.end()) return std::nullopt;
  auto value = [&](const std::string& key) -> std::string {
    auto it = head->second.find(key);
    return it == head->second.end() ? std::string() : it->second;
  };
  index.inherits = split_list(value("Inherits"));
  auto names = split_list(value("Directories"));
  for (auto& scaled : split_list(value("ScaledDirectories"))) names.push_back(std::move(scaled));
  for (const auto& name : names) {
    auto g = groups.find(name);
    // The name becomes part of a file path, so one that would leave the theme's folder is skipped,
    // as is one without a group of its own.
    if (g == groups.end() || !plain_relative(name)) continue;
    auto get = [&](const char* key) -> std::optional<std::string> {
      auto it = g->second.find(key);
      if (it == g->second.end()) return std::nullopt;
      return it->second;
    };
    ThemeDir dir;
    dir.path = name;
    dir.size = to_int(get("Size").value_or(""), 0);
    // Size is required: a missing or unreadable one became 0 above and drops the folder.
    if (dir.size <= 0) continue;
    dir.scale = to_int(get("Scale").value_or("1"), 1);
    // Without bounds of its own, a folder serves just its nominal size, so a Scalable one of size
    // 48 covers 48 to 48.
    dir.min_size = to_int(get("MinSize").value_or(""), dir.size);
    dir.max_size = to_int(get("MaxSize").value_or(""), dir.size);
    dir.threshold = to_int(get("Threshold").value_or("2"), 2);
    const auto type = get("Type").value_or("Threshold");
    dir.type = type == "Fixed"      ? ThemeDir::Type::Fixed
               : type == "Scalable" ? ThemeDir::Type::Scalable
                                    : ThemeDir::Type::Threshold;
    index.dirs.push_back(std::move(dir));
  }
  return index;
}

std::string folders_key(const std::string& theme, const std::vector<fs::path>& folders) {
  std::string key = theme;
  for (const auto& f : folders) key += "\n" + f.string();
  return key;
}

// The lookup's own cache: each theme's index, read once per set of folders.
std::optional<IconThemeIndex> theme_index(const std::string& theme, const std::vector<fs::path>& folders) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<IconThemeIndex>> cache;
  // The folders are part of the key because the same theme name can resolve to another index in
  // another set of folders.
  const std::string key = folders_key(theme, folders);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::optional<IconThemeIndex> index;
  // The first folder holding a readable index.theme decides, even if that text does not parse.
  // Files are read without the lock, so two threads may both do the work and store their result.
  for (const auto& folder : folders)
    if (auto text = read_small_file(folder / theme / "index.theme")) {
      index = parse_index(*text);
      break;
    }
  std::lock_guard lock(mutex);
  // A missing theme is stored as none too, so it is not searched for again. Entries are never
  // refreshed while the process runs.
  cache[key] = index;
  return index;
}

// Follows links and accepts up to 1,048,576 bytes. Anything else, such as a folder or a pipe, is
// treated as absent.
bool regular_small_file(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20);
}

// In order of preference: within one folder a png is taken before an svg of the same name.
constexpr const char* kExtensions[] = {"png", "svg", "xpm"};

std::optional<fs::path> in_theme(const std::string& icon, const std::string& theme, int size, int scale,
                                 const std::vector<fs::path>& folders) {
  auto index = theme_index(theme, folders);
  if (!index) return std::nullopt;
  // First pass: folders that serve the size exactly, in the order of the index. Each is tried in
  // all base folders, since a theme may be spread over several.
  for (const auto& dir : index->dirs) {
    if (!dir.matches(size, scale)) continue;
    for (const auto& folder : folders)
      for (const char* ext : kExtensions) {
        auto file = folder / theme / dir.path / (icon + "." + ext);
        if (regular_small_file(file)) return file;
      }
  }
  std::optional<fs::path> closest;
  int best = INT_MAX;
  for (const auto& dir : index->dirs)
    for (const auto& folder : folders)
      for (const char* ext : kExtensions) {
        auto file = folder / theme / dir.path / (icon + "." + ext);
        // The distance is tested first to spare a stat call on files that could not win. The
        // strict comparison keeps the earlier file on a tie.
        if (const int d = dir.distance(size, scale); d < best && regular_small_file(file)) {
          closest = file;
          best = d;
        }
      }
  return closest;
}

// Searches depth first: the theme itself, then each parent with its own parents before the next
// one. The caller's visited list is shared by the whole search.
std::optional<fs::path> with_parents(const std::string& icon, const std::string& theme, int size, int scale,
                                     const std::vector<fs::path>& folders,
                                     std::vector<std::string>& visited) {
  // Parent names come from index files and become path parts, so they must be plain. At most 33
  // themes are visited.
  if (!plain_name(theme) || visited.size() > 32) return std::nullopt;
  // Themes may inherit each other in a circle; a second visit ends here.
  for (const auto& v : visited)
    if (v == theme) return std::nullopt;
  visited.push_back(theme);
  if (auto found = in_theme(icon, theme, size, scale, folders)) return found;
  auto index = theme_index(theme, folders);
  if (!index) return std::nullopt;
  for (const auto& parent : index->inherits)
    if (auto found = with_parents(icon, parent, size, scale, folders, visited)) return found;
  return std::nullopt;
}

// "gsettings get org.gnome.desktop.interface icon-theme", given 5 s.
std::optional<std::string> gsettings_icon_theme() {
  int out[2];
  // Close-on-exec keeps both ends out of the child, apart from the copy that adddup2 makes as its
  // standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char arg0[] = "gsettings", arg1[] = "get", arg2[] = "org.gnome.desktop.interface", arg3[] = "icon-theme";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "gsettings", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  // One deadline for the whole exchange, so a child that trickles output cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // A timeout or an interrupted wait goes round again, where the remaining time is worked out
    // anew.
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // Zero means the pipe was closed at the other end. That can only be seen because the parent
    // closed its own write end after the spawn.
    if (n <= 0) break;
    // Reading goes on past the cap, or the child could block on a full pipe. The check comes
    // before the append, so the text can reach 4095 + 256 bytes.
    if (text.size() < 4096) text.append(buf, std::size_t(n));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);  // our own child, by its id
  // The child is collected whether it ended by itself or was killed; otherwise it would stay as a
  // zombie.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !base::unicode::is_utf8(text))
    return std::nullopt;
  // The value is printed in single quotes with a line end, so trimming must come first for the
  // closing quote to be the last character.
  auto value = base::unicode::trim(text);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> split_paths(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    const auto end = std::min(value.find(':', start), value.size());
    // Skips empty parts, so "/a::/b:" gives "/a" and "/b".
    if (end > start) out.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Whether a name can stand as a single path component. Theme and icon names must pass this before
// they are joined to a folder.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> read_small_file(const fs::path& file, std::size_t limit) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here. The type is
  // checked on the open descriptor, so it describes the very file that is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= limit) {
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t got = 0;
    // A read may return less than was asked for, so it is repeated until the size from fstat is
    // reached.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    // A file that shrank or failed midway gives none instead of a partial text. An empty file
    // gives an empty string.
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// The user's own folder comes before the shared ones, and later searches keep that order, so the
// user's files take precedence. An empty variable counts as unset.
std::vector<fs::path> data_folders() {
  std::vector<fs::path> out;
  const auto data_home = base::env::get("XDG_DATA_HOME");
  if (data_home && !data_home->empty())
    out.emplace_back(*data_home);
  else if (auto home = base::env::get("HOME"))
    out.push_back(fs::path(*home) / ".local/share");
  auto dirs = base::env::get("XDG_DATA_DIRS");
  const std::string shared = dirs && !dirs->empty() && base::unicode::is_utf8(*dirs)
                                 ? *dirs
                                 : std::string("/usr/local/share:/usr/share");
  for (auto& d : split_paths(shared)) out.emplace_back(std::move(d));
  return out;
}

std::vector<DesktopEntry> scan_desktop_entries(const std::vector<fs::path>& folders) {
  std::vector<DesktopEntry> out;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder / "applications", ec);
    // A data folder without "applications" is normal and is passed over.
    if (ec) continue;
    for (const auto& entry : it) {
      if (entry.path().extension() != ".desktop") continue;
      auto text = read_small_file(entry.path());
      if (!text) continue;
      if (auto read = read_desktop_file(*text)) out.push_back(std::move(*read));
    }
  }
  return out;
}

// The order is the priority: the hint, the dashed name, the icon of the entry whose exec equals
// the hint, then that of the best name match. "Music Player" is tried as "music-player".
// Duplicates are possible and cost only a repeated lookup.
std::vector<std::string> icon_candidates(std::string_view name, const std::optional<std::string>& hint,
                                         const std::vector<DesktopEntry>& entries) {
  std::vector<std::string> out;
  if (hint) out.push_back(*hint);
  const std::string lowered = base::unicode::lower(name);
  std::string dashed = lowered;
  for (char& c : dashed)
    if (c == ' ') c = '-';
  out.push_back(dashed);
  if (hint)
    for (const auto& e : entries)
      if (e.exec && *e.exec == *hint) {
        out.push_back(e.icon);
        break;
      }
  // An empty text is found in every name, so it would pick an unrelated entry.
  if (!lowered.empty()) {
    // The shortest name containing the text is the closest match: for "files", "files" beats
    // "files settings". The first one wins a tie.
    const DesktopEntry* best = nullptr;
    for (const auto& e : entries)
      if (e.name && e.name->find(lowered) != std::string::npos &&
          (!best || e.name->size() < best->name->size()))
        best = &e;
    if (best) out.push_back(best->icon);
  }
  return out;
}

std::vector<fs::path> icon_folders(const std::vector<fs::path>& data) {
  std::vector<fs::path> out;
  if (auto home = base::env::get("HOME")) out.push_back(fs::path(*home) / ".icons");
  for (const auto& d : data) out.push_back(d / "icons");
  for (const auto& d : data) out.push_back(d / "pixmaps");
  return out;
}

std::optional<fs::path> lookup_icon(const std::string& icon, const std::string& theme, int size, int scale,
                                    const std::vector<fs::path>& folders) {
  // A hint or a desktop entry may carry a path instead of a name; one with a slash is not looked
  // up.
  if (!plain_name(icon)) return std::nullopt;
  // Shared by both searches, so hicolor is not searched a second time when the theme already
  // inherits it.
  std::vector<std::string> visited;
  if (auto found = with_parents(icon, theme, size, scale, folders, visited)) return found;
  if (auto found = with_parents(icon, "hicolor", size, scale, folders, visited)) return found;
  // Unthemed icons lie in the folders themselves.
  for (const auto& folder : folders)
    for (const char* ext : kExtensions) {
      auto file = folder / (icon + "." + ext);
      if (regular_small_file(file)) return file;
    }
  return std::nullopt;
}

std::string current_icon_theme(const std::vector<fs::path>& folders) {
  // The setting may name a theme that is not installed, so it counts only if one of the folders
  // has its index.
  if (auto theme = gsettings_icon_theme(); theme && plain_name(*theme))
    for (const auto& folder : folders)
      if (regular_small_file(folder / *theme / "index.theme")) return *theme;
  return "hicolor";
}

std::string icon_mime(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // A name that only starts with a dot has no extension, so ".svg" is not taken for an svg.
  if (name == ".." || dot == std::string::npos || dot == 0) return "image/png";
  return name.substr(dot + 1) == "svg" ? "image/svg+xml" : "image/png";
}

std::optional<std::string> IconResolver::resolve(std::string_view name,
                                                 const std::optional<std::string>& hint) {
  const std::string key = std::string(name) + "|" + hint.value_or("");
  {
    // The lock covers only the cache, not the slow lookup. Two threads missing the same key may
    // both search, and the later one overwrites the entry.
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  // After this the tables are only read, which is why the code below uses them without a lock.
  std::call_once(tables_once_, [this] {
    const auto data = data_folders();
    tables_.entries = scan_desktop_entries(data);
    tables_.folders = icon_folders(data);
  });

  std::optional<std::string> answer;
  // Asked on every cache miss, so a changed theme shows for names not yet resolved, while cached
  // answers keep the old icon.
  const std::string theme = current_icon_theme(tables_.folders);
  for (const auto& candidate : icon_candidates(name, hint, tables_.entries)) {
    // Icons are wanted at 32 pixels, scale 1.
    auto file = lookup_icon(candidate, theme, 32, 1, tables_.folders);
    if (!file) continue;
    // Found: its bytes or no icon, without trying the rest.
    if (auto bytes = read_small_file(*file))
      answer = "data:" + icon_mime(*file) + ";base64," + base::base64::encode(*bytes);
    break;
  }
  std::lock_guard lock(cache_mutex_);
  cache_[key] = answer;
  return answer;
}

std::optional<std::string> resolve_icon(std::string_view name, const std::optional<std::string>& hint) {
  // One resolver for the whole process, so its cache and tables outlast a single listing. The
  // language makes its first construction thread-safe.
  static IconResolver process_icons;
  return process_icons.resolve(name, hint);
}

}  // namespace kestrune::screenshare::app_audio::platform
