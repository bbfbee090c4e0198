// The record writer: 2,000 messages written compact, pretty and as an
// nlohmann value, and the default preferences record as "prefs.json" text.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "json/write.hpp"
#include "models/message.hpp"
#include "models/prefs.hpp"

namespace {

using kestrune::models::Message;

// Every field depends only on the index, so each benchmark that calls this writes the same data
// and their times can be compared.
std::vector<Message> messages() {
  std::vector<Message> list(2000);
  for (int i = 0; i < 2000; ++i) {
    Message& m = list[static_cast<std::size_t>(i)];
    m.id = fmt::format("{:08d}-1111-4222-8333-444455556666", i);
    m.channel_id = "c0ffee00-1111-4222-8333-444455556666";
    // The remainder gives 97 authors in rotation: messages 0 and 97 share both author id and name.
    m.author_id = fmt::format("a{:07d}-1111-4222-8333-444455556666", i % 97);
    m.author_name = fmt::format("member {} \xc3\xa9", i % 97);
    // The text is 134 to 213 bytes long; the newline and quotes must be escaped in JSON, and the
    // emoji is multi-byte UTF-8.
    m.content = std::string(120 + i % 80, 'x') + "\n\"quoted\" \xf0\x9f\x91\x8d";
    // Days stay within 1 to 28, so every date is valid, but the list is not in time order: message
    // 27 falls on March 28, message 28 on March 1.
    m.created_at = fmt::format("2024-03-{:02d} 12:{:02d}:{:02d}", 1 + i % 28, i % 60, i % 60);
    if (i % 3 == 0) m.attachment_size = 1000 * i;
    m.reactions.push_back({"\xf0\x9f\x91\x8d", {"u1", "u2", "u3"}});
    if (i % 7 == 0)
      m.link_preview = kestrune::models::LinkPreview{
          "https://example.org/a", "Title", "Something", {}, "Example", "article"};
  }
  return list;
}

void MessageList_WriteCompact(benchmark::State& state) {
  const auto list = messages();
  std::size_t bytes = 0;
  // The list is built before the loop and so is not timed; freeing each result at the end of a
  // pass is.
  for (auto _ : state) {
    std::string text = kestrune::json::to_string(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size from the last pass stands for all of them, since the list never changes; the rate
  // counts JSON written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(MessageList_WriteCompact)->Unit(benchmark::kMillisecond);

void MessageList_WritePretty(benchmark::State& state) {
  const auto list = messages();
  for (auto _ : state) {
    std::string text = kestrune::json::to_pretty_string(list);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(MessageList_WritePretty)->Unit(benchmark::kMillisecond);

void MessageList_ToValue(benchmark::State& state) {
  const auto list = messages();
  for (auto _ : state) {
    auto value = kestrune::json::to_value(list);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(MessageList_ToValue)->Unit(benchmark::kMillisecond);

void DefaultPrefs_WriteText(benchmark::State& state) {
  const kestrune::models::Prefs prefs;
  for (auto _ : state) {
    std::string text = kestrune::models::prefs_to_text(prefs);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(DefaultPrefs_WriteText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
