#pragma once
// The neural noise suppressor of the capture chain. A model comes from a
// gzip-compressed tar archive ("enc.onnx", "erb_dec.onnx", "df_dec.onnx",
// "config.ini", "version.txt") and runs on an inference engine. Models are
// built on a detached loader thread and swapped in without the capture thread
// ever waiting; a replaced model is freed on a thread of its own; while a
// model loads, or after its load failed, the classic suppressor serves.
//
// No inference engine and no model archive are built into this program: a
// load ends in the failure path unless a test hands the filter a source with
// an engine.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "models/prefs_audio.hpp"
#include "rt/channel.hpp"

namespace kestrune::media {

using models::DfnModel;

[[nodiscard]] std::string_view model_name(DfnModel kind);  // "LowLatency" / "Standard"

// The files of a model archive by name.
using ModelFiles = std::map<std::string, std::vector<std::uint8_t>>;

// Reads the five files out of a .tar.gz; a damaged archive or a missing file is an error.
[[nodiscard]] Result<ModelFiles> read_model_archive(std::span<const std::uint8_t> archive);

class Model {
 public:
  virtual ~Model() = default;
  [[nodiscard]] virtual unsigned sample_rate() const = 0;
  [[nodiscard]] virtual std::size_t hop_size() const = 0;
  virtual void set_atten_limit(float db) = 0;
  [[nodiscard]] virtual Result<void> process(std::span<const float> in, std::span<float> out) = 0;
};

class InferenceEngine {
 public:
  virtual ~InferenceEngine() = default;
  // One channel, default runtime parameters.
  [[nodiscard]] virtual Result<std::unique_ptr<Model>> create(const ModelFiles& files) = 0;
};

// Where archives and the engine come from; empty members (the default) mean none.
using ArchiveSource = std::function<std::optional<std::vector<std::uint8_t>>(DfnModel)>;
struct ModelSource {
  ArchiveSource archives;
  std::shared_ptr<InferenceEngine> engine;
};

// The loader thread's work: archive, engine, format check.
[[nodiscard]] Result<std::unique_ptr<Model>> build(DfnModel kind, const ModelSource& source);

class DeepFilter {
 public:
  // Loads its models from `source`.
  explicit DeepFilter(ModelSource source = {}) : source_(std::move(source)) {}
  ~DeepFilter();
  DeepFilter(const DeepFilter&) = delete;
  DeepFilter& operator=(const DeepFilter&) = delete;

  // Whether a model of `wanted` is ready for this chunk; starts or abandons loads.
  bool sync(DfnModel wanted);
  void set_limit(float db);
  [[nodiscard]] Result<void> process(std::span<const float> in, std::span<float> out);

  [[nodiscard]] std::optional<DfnModel> loaded() const { return kind_; }
  [[nodiscard]] std::optional<DfnModel> loading() const { return loader_kind_; }
  [[nodiscard]] std::optional<DfnModel> failed() const { return failed_; }

 private:
  using LoadResult = Result<std::unique_ptr<Model>>;
  void start_loader(DfnModel kind);

  ModelSource source_;
  std::unique_ptr<Model> model_;
  std::optional<DfnModel> kind_;
  std::optional<rt::OneshotReceiver<LoadResult>> loader_;
  std::optional<DfnModel> loader_kind_;
  std::optional<DfnModel> failed_;
  float applied_limit_ = std::numeric_limits<float>::quiet_NaN();
};

}  // namespace kestrune::media
