/*
 * Sends files and pasted images to the active channel as messages with attachments. Pasted files
 * are only put into pending_files, while a pasted image and any list given to spawn_uploads go to
 * upload_batch, which runs as a background task. That task handles its items one after another:
 * load turns each source into bytes and a content type, then the bytes are stored and a message is
 * posted with the result. The uploading signal holds an item's name while it is in progress, and
 * failures end up in the log and in the state's notice.
 */
#include "components/chat/uploads.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "api/client.hpp"
#include "base/config_dir.hpp"
#include "components/chat/chat_log.hpp"
#include "components/chat/requests.hpp"
#include "desktop/clipboard.hpp"
#include "models/server_info.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Applies to each of the two clipboard reads in paste_attachment separately, so a paste can wait
// about 10 s before any decoding starts.
constexpr auto kClipboardTimeout = 5s;
constexpr auto kDecodeTimeout = 10s;
// Pixels a pasted image may have: 512 MiB of RGBA.
constexpr std::uint64_t kMaxPastedBytes = 512ull << 20;

// The common form that load gives all three upload sources, so that upload_batch need not know
// where the bytes came from.
struct Loaded {
  std::string bytes;
  std::string content_type;
};

std::string curly(const std::string& name) { return "\u201c" + name + "\u201d"; }

// Reads a whole local file on the blocking pool, refusing one over `limit`.
rt::Task<Result<std::string>> read_path(std::string path, std::optional<std::uint64_t> limit, std::string name) {
  // The lambda owns copies of its inputs, so the work on the pool does not depend on the
  // coroutine's own variables.
  co_return co_await rt::spawn_blocking([path, limit, name]() -> Result<std::string> {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(fmt::format("Couldn't read {}: {}", curly(name), ec.message()));
    // A file of exactly the limit passes, and without a limit the check is skipped.
    if (limit && size > *limit) return fail(fmt::format("{} is larger than this server's upload limit.", curly(name)));
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("Couldn't read {}: {}", curly(name), std::strerror(errno)));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // If a file of 100 bytes shrinks to 60 before the read, gcount is 60 and the upload fails
    // here, instead of sending 40 zero bytes from the preallocated string.
    if (static_cast<std::uint64_t>(in.gcount()) != size)
      return fail(fmt::format("Couldn't read {}: the file changed while it was read", curly(name)));
    return bytes;
  });
}

// Handles one alternative of the variant after the other; the final std::get relies on ImageUpload
// being the only one left. The data is taken by value because the pixels are moved out of it.
rt::Task<Result<Loaded>> load(std::string name, UploadData data, std::optional<std::uint64_t> limit) {
  if (auto* path = std::get_if<PathUpload>(&data)) {
    auto bytes = co_await read_path(path->path, limit, name);
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return Loaded{std::move(*bytes), "application/octet-stream"};
  }
  if (auto* dropped = std::get_if<DroppedUpload>(&data)) {
    // The size reported with the drop is enough to refuse the file before its bytes are requested
    // from the element.
    if (limit && dropped->file.size > *limit)
      co_return fail(fmt::format("{} is larger than this server's upload limit.", curly(name)));
    auto bytes = co_await dropped->owner.read_dropped_file(dropped->file.token);
    if (!bytes) co_return fail(fmt::format("Couldn't read {}: {}", curly(name), bytes.error().message()));
    const std::string type = dropped->file.content_type.empty() ? "application/octet-stream" : dropped->file.content_type;
    co_return Loaded{std::move(*bytes), type};
  }
  auto& image = std::get<ImageUpload>(data);
  // The lambda is mutable so that the pixel buffer, moved in here, can be moved on into the
  // encoder without a copy.
  auto png = co_await rt::spawn_blocking([rgba = std::move(image.rgba), w = image.width, h = image.height]() mutable {
    return encode_pasted_png(std::move(rgba), w, h);
  });
  if (!png) co_return fail("Couldn't encode the pasted image");
  co_return Loaded{std::move(*png), "image/png"};
}

rt::Task<void> upload_batch(api::Api api, std::string channel_id, UploadList list,
                            Signal<std::vector<std::string>> uploading, state::AppState state) {
  if (list.empty()) co_return;
  // The server's limit first, so a file over it is never read or sent.
  std::optional<std::uint64_t> limit;
  // If the server cannot be asked, the limit stays empty and the uploads go ahead without a local
  // size check.
  if (auto info = co_await api.get_server_info()) limit = info->max_upload_bytes;
  for (auto& [name, data] : list) {
    uploading.update([&](auto& names) { names.push_back(name); });
    Result<void> outcome;
    // This moves the payload out of the list entry; only the name is used afterwards.
    auto loaded = co_await load(name, std::move(data), limit);
    if (!loaded) {
      outcome = std::unexpected(loaded.error());
    } else {
      auto stored = co_await api.upload_attachment(channel_id, name, loaded->content_type, std::move(loaded->bytes));
      if (!stored) {
        outcome = std::unexpected(stored.error());
      } else {
        auto posted = co_await api.send_message_with_attachment(channel_id, "", std::move(*stored));
        if (!posted) outcome = std::unexpected(posted.error());
      }
    }
    // Runs after success and failure alike, so a failed upload does not stay listed as in
    // progress.
    uploading.update([&](auto& names) { std::erase(names, name); });
    // A failure does not end the batch: the next item still runs, and if it fails too, its message
    // replaces this one in the notice.
    if (!outcome) {
      log_chat.warn("upload of {} failed: {}", name, outcome.error().message());
      state->notice.set(outcome.error().message());
    }
  }
}

