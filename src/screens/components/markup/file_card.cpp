/*
 * Draws the attachment card and runs its download, with a DownloadState signal as the link between
 * the two. A click spawns download_task, which asks for a target path, sets Downloading, fetches
 * the file and ends in Saved or Failed. FileCard reads the signal on each render and derives its
 * text, class, progress bar and disabled flag from it. The name helpers feed the dialog: save_name
 * cleans the sender's name, save_extension reads its extension, and with_extension adds that to a
 * picked path that has none.
 */
#include "components/markup/file_card.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "api/download.hpp"
#include "base/bidi.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "desktop/file_chooser.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

namespace fs = std::filesystem;
using namespace ui::html;

namespace {

// Bytes between two progress updates when the server gives no total: 256 KiB.
constexpr std::uint64_t kUnknownStep = 262'144;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// UTF-8 text become where char is signed.
[[nodiscard]] std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the text after the last dot counts, so "a.tar.gz" is looked up as "gz" and gets the archive
// icon. A name with no dot, or one ending in a dot, leaves ext empty and falls through to "file".
[[nodiscard]] const char* kind_icon(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : ascii_lower(name.substr(dot + 1));
  struct Kind {
    const char* icon;
    std::initializer_list<std::string_view> exts;
  };
  // Static, so the table is built once and the arrays behind the initializer lists live as long as
  // it does.
  static const std::array<Kind, 5> kKinds{{
      {"file-archive", {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "zst"}},
      {"file-audio", {"mp3", "wav", "ogg", "flac", "m4a", "aac", "opus"}},
      {"file-video", {"mp4", "mkv", "webm", "mov", "avi"}},
      {"file-text", {"txt", "md", "pdf", "doc", "docx", "odt", "rtf", "csv", "log"}},
      {"file-code",
       {"rs", "js", "ts", "py", "c", "h", "cpp", "json", "toml", "yaml", "yml", "html", "css", "sh"}},
  }};
  if (!ext.empty())
    for (const auto& k : kKinds)
      if (std::ranges::find(k.exts, ext) != k.exts.end()) return k.icon;
  return "file";
}

// The last branch takes whatever is not named above it, today only Failed. A new alternative
// without a `text` member stops the build here, which is the reminder to give it a line of its
// own.
[[nodiscard]] std::string meta_text(const DownloadState& d, const std::optional<std::int64_t>& size) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, DownloadState::Idle>) {
          // A negative size is raised to 0 before the cast; otherwise -1 would turn into an
          // enormous unsigned number.
          return size ? size_text(static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0))) : "File";
        } else if constexpr (std::is_same_v<V, DownloadState::Downloading>) {
          // A total of 0 is treated like an unknown one, which also keeps the division below from
          // dividing by zero. 1536 of 3072 bytes reads "1.5 KB of 3.0 KB · 50%"; the percentage
          // rounds down, so 199 of 200 is still 99%.
          if (v.total && *v.total > 0)
            return fmt::format("{} of {} · {}%", size_text(v.done), size_text(*v.total),
                               v.done * 100 / *v.total);
          return size_text(v.done) + " downloaded…";
        } else if constexpr (std::is_same_v<V, DownloadState::Saved>) {
          return "Saved to ";  // the path follows in its own isolated span
        } else {
          return v.text;
        }
      },
      d.value);
}

[[nodiscard]] std::string display_path(const fs::path& p) {
  // Bytes that are not UTF-8 are shown as U+FFFD, bidirectional controls
  // written out: the path reads as the file system has it.
  return kestrune::base::bidi::show_controls(base::unicode::replace_invalid(p.string()));
}

