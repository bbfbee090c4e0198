// The ALSA back-end itself, on its "null" device: a stream opens, its
// callback runs at about real time with 10 ms float buffers, and closing it
// stops the callback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "media/device.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::media {
namespace {

using namespace std::chrono_literals;

TEST(AlsaNullDeviceTest, OutputAndInputStreamsRunAndStop) {
  auto device = alsa_device("null");
  for (bool input : {false, true}) {
    auto config = input ? device->default_input_config() : device->default_output_config();
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_GT(config->channels, 0u);
    EXPECT_GT(config->rate, 0u);
    std::atomic<std::size_t> frames{0}, largest{0};
    std::atomic<int> errors{0};
    const unsigned channels = config->channels;
    auto on_error = [&](const StreamError&) { ++errors; };
    const auto count = [&](std::size_t samples) {
      frames += samples / channels;
      largest = std::max(largest.load(), samples / channels);
    };
    Result<std::unique_ptr<Stream>> stream =
        input ? device->open_input(
                    *config, [&](std::span<const float> b, const StreamTimes&) { count(b.size()); }, on_error)
              : device->open_output(
                    *config, [&](std::span<float> b, const StreamTimes&) { count(b.size()); }, on_error);
    ASSERT_TRUE(stream) << stream.error().message();
    std::this_thread::sleep_for(300ms);
    stream->reset();
    const std::size_t after = frames.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(frames.load(), after) << "callback after close";
    // Paced to real time: roughly 0.3 s of frames, never a flood.
    EXPECT_GT(after, config->rate / 10) << (input ? "input" : "output");
    EXPECT_LT(after, config->rate) << (input ? "input" : "output");
    EXPECT_EQ(errors.load(), 0);
    // One 10 ms period per callback: a longer one is delay the call pays on every buffer.
    EXPECT_LE(largest.load(), config->rate / 100) << (input ? "input" : "output");
  }
}

TEST(AlsaNullDeviceTest, QuitEndsTheStreamsThreadsBeforeTheirOwnersLetGo) {
  auto device = alsa_device("null");
  auto in_config = device->default_input_config();
  auto out_config = device->default_output_config();
  ASSERT_TRUE(in_config && out_config);
  std::atomic<int> calls{0};
  auto on_error = [](const StreamError&) {};
  auto input = device->open_input(
      *in_config, [&](std::span<const float>, const StreamTimes&) { ++calls; }, on_error);
  auto output = device->open_output(
      *out_config, [&](std::span<float>, const StreamTimes&) { ++calls; }, on_error);
  ASSERT_TRUE(input && output);
  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  const int after = calls.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), after) << "a callback after quit's stop";
  input->reset();
  output->reset();
}

TEST(AlsaNullDeviceTest, AnUnknownDeviceFailsToOpen) {
  auto device = alsa_device("kestrune_no_such_pcm");
  EXPECT_FALSE(device->default_output_config());
}

}  // namespace
}  // namespace kestrune::media