// PNG bytes -> RGBA pixels, with the decoder's limit on their size.
std::optional<ImageUpload> decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Closing the loader completes the decode, so its result counts as much as that of the write. If
  // the write fails, the close is skipped here and made up for before the unref below.
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<ImageUpload> out;
  if (pixbuf) {
    // Both branches leave rgba holding a reference of its own, which the unref below gives back.
    // The loader keeps its reference to pixbuf.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const auto w = static_cast<std::size_t>(gdk_pixbuf_get_width(rgba));
    const auto h = static_cast<std::size_t>(gdk_pixbuf_get_height(rgba));
    // At four bytes a pixel the cap is 134,217,728 pixels: 16384 by 8192 just fits, one more row
    // does not.
    if (rgba && gdk_pixbuf_get_bits_per_sample(rgba) == 8 && w * h * 4 <= kMaxPastedBytes) {
      const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      ImageUpload image{std::string(w * h * 4, '\0'), w, h};
      // Rows in a pixbuf may end in padding, so stride can exceed w * 4; copying row by row packs
      // them tightly, as encode_pasted_png expects.
      for (std::size_t y = 0; y < h; ++y)
        std::memcpy(image.rgba.data() + y * w * 4, pixels + y * stride, w * 4);
      out = std::move(image);
    }
    if (rgba) g_object_unref(rgba);
  }
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return out;
}

}  // namespace

// Does nothing without an active channel or an API handle. The channel id is copied into the task,
// so switching channels during a batch does not redirect the remaining items.
void spawn_uploads(const state::AppState& state, Signal<std::vector<std::string>> uploading, UploadList list) {
  const auto& channel = state->active_channel.peek();
  if (!channel) return;
  auto api = open_api(state);
  if (!api) return;
  ui::spawn(upload_batch(std::move(*api), *channel, std::move(list), uploading, state));
}

// Reads no file contents: each entry keeps the file's token and the element that received the
// drop, through which load fetches the bytes later.
UploadList dropped_uploads(const ui::Event& e) {
  UploadList list;
  for (const auto& f : e.files()) list.emplace_back(f.name, DroppedUpload{f, e.element()});
  return list;
}

std::optional<std::string> encode_pasted_png(std::string rgba, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  std::uint64_t need = 0;
  // Both products are checked, since a wrapped value could look small enough to pass the buffer
  // test below.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(width), 4u, &need) ||
      __builtin_mul_overflow(need, static_cast<std::uint64_t>(height), &need))
    return std::nullopt;
  // The pixbuf call takes int arguments, the row length of width * 4 among them, so width may be
  // at most 536,870,911. A buffer longer than needed is accepted.
  if (need > rgba.size() || width > INT32_MAX / 4 || height > INT32_MAX) return std::nullopt;
  // The pixbuf borrows the pixels and gets no destroy function, so rgba has to stay alive and
  // unchanged until the unref.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE,
                                               8, static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(width * 4), nullptr, nullptr);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  // The fast deflate setting: a pasted screenshot goes out quickly.
  const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "1", nullptr);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  // Built with an explicit size because PNG data contains zero bytes.
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::string pasted_image_name() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp takes 15 characters and a terminator: eight for the date, a hyphen and six for the
  // local time.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fmt::format("pasted-image-{}.png", stamp);
}

std::vector<std::string> pasteable_files(const std::vector<std::string>& paths) {
  std::error_code ec;
  // Links are resolved on both sides, so a link elsewhere that leads into the config directory is
  // matched as well.
  const fs::path config = fs::weakly_canonical(base::config_dir(), ec);
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code e;
    // Drops directories, and paths that no longer exist.
    if (!fs::is_regular_file(p, e)) continue;
    const fs::path real = fs::weakly_canonical(p, e);
    if (e) continue;
    // Tokens, keys and the DM record live there: never sent from a paste.
    auto [end, _] = std::mismatch(config.begin(), config.end(), real.begin(), real.end());
    // Paths are compared by component: with a config directory of /a/cfg, /a/cfg/key is dropped
    // but /a/cfg2/key is kept.
    if (!config.empty() && end == config.end()) continue;
    out.push_back(p);
  }
  return out;
}

// Prefers files over an image and returns true once it has taken either; for an image that is
// before the upload has finished. False means that nothing usable was found, or that a read or the
// decode failed or ran out of time.
rt::Task<bool> paste_attachment(state::AppState state, PaneValues v) {
  auto files = co_await rt::timeout(kClipboardTimeout, desktop::clipboard::read_files());
  if (files) {
    auto usable = pasteable_files(*files);
    // When every copied path was filtered out, the paste goes on to look for an image.
    if (!usable.empty()) {
      v.pending_files.set(PendingFiles{std::move(usable)});
      co_return true;
    }
  }
  auto png = co_await rt::timeout(kClipboardTimeout, desktop::clipboard::read_image_png());
  if (!png || !*png) co_return false;
  auto image = co_await rt::timeout(kDecodeTimeout, rt::spawn_blocking([bytes = std::move(**png)] { return decode_png(bytes); }));
  if (!image || !*image) co_return false;
  UploadList list;
  list.emplace_back(pasted_image_name(), std::move(**image));
  spawn_uploads(state, v.uploading, std::move(list));
  co_return true;
}

}  // namespace kestrune::components::chat
