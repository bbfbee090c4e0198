// Message markup: parse_line (with the emoji runs) over 10,000 typical
// messages, and the emoji picker's first render on the headless DOM (C++ time
// and DOM edits), with the default tab and with a search listing most emoji.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat_content/emoji_data.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/markup/rich_text.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"

namespace markup = kestrune::components::markup;
namespace ui = kestrune::ui;

namespace {

constexpr int kMessages = 10'000;

// A mix of what chat lines hold: plain words, mentions, custom emoji, code,
// emphasis, links and Unicode emoji.
std::vector<std::string> typical_messages() {
  const std::string me(36, 'a');
  const std::string emoji_id = "0123abcd-0000-0000-0000-00000000cafe";
  const std::vector<std::string> shapes = {
      "hey, is anyone around for the meeting later today?",
      "<@" + me + "> can you check the `build.log` again? it failed on **release**",
      "lol \U0001F602\U0001F602 that was *so* good",
      "see https://example.org/docs/page?id=42 for the details.",
      "<:party:" + emoji_id + "> congrats everyone!!! \U0001F389",
      "@everyone the server restarts in 5 minutes",
      "ok \U0001F44D\U0001F3FD sounds good, thanks",
      "a longer message that goes on for a while, describing a problem with the voice settings and the "
      "microphone gain that nobody could reproduce yesterday",
  };
  std::vector<std::string> out;
  out.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) out.push_back(shapes[static_cast<std::size_t>(i) % shapes.size()]);
  return out;
}

void ParseLine(benchmark::State& state) {
  const auto messages = typical_messages();
  const std::map<std::string, std::string> members{{std::string(36, 'a'), "Ann"}};
  const std::unordered_map<std::string, std::string> emoji_names{
      {"0123abcd-0000-0000-0000-00000000cafe", "party"}};
  const markup::EmojiCtx emoji{"srv", emoji_names};
  const std::string me(36, 'a');  // the context keeps a view of it
  const markup::MarkupCtx ctx{members, me, emoji, false};
  (void)kestrune::chat_content::emoji_data::table();  // the table loads once per process
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.size();
  for (auto _ : state) {
    std::size_t spans = 0;
    for (const auto& m : messages) spans += markup::split_all_emoji(markup::parse_line(m, &ctx)).size();
    benchmark::DoNotOptimize(spans);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

struct Host {
  kestrune::state::AppState state;
  bool operator==(const Host&) const = default;
};

ui::Element PickerHost(const Host& h) {
  auto onselect = ui::use_callback([](std::string) {});
  auto onclose = ui::use_callback([] {});
  return ui::component(markup::EmojiPicker, markup::EmojiPickerProps{h.state, 10, 10, onselect, onclose, true,
                                                                     false, std::nullopt});
}

// arg 0: the picker as it opens (tabs and the first category); arg 1: then a
// search for "e", which lists most of the table.
void PickerFirstRender(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  (void)kestrune::chat_content::emoji_data::CATEGORIES.size();
  for (auto _ : state) {
    state.PauseTiming();  // only the render is timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    auto s = kestrune::state::AppState::create(false);
    const auto attached_engines = kestrune::testing::own_engines(s);
    if (state.range(0) == 1) dom->mount(ui::component(PickerHost, Host{s}));
    dom->reset_edit_count();
    state.ResumeTiming();
    if (state.range(0) == 0)
      dom->mount(ui::component(PickerHost, Host{s}));
    else
      dom->input(dom->get(ui::by_tag("input")), "e");
    state.PauseTiming();
    auto& d = *dom;
    state.counters["edits"] = static_cast<double>(d.edit_count());
    state.counters["buttons"] = static_cast<double>(d.find_all(ui::by_class("emoji-btn")).size());
    dom.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(ParseLine)->Unit(benchmark::kMillisecond);
BENCHMARK(PickerFirstRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