// "{EXT} file" matching "*.{ext}", then "All files".
[[nodiscard]] std::vector<desktop::file_chooser::FileFilter> save_filters(std::string_view suggested) {
  // "photo.PNG" gives "PNG file" with "*.png", then "All files". Without an extension the list is
  // empty and the dialog gets no filter.
  const auto ext = save_extension(suggested);
  if (!ext) return {};
  return {{fmt::format("{} file", base::unicode::upper(*ext)), {"*." + *ext}}, {"All files", {"*"}}};
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<const char*, 3> kUnits{"KB", "MB", "GB"};
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in GB: 2048 GB reads "2048.0 GB". 1536 bytes
  // leave the loop at once as "1.5 KB".
  while (v >= 1024.0 && unit + 1 < kUnits.size()) {
    v /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

std::string save_name(std::string_view name) {
  return base::outside_name::file_name(base::outside_name::last_path_part(name), "download");
}

std::optional<std::string> save_extension(std::string_view suggested) {
  // A named local because `name` and `ext` are views into it and must not outlive the string.
  const std::string base = save_name(suggested);
  const std::string_view name = base;
  const std::size_t dot = name.rfind('.');
  // A trailing dot, as in "notes.", counts as no extension.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  // The search returns the length when it finds no white space. "report. final" therefore has no
  // extension, since what follows its dot is the end of a sentence rather than a file type.
  if (base::unicode::find_white_space(ext) != ext.size()) return std::nullopt;
  return ascii_lower(ext);
}

fs::path with_extension(fs::path picked, std::string_view suggested) {
  const auto ext = save_extension(suggested);
  if (!ext) return picked;
  const std::string file = picked.filename().string();
  // The search starts at the second character, so the leading dot of a hidden file is no
  // extension: ".notes" picked for "a.png" becomes ".notes.png", while "b.jpg" stays as the user
  // typed it.
  const bool has_own = file.size() > 1 && file.find('.', 1) != std::string::npos;
  if (has_own) return picked;
  // += appends to the last component; /= would start a new one.
  picked += "." + *ext;
  return picked;
}

rt::Task<std::optional<fs::path>> save_dialog(std::string suggested,
                                              desktop::file_chooser::Chooser fallback) {
  // No title and no start folder: the portal's own. Named locals: g++ 12
  // mishandles temporaries inside co_await.
  std::string name = save_name(suggested);
  // Built from the cleaned name, the same one that is proposed and handed to with_extension below,
  // so the filter and the added extension agree.
  std::vector<desktop::file_chooser::FileFilter> filters = save_filters(name);
  auto ask =
      desktop::file_chooser::portal_save_file(std::string(), name, std::move(filters), std::move(fallback));
  auto picked = co_await std::move(ask);
  if (!picked) co_return std::nullopt;
  co_return with_extension(std::move(*picked), name);
}

// Everything is taken by value because the coroutine goes on after the click handler that spawned
// it has returned.
rt::Task<void> download_task(std::string url, std::string name, ui::Signal<DownloadState> state,
                             std::optional<SaveDialogService> dialog) {
  // No co_await inside ?: (g++ 12 miscompiles it).
  std::optional<fs::path> picked;
  // Both the optional and the pointer inside it may be empty, and either case uses save_dialog. A
  // path from a provided dialog is used as it comes, without with_extension.
  if (dialog && dialog->ask)
    picked = co_await (*dialog->ask)(name);
  else
    picked = co_await save_dialog(name);
  // Cancelling leaves the state untouched, so a card that already said Saved or Failed keeps
  // saying it.
  if (!picked) co_return;
  state.set(DownloadState{DownloadState::Downloading{0, std::nullopt}});
  // Held through a pointer because the lambda is not mutable and could not assign to a captured
  // number; copies of the callback also share the one mark.
  auto last = std::make_shared<std::uint64_t>(0);
  // A named local: g++ 12 mishandles temporaries inside co_await.
  api::download::Progress progress = [state, last](std::uint64_t done, std::optional<std::uint64_t> total) {
    // Limits redraws to about one per percent. A total of 1'000'000 gives a step of 10'000 bytes;
    // a total of 50 would give 0, so the step is at least 1. The final byte count is reported even
    // when it falls short of a full step.
    const bool due = total ? (done == *total || done - *last >= std::max<std::uint64_t>(*total / 100, 1))
                           : done - *last >= kUnknownStep;
    if (!due) return;
    *last = done;
    state.set(DownloadState{DownloadState::Downloading{done, total}});
  };
  // A separate copy, since `picked` is read again for the Saved text.
  fs::path target = *picked;
  auto result = co_await api::download::media_to_file(url, target, api::download::kMaxServerFileBytes,
                                                      std::move(progress));
  if (result)
    state.set(DownloadState{DownloadState::Saved{display_path(*picked)}});
  else
    state.set(DownloadState{DownloadState::Failed{"Download failed: " + result.error().message()}});
}

ui::Element FileCard(const FileCardProps& p) {
  auto state = ui::use_signal([] { return DownloadState{}; });
  const auto dialog = ui::try_use_context<SaveDialogService>();
  // One snapshot serves the whole render, so class, title, icon and text agree with each other.
  const DownloadState d = state.get();
  const bool downloading = std::holds_alternative<DownloadState::Downloading>(d.value);
  const bool saved = std::holds_alternative<DownloadState::Saved>(d.value);
  const bool failed = std::holds_alternative<DownloadState::Failed>(d.value);
  ui::Element progress = ui::none();
  // The bar needs a known total above 0. 512 of 2048 bytes gives "width: 25.0%;".
  if (const auto* dl = std::get_if<DownloadState::Downloading>(&d.value); dl && dl->total && *dl->total > 0) {
    const double pct = static_cast<double>(dl->done) * 100.0 / static_cast<double>(*dl->total);
    progress = span({cls("file-card-progress")}, span({style(fmt::format("width: {:.1f}%;", pct))}));
  }
  // The sender picks the name: its bidirectional controls are shown, so
  // "invoice<U+202E>fdp.exe" cannot pass for a PDF, and it is isolated.
  const std::string shown = base::outside_name::shown(p.name);
  ui::Element saved_path = ui::none();
  if (const auto* s = std::get_if<DownloadState::Saved>(&d.value))
    saved_path = span({cls("file-card-path"), attr("dir", "auto")}, s->path);
  return button(
      {cls(failed  ? "file-card failed"
           : saved ? "file-card saved"
                   : "file-card"),
       title(downloading ? std::string("Downloading…") : "Download " + shown), disabled(downloading),
       on_click([state, url = p.url, name = p.name, dialog](ui::Event&) {
         // Checked again here because the disabled attribute only takes effect with the next
         // render. peek reads the current state without subscribing.
         if (std::holds_alternative<DownloadState::Downloading>(state.peek().value)) return;
         ui::spawn(download_task(url, name, state, dialog));
       })},
      span({cls("file-card-icon")}, common::line_icon(kind_icon(p.name), 22)),
      span({cls("file-card-text")}, span({cls("file-card-name"), attr("dir", "auto")}, shown),
           span({cls("file-card-meta")}, meta_text(d, p.size), std::move(saved_path)), std::move(progress)),
      span({cls("file-card-action")}, common::line_icon(saved ? "check" : "download", 18)));
}

}  // namespace kestrune::components::markup
