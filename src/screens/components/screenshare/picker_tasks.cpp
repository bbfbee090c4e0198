/*
 * Keeps the picker's lists current with two endless loops that list, compare with the values held,
 * write only differences and sleep. Every icon and snapshot passes through image_data_url before
 * it reaches a shared value. The coroutines take their parameters by value, so these stay alive
 * across each suspension.
 */
#include "components/screenshare/picker_tasks.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "components/screenshare/image_url.hpp"
#include "engine_control/share_sources.hpp"
#include "rt/clock.hpp"

namespace kestrune::components::screenshare {

namespace {

using namespace std::chrono_literals;

constexpr auto kRelist = 2s;

// An icon that fails the check is dropped, but its source stays in the list.
std::vector<CaptureSource> checked_sources(std::vector<CaptureSource> sources) {
  for (auto& source : sources) source.icon = image_data_url(std::move(source.icon));
  return sources;
}

// The new list, reusing the records of sources that did not change; none when nothing changed.
std::optional<std::vector<ListedSource>> relisted(const std::vector<ListedSource>& before,
                                                  std::vector<CaptureSource> listed) {
  std::vector<ListedSource> next;
  next.reserve(listed.size());
  bool changed = listed.size() != before.size();
  for (auto& source : listed) {
    const auto same = std::ranges::find_if(before, [&](const ListedSource& old) { return *old == source; });
    // An equal source keeps its old pointer, so the comparison below can work on pointers and also
    // notices a changed order.
    next.push_back(same != before.end() ? *same : std::make_shared<const CaptureSource>(std::move(source)));
    // If the sizes differ, `changed` is already true and `before` is not indexed, which keeps the
    // index in range.
    changed = changed || next.back() != before[next.size() - 1];
  }
  if (!changed) return std::nullopt;
  return next;
}

}  // namespace

rt::Task<void> list_sources_task(PickerValues v, engine_control::CaptureListers listers, SourceKind kind) {
  for (;;) {
    auto listed = checked_sources(co_await engine_control::list_capture_sources(listers, kind));

    const auto& selected = v.selected_source.peek();
    // Falls back to the first listed source when nothing is selected or the selected one has gone,
    // and to none when the list is empty.
    if (!selected || std::ranges::find(listed, *selected, &CaptureSource::id) == listed.end()) {
      std::optional<std::uint64_t> first;
      if (!listed.empty()) first = listed.front().id;
      if (first != selected) v.selected_source.set(first);
    }
    // Collected before relisted takes `listed` by move; afterwards the ids could no longer be read
    // from it.
    std::vector<std::uint64_t> unseen;
    for (const auto& source : listed)
      if (!v.thumbnails.peek().contains(source.id)) unseen.push_back(source.id);
    // Written only when it changed, so an idle picker renders nothing; sources
    // listed as before keep their records, so their cards render nothing either.
    if (auto next = relisted(v.sources.peek(), std::move(listed))) v.sources.set(std::move(*next));

    // The list is published first, so cards show at once and fill in one by one. The next listing
    // waits for all these snapshots and then the pause.
    for (const std::uint64_t id : unseen) {
      auto url = image_data_url(co_await engine_control::capture_snapshot(listers, id, kind));
      std::optional<ThumbnailUrl> entry;
      if (url) entry = std::make_shared<const std::string>(std::move(*url));
      // A failed snapshot is stored as an empty entry, so the id counts as seen and is not tried
      // again on the next round.
      v.thumbnails.write()->insert_or_assign(id, std::move(entry));
    }
    co_await rt::sleep(kRelist);
  }
}

rt::Task<void> list_apps_task(PickerValues v, engine_control::CaptureListers listers) {
  for (;;) {
    auto apps = co_await engine_control::list_sound_apps(listers);
    for (auto& app : apps) app.icon = image_data_url(std::move(app.icon));
    if (apps != v.app_sources.peek()) v.app_sources.set(std::move(apps));
    co_await rt::sleep(kRelist);
  }
}

}  // namespace kestrune::components::screenshare
