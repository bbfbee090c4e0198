#include "components/chat/uploads.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/failure_notice.hpp"
#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/outside_name.hpp"
#include "components/chat/chat_log.hpp"
#include "components/chat/requests.hpp"
#include "desktop/clipboard.hpp"
#include "models/server_info.hpp"
#include "net/file_body.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kClipboardTimeout = 5s;
// How much of a dropped file one read from the page takes.
constexpr std::uint64_t kDropSlice = 1u << 20;

// What one upload sends: bytes in memory, or a file read while it is sent.
struct Loaded {
  std::variant<std::string, net::FileBody> body;
  std::string content_type;
};

// A file's name inside one of the sentences below: the file may come from
// anyone (a download, an archive), so its name cannot reorder the sentence.
std::string curly(const std::string& name) {
  return "\u201c" + base::outside_name::isolated(name) + "\u201d";
}

// Tokens, keys and the DM record live there: never sent from a paste.
// `real` has every link resolved; an empty one counts as inside.
bool in_config_dir(const fs::path& real) {
  std::error_code ec;
  const fs::path config = fs::weakly_canonical(base::config_dir(), ec);
  if (real.empty()) return true;  // where it is cannot be told: not sent
  if (config.empty()) return false;
  auto [end, _] = std::mismatch(config.begin(), config.end(), real.begin(), real.end());
  return end == config.end();
}

std::string too_large(const std::string& name) {
  return fmt::format("{} is larger than this server's upload limit.", curly(name));
}

