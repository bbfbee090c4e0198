/*
 * Keeps an open picker's signals current through two endless loops, one for sources with their
 * snapshots and one for applications. Each loop runs its listing through blocking_job, which turns
 * an exception into an empty result, then converts the images, writes its list only on a change
 * and sleeps. Listers are copied once as a task starts, so install_picker_listers affects later
 * tasks only.
 */
#include "components/screenshare/picker_tasks.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "components/screenshare/image_url.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "screenshare/capture_listing.hpp"

namespace kestrune::components::screenshare {

namespace {

using namespace std::chrono_literals;

constexpr auto kRelist = 2s;
// What a job that did not complete gives.
const std::vector<capture::CaptureSource> kNoSources;
const std::optional<std::string> kNoImage;
const std::vector<app_audio::AppAudioSource> kNoApps;

const base::log::Logger listing_log("screenshare");

std::mutex listers_mutex;
PickerListers installed_listers;

// The installed listers with the capture layer's in every empty place.
PickerListers current_listers() {
  // Copied under the lock and completed in the copy, so installed_listers keeps its empty members
  // and no lister runs with the mutex held.
  PickerListers l;
  {
    std::lock_guard lock(listers_mutex);
    l = installed_listers;
  }
  namespace platform = ::kestrune::screenshare::capture::platform;
  if (!l.list_sources) l.list_sources = [](SourceKind kind) { return platform::list_sources(kind); };
  if (!l.thumbnail) l.thumbnail = [](std::uint64_t id, SourceKind) { return platform::thumbnail(id); };
  if (!l.list_apps) l.list_apps = [] { return app_audio::list_sources(); };
  return l;
}

// A blocking job's value, or `fallback` when it did not complete.
template <class T, class F>
rt::Task<T> blocking_job(F job, const T& fallback, const char* what) {
  // `fallback` is a reference read after the job was awaited, so it must outlive the coroutine;
  // the callers pass constants of namespace scope.
  try {
    co_return co_await rt::spawn_blocking(std::move(job));
  } catch (const std::exception& e) {
    listing_log.warn("screenshare: {} failed: {}", what, e.what());
  }
  co_return fallback;
}

std::vector<capture::CaptureSource> checked_sources(std::vector<capture::CaptureSource> sources) {
  // Converted before relisted compares, because the stored records hold converted icons; a raw
  // icon could make an unchanged source look new.
  for (auto& source : sources) source.icon = image_data_url(std::move(source.icon));
  return sources;
}

// The new list, reusing the records of sources that did not change; none when nothing changed.
std::optional<std::vector<ListedSource>> relisted(const std::vector<ListedSource>& before,
                                                  std::vector<capture::CaptureSource> listed) {
  std::vector<ListedSource> next;
  next.reserve(listed.size());
  bool changed = listed.size() != before.size();
  for (auto& source : listed) {
    const auto same = std::ranges::find_if(before, [&](const ListedSource& old) { return *old == source; });
    next.push_back(same != before.end() ? *same
                                        : std::make_shared<const capture::CaptureSource>(std::move(source)));
    // Compares record pointers by position, so order counts: [A, B] listed as [B, A] reuses both
    // records yet is a change. The index stays in range because it is only evaluated while
    // `changed` is false, which implies equal sizes.
    changed = changed || next.back() != before[next.size() - 1];
  }
  if (!changed) return std::nullopt;
  return next;
}

}  // namespace

PickerListers install_picker_listers(PickerListers listers) {
  std::lock_guard lock(listers_mutex);
  return std::exchange(installed_listers, std::move(listers));
}

rt::Task<void> list_sources_task(PickerValues v, SourceKind kind) {
  const PickerListers listers = current_listers();
  for (;;) {
    auto job = [list = listers.list_sources, kind] { return list(kind); };
    auto listed = checked_sources(co_await blocking_job(std::move(job), kNoSources, "listing sources"));

    const auto& selected = v.selected_source.peek();
    // A selection that is still listed stays. Otherwise the first source takes over, so 7 with [3,
    // 9] listed becomes 3, and an empty list clears it.
    if (!selected || std::ranges::find(listed, *selected, &capture::CaptureSource::id) == listed.end()) {
      std::optional<std::uint64_t> first;
      if (!listed.empty()) first = listed.front().id;
      if (first != selected) v.selected_source.set(first);
    }
    // Gathered before `listed` is moved from below. An id with an empty entry counts as seen.
    std::vector<std::uint64_t> unseen;
    for (const auto& source : listed)
      if (!v.thumbnails.peek().contains(source.id)) unseen.push_back(source.id);
    // Written only when it changed, so an idle picker renders nothing; sources
    // listed as before keep their records, so their cards render nothing either.
    if (auto next = relisted(v.sources.peek(), std::move(listed))) v.sources.set(std::move(*next));

    for (const std::uint64_t id : unseen) {
      auto job = [snap = listers.thumbnail, id, kind] { return snap(id, kind); };
      auto url = image_data_url(co_await blocking_job(std::move(job), kNoImage, "a source snapshot"));
      // A failed snapshot is stored as an empty entry, so that id is not tried again on the next
      // round.
      std::optional<ThumbnailUrl> entry;
      if (url) entry = std::make_shared<const std::string>(std::move(*url));
      v.thumbnails.write()->insert_or_assign(id, std::move(entry));
    }
    // The pause starts after the last snapshot, so a round that took 0.5 s begins again after
    // about 2.5 s.
    co_await rt::sleep(kRelist);
  }
}

rt::Task<void> list_apps_task(PickerValues v) {
  const PickerListers listers = current_listers();
  for (;;) {
    auto job = [list = listers.list_apps] { return list(); };
    auto apps = co_await blocking_job(std::move(job), kNoApps, "listing applications");
    for (auto& app : apps) app.icon = image_data_url(std::move(app.icon));
    if (apps != v.app_sources.peek()) v.app_sources.set(std::move(apps));
    co_await rt::sleep(kRelist);
  }
}

}  // namespace kestrune::components::screenshare
