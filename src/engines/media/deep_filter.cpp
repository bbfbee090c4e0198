#include "media/deep_filter.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cmath>

#include "media/log.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::media {

namespace {

constexpr const char* kModelFiles[] = {"enc.onnx", "erb_dec.onnx", "df_dec.onnx", "config.ini",
                                       "version.txt"};

// The last path component: archives may hold the files inside a folder.
std::string base_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string_view model_name(DfnModel kind) { return kind == DfnModel::Standard ? "Standard" : "LowLatency"; }

Result<ModelFiles> read_model_archive(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(std::string("model archive: ") + archive_error_string(a.get()));
  ModelFiles files;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      const char* why = archive_error_string(a.get());
      return fail(std::string("model archive: ") + (why ? why : "unreadable"));
    }
    const std::string name = base_name(archive_entry_pathname(entry));
    bool wanted = false;
    for (const char* f : kModelFiles) wanted = wanted || name == f;
    if (!wanted || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    for (;;) {
      const auto n = archive_read_data(a.get(), chunk, sizeof chunk);
      if (n < 0) return fail(std::string("model archive: ") + archive_error_string(a.get()));
      if (n == 0) break;
      data.insert(data.end(), chunk, chunk + n);
    }
    files[name] = std::move(data);
  }
  for (const char* f : kModelFiles)
    if (!files.contains(f)) return fail(std::string("model archive: missing ") + f);
  return files;
}

Result<std::unique_ptr<Model>> build(DfnModel kind, const ModelSource& source) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::vector<std::uint8_t>> archive;
  if (source.archives) archive = source.archives(kind);
  if (!archive) return fail(fmt::format("no {} model archive is built into this program", model_name(kind)));
  const auto files = KESTRUNE_TRY(read_model_archive(*archive));
  if (!source.engine) return fail("no neural inference engine is built into this program");
  auto model = source.engine->create(files);
  if (!model) return std::unexpected(model.error().prefixed("model creation failed: "));
  if ((*model)->sample_rate() != 48000 || (*model)->hop_size() != 480)
    return fail(
        fmt::format("unexpected model format: {}Hz, hop {}", (*model)->sample_rate(), (*model)->hop_size()));
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  audio_logger.info("deepfilter: loaded {} model in {:.3f}s", model_name(kind), elapsed);
  return model;
}

DeepFilter::~DeepFilter() = default;

void DeepFilter::start_loader(DfnModel kind) {
  auto [tx, rx] = rt::oneshot<LoadResult>();
  // Bounded work that cannot be cut short: quit waits for it. The loader
  // keeps its own copy of the source, as it may outlive this filter.
  if (!rt::spawn_owned("deepfilter-load", [kind, tx = std::move(tx), source = source_]() mutable {
        tx.send(build(kind, source));
      }))
    return;  // no thread: the next chunk tries again
  loader_.emplace(std::move(rx));
  loader_kind_ = kind;
}

bool DeepFilter::sync(DfnModel wanted) {
  if (failed_ && *failed_ != wanted) failed_.reset();
  if (model_ && kind_ == wanted) return true;
  if (loader_ && loader_kind_ != wanted) {
    loader_.reset();  // its result is discarded when it arrives
    loader_kind_.reset();
  } else if (loader_) {
    // Ended is asked before the value is taken: asked after, a result sent in
    // between would be taken for a loader that ended without one and dropped.
    const bool ended = loader_->is_terminated();
    auto result = loader_->try_recv();
    if (!result) {
      if (ended) {  // ended without a result
        loader_.reset();
        loader_kind_.reset();
      }
      return false;
    }
    loader_.reset();
    loader_kind_.reset();
    if (!*result) {
      audio_logger.warn(
          "deepfilter: the {} model could not be loaded, using the classic suppressor instead: {}",
          model_name(wanted), result->error().message());
      failed_ = wanted;
      return false;
    }
    if (model_) {
      // Freeing a model takes time: never on the capture thread.
      // Without a thread it goes here after all.
      (void)rt::spawn_owned("deepfilter-free", [old = std::move(model_)]() mutable { old.reset(); });
    }
    model_ = std::move(**result);
    kind_ = wanted;
    applied_limit_ = std::numeric_limits<float>::quiet_NaN();
    return true;
  }
  if (failed_ != wanted) start_loader(wanted);
  return false;
}

void DeepFilter::set_limit(float db) {
  if (!model_) return;
  if (db == applied_limit_) return;  // NaN never compares equal: a fresh model always takes it
  applied_limit_ = db;
  model_->set_atten_limit(std::fabs(db));
}

Result<void> DeepFilter::process(std::span<const float> in, std::span<float> out) {
  if (!model_) return fail("no model loaded");
  return model_->process(in, out);
}

}  // namespace kestrune::media