// Opens a local file on the blocking pool, refusing one over `limit`; its
// bytes are read only as the request sends them.
rt::Task<Result<net::FileBody>> open_path(std::string path, std::optional<std::uint64_t> limit,
                                          std::string name) {
  // The job is a named local: g++ 12 destroys a capturing lambda built
  // inside a co_await expression twice.
  auto job = [path, limit, name]() -> Result<net::FileBody> {
    auto file = net::FileBody::open(path);
    if (!file) return fail(fmt::format("Couldn't read {}: {}", curly(name), file.error().message()));
    // Checked again on what was opened: a link may have been turned since
    // the file was offered.
    if (in_config_dir(file->real_path()))
      return fail(fmt::format("{} is in the program's configuration folder and is not sent.", curly(name)));
    if (limit && file->size() > *limit) return fail(too_large(name));
    return std::move(*file);
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// An unnamed temporary file, gone when its descriptor closes.
Result<int> temporary_file() {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = (dir / "kestrune-drop-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return fail(std::strerror(errno));
  return fd;
}

struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  int fd = -1;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// On the blocking pool; a named job, as in open_path.
rt::Task<Result<void>> append_slice(int fd, std::string bytes) {
  auto job = [fd, bytes = std::move(bytes)]() -> Result<void> {
    if (const int error = base::files::write_all(fd, bytes); error != 0) return fail(std::strerror(error));
    return {};
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// A dropped file is known only to the page: it is copied a slice at a time
// into a temporary file, then sent from there like a file on disk.
rt::Task<Result<net::FileBody>> spool_dropped(DroppedUpload dropped, std::string name) {
  auto cannot = [&](const std::string& why) {
    return fail(fmt::format("Couldn't read {}: {}", curly(name), why));
  };
  auto made = co_await rt::spawn_blocking(temporary_file);
  if (!made) co_return cannot(made.error().message());
  Descriptor spool(*made);
  const std::uint64_t size = dropped.file.size;
  for (std::uint64_t at = 0; at < size;) {
    auto slice =
        co_await dropped.owner.read_dropped_file(dropped.file.token, at, std::min(kDropSlice, size - at));
    if (!slice) co_return cannot(slice.error().message());
    if (slice->empty()) co_return cannot("the file changed while it was read");
    at += slice->size();
    auto wrote = co_await append_slice(spool.fd, std::move(*slice));
    if (!wrote) co_return cannot(wrote.error().message());
  }
  // More than the drop announced: the file changed since.
  auto beyond = co_await dropped.owner.read_dropped_file(dropped.file.token, size, 1);
  if (!beyond) co_return cannot(beyond.error().message());
  if (!beyond->empty()) co_return cannot("the file changed while it was read");
  auto file = net::FileBody::adopt(std::exchange(spool.fd, -1));
  if (!file) co_return cannot(file.error().message());
  co_return std::move(*file);
}

rt::Task<Result<Loaded>> load(std::string name, UploadData data, std::optional<std::uint64_t> limit) {
  if (auto* path = std::get_if<PathUpload>(&data)) {
    auto file = co_await open_path(path->path, limit, name);
    if (!file) co_return std::unexpected(file.error());
    co_return Loaded{std::move(*file), "application/octet-stream"};
  }
  if (auto* dropped = std::get_if<DroppedUpload>(&data)) {
    if (limit && dropped->file.size > *limit) co_return fail(too_large(name));
    const std::string type =
        dropped->file.content_type.empty() ? "application/octet-stream" : dropped->file.content_type;
    auto file = co_await spool_dropped(std::move(*dropped), name);
    if (!file) co_return std::unexpected(file.error());
    co_return Loaded{std::move(*file), type};
  }
  auto& image = std::get<ImageUpload>(data);
  auto encode = [rgba = std::move(image.rgba), w = image.width, h = image.height]() mutable {
    return encode_pasted_png(std::move(rgba), w, h);
  };
  auto png = co_await rt::spawn_blocking(std::move(encode));
  if (!png) co_return fail("Couldn't encode the pasted image");
  if (limit && png->size() > *limit) co_return fail(too_large(name));
  co_return Loaded{std::move(*png), "image/png"};
}

rt::Task<void> upload_batch(api::Api api, std::string channel_id, UploadList list,
                            Signal<std::vector<std::string>> uploading, state::AppState state) {
  if (list.empty()) co_return;
  // The server's limit first, so a file over it is never read or sent.
  std::optional<std::uint64_t> limit;
  if (auto info = co_await api.get_server_info()) limit = info->max_upload_bytes;
  for (auto& [name, data] : list) {
    uploading.update([&](auto& names) { names.push_back(name); });
    // Reading the file fails in words of ours; the server's failures are
    // said by their kind.
    Result<void> outcome;
    bool sending = false;
    auto loaded = co_await load(name, std::move(data), limit);
    if (!loaded) {
      outcome = std::unexpected(loaded.error());
    } else {
      sending = true;
      auto stored = co_await std::visit(
          [&](auto& body) {
            return api.upload_attachment(channel_id, name, loaded->content_type, std::move(body));
          },
          loaded->body);
      if (!stored) {
        outcome = std::unexpected(stored.error());
      } else {
        auto posted = co_await api.send_message_with_attachment(channel_id, "", std::move(*stored));
        if (!posted) outcome = std::unexpected(posted.error());
      }
    }
    uploading.update([&](auto& names) { std::erase(names, name); });
    if (!outcome) {
      log_chat.warn("upload of {} failed: {}", name, outcome.error().message());
      state->desktop.show_notice(sending
                                     ? api::failure_notice("Couldn't send " + curly(name), outcome.error())
                                     : outcome.error().message());
    }
  }
}

}  // namespace

void spawn_uploads(const state::AppState& state, Signal<std::vector<std::string>> uploading,
                   UploadList list) {
  const auto& channel = state->chat.active_channel.peek();
  if (!channel) return;
  auto api = open_api(state);
  if (!api) return;
  ui::spawn(upload_batch(std::move(*api), *channel, std::move(list), uploading, state));
}

UploadList dropped_uploads(const ui::Event& e) {
  UploadList list;
  for (const auto& f : e.files()) list.emplace_back(f.name, DroppedUpload{f, e.element()});
  return list;
}

std::optional<std::string> encode_pasted_png(std::string rgba, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width), 4u, &need) ||
      __builtin_mul_overflow(need, static_cast<std::uint64_t>(height), &need))
    return std::nullopt;
  if (need > rgba.size() || width > INT32_MAX / 4 || height > INT32_MAX) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4), nullptr, nullptr);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  // The fast deflate setting: a pasted screenshot goes out quickly.
  const bool ok =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "1", nullptr);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::string pasted_image_name() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fmt::format("pasted-image-{}.png", stamp);
}

std::vector<std::string> pasteable_files(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code e;
    if (!fs::is_regular_file(p, e)) continue;
    const fs::path real = fs::weakly_canonical(p, e);
    if (e || in_config_dir(real)) continue;
    out.push_back(p);
  }
  return out;
}

rt::Task<bool> paste_attachment(state::AppState state, PaneValues v) {
  auto files = co_await rt::timeout(kClipboardTimeout, desktop::clipboard::read_files());
  if (files) {
    auto usable = pasteable_files(*files);
    if (!usable.empty()) {
      v.pending_files.set(PendingFiles{std::move(usable)});
      co_return true;
    }
  }
  // Read with a time-out and decoded on the blocking pool.
  auto image = co_await desktop::clipboard::read_image();
  if (!image) co_return false;
  UploadList list;
  list.emplace_back(pasted_image_name(), ImageUpload{std::move(image->rgba), image->width, image->height});
  spawn_uploads(state, v.uploading, std::move(list));
  co_return true;
}

}  // namespace kestrune::components::chat
