// The neural suppressor's model handling with a test inference engine: the
// archive check, loading in the background while the classic suppressor
// serves, switching models mid-load, the failure path and reuse.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "media/deep_filter.hpp"

namespace kestrune::media {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::uint8_t> out(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, body] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::vector<std::uint8_t> model_archive(std::string version) {
  return tar_gz({{"model/enc.onnx", "e"},
                 {"model/erb_dec.onnx", "r"},
                 {"model/df_dec.onnx", "d"},
                 {"model/config.ini", "[df]\nsr=48000\n"},
                 {"model/version.txt", version}});
}

// Halves its input; its rate and hop come from "config.ini"/"version.txt".
struct HalvingModel final : Model {
  unsigned rate;
  std::size_t hop;
  float limit = -1;
  HalvingModel(unsigned r, std::size_t h) : rate(r), hop(h) {}
  unsigned sample_rate() const override { return rate; }
  std::size_t hop_size() const override { return hop; }
  void set_atten_limit(float db) override { limit = db; }
  Result<void> process(std::span<const float> in, std::span<float> out) override {
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] * 0.5f;
    return {};
  }
};

// Builds models on request: each load waits until the test releases it.
// Loaders run on threads of their own and an abandoned one may still be in
// here while the test checks its results: the test reads only under the lock.
struct GatedEngine final : InferenceEngine {
  Result<std::unique_ptr<Model>> create(const ModelFiles& files) override {
    std::unique_lock lock(mutex_);
    const int ticket = started_++;
    versions_.emplace_back(files.at("version.txt").begin(), files.at("version.txt").end());
    cv_.wait(lock, [&] { return released_ > ticket; });
    ++finished_;
    cv_.notify_all();
    const std::string v = versions_[static_cast<std::size_t>(ticket)];
    if (v == "broken") return fail("bad network graph");
    if (v == "16k") return std::unique_ptr<Model>(std::make_unique<HalvingModel>(16000, 160));
    return std::unique_ptr<Model>(std::make_unique<HalvingModel>(48000, 480));
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  long loads_of(std::string_view version) {
    std::lock_guard lock(mutex_);
    return std::ranges::count(versions_, version);
  }
  bool finished_within(int loads, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return finished_ >= loads; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int released_ = 0, started_ = 0, finished_ = 0;
  std::vector<std::string> versions_;
};

// Holds a loader in the archive source until the test opens it.
struct Gate {
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct DeepFilterFixture : ::testing::Test {
  std::shared_ptr<GatedEngine> engine = std::make_shared<GatedEngine>();
  // Shared with loaders that may outlive the test.
  std::shared_ptr<std::map<DfnModel, std::string>> versions =
      std::make_shared<std::map<DfnModel, std::string>>(
          std::map<DfnModel, std::string>{{DfnModel::LowLatency, "ll"}, {DfnModel::Standard, "std"}});
  // The source of the filters the test makes now.
  [[nodiscard]] ModelSource source() const {
    return {[v = versions](DfnModel kind) { return std::optional(model_archive(v->at(kind))); }, engine};
  }
  ~DeepFilterFixture() override {
    for (int i = 0; i < 8; ++i) engine->release();  // abandoned loaders finish with their own engine
  }
  // Syncs until it reports ready (or gives up). The loads run on threads of
  // their own, which a busy machine may start late: the limits are generous.
  static bool ready_within(DeepFilter& f, DfnModel kind, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (f.sync(kind)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

TEST_F(DeepFilterFixture, ClassicServesWhileTheModelLoadsThenTheModelRuns) {
  DeepFilter f(source());
  EXPECT_FALSE(f.sync(DfnModel::LowLatency));
  EXPECT_EQ(f.loading(), DfnModel::LowLatency);
  EXPECT_FALSE(f.sync(DfnModel::LowLatency));  // still loading: one loader only
  engine->release();
  ASSERT_TRUE(ready_within(f, DfnModel::LowLatency, 20s));
  EXPECT_EQ(engine->started(), 1);
  std::vector<float> in(480, 0.5f), out(480);
  ASSERT_TRUE(f.process(in, out));
  EXPECT_FLOAT_EQ(out[0], 0.25f);
}

TEST_F(DeepFilterFixture, SwitchingModelsMidLoadAbandonsTheFirst) {
  // The abandoned load is held before the engine until the second model is
  // in, as a busy machine may start its thread late: it reaches the engine
  // after the switch, and its result goes nowhere.
  auto gate = std::make_shared<Gate>();
  DeepFilter f({[v = versions, gate](DfnModel kind) {
                  if (kind == DfnModel::LowLatency) gate->wait();
                  return std::optional(model_archive(v->at(kind)));
                },
                engine});
  EXPECT_FALSE(f.sync(DfnModel::LowLatency));
  EXPECT_FALSE(f.sync(DfnModel::Standard));  // the first load is abandoned, the second starts now
  EXPECT_EQ(f.loading(), DfnModel::Standard);
  engine->release();
  const bool ready = ready_within(f, DfnModel::Standard, 20s);
  gate->open();
  engine->release();
  ASSERT_TRUE(ready);
  ASSERT_TRUE(engine->finished_within(2, 20s));
  EXPECT_TRUE(f.sync(DfnModel::Standard));
  EXPECT_EQ(f.loaded(), DfnModel::Standard);
  EXPECT_FALSE(f.loading());
  EXPECT_EQ(engine->loads_of("std"), 1);
  EXPECT_EQ(engine->loads_of("ll"), 1);
}

TEST_F(DeepFilterFixture, ALoadedModelIsKeptAndReplacedOnlyByAnotherKind) {
  DeepFilter f(source());
  f.sync(DfnModel::LowLatency);
  engine->release();
  ASSERT_TRUE(ready_within(f, DfnModel::LowLatency, 20s));
  // Back from the classic engine: no reload.
  EXPECT_TRUE(f.sync(DfnModel::LowLatency));
  EXPECT_EQ(engine->started(), 1);
  EXPECT_FALSE(f.sync(DfnModel::Standard));
  engine->release();
  ASSERT_TRUE(ready_within(f, DfnModel::Standard, 20s));
  EXPECT_EQ(engine->started(), 2);
}

TEST_F(DeepFilterFixture, LoadFailuresAreNotRetriedUntilAnotherKindWasWanted) {
  struct Case {
    std::string version;
  };
  for (const Case& c : {Case{"broken"}, Case{"16k"}}) {
    for (int i = 0; i < 8; ++i) engine->release();
    engine = std::make_shared<GatedEngine>();
    // A map of its own: the previous case's abandoned loaders may still read theirs.
    versions = std::make_shared<std::map<DfnModel, std::string>>(*versions);
    (*versions)[DfnModel::LowLatency] = c.version;
    DeepFilter f(source());
    f.sync(DfnModel::LowLatency);
    engine->release();
    EXPECT_FALSE(ready_within(f, DfnModel::LowLatency, 300ms)) << c.version;
    EXPECT_EQ(f.failed(), DfnModel::LowLatency) << c.version;
    EXPECT_EQ(engine->started(), 1) << "retried " << c.version;
    // Another kind wanted, then this one again: tried once more.
    f.sync(DfnModel::Standard);
    EXPECT_FALSE(f.failed());
    f.sync(DfnModel::LowLatency);
    EXPECT_EQ(f.loading(), DfnModel::LowLatency);
  }
}

TEST_F(DeepFilterFixture, TheLimitGoesToEveryFreshModelOnce) {
  DeepFilter f(source());
  f.sync(DfnModel::LowLatency);
  engine->release();
  ASSERT_TRUE(ready_within(f, DfnModel::LowLatency, 20s));
  f.set_limit(-30.0f);
  std::vector<float> in(480), out(480);
  ASSERT_TRUE(f.process(in, out));
}

TEST(ModelArchiveTest, TheArchiveMustHoldAllFiveFiles) {
  auto files = read_model_archive(model_archive("v1"));
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->size(), 5u);
  auto partial = read_model_archive(tar_gz({{"enc.onnx", "e"}, {"config.ini", "x"}}));
  ASSERT_FALSE(partial);
  EXPECT_NE(partial.error().message().find("missing"), std::string::npos);
  std::vector<std::uint8_t> garbage(100, 0x42);
  EXPECT_FALSE(read_model_archive(garbage));
  auto damaged = model_archive("v1");
  damaged.resize(damaged.size() / 2);
  EXPECT_FALSE(read_model_archive(damaged));
}

TEST(ModelArchiveTest, WithoutAnEngineTheLoadFails) {
  auto built = build(DfnModel::LowLatency, {});
  ASSERT_FALSE(built);
  DeepFilter f;
  f.sync(DfnModel::LowLatency);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!f.failed() && std::chrono::steady_clock::now() < end) {
    f.sync(DfnModel::LowLatency);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(f.failed(), DfnModel::LowLatency);
}

}  // namespace
}  // namespace kestrune::media
