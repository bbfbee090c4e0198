// The index and journal of the member and role lists, and the memos that
// follow the member list through its journal.

#include "state/member_index.hpp"

#include <algorithm>
#include <set>

namespace kestrune::state {

namespace walks {

namespace {
std::uint64_t walked = 0;  // the UI thread's alone
}  // namespace

void count(std::size_t rows) { walked += rows; }
std::uint64_t rows() { return walked; }

}  // namespace walks

// ---- the index ----

std::size_t IdIndex::first(std::string_view id) const {
  const auto at = first_.find(id);
  return at == first_.end() ? kNone : at->second;
}

void IdIndex::appended(const std::string& id) {
  const auto [at, fresh] = first_.try_emplace(id, slots_.size());
  if (!fresh) {
    // Not an id of its own after all: the chain of its id ends with it.
    std::size_t last = at->second;
    while (slots_[last].next_same != kNone) last = slots_[last].next_same;
    slots_[last].next_same = slots_.size();
  }
  slots_.push_back(Slot{&at->first, kNone});
}

void IdIndex::start(std::size_t size) {
  first_.clear();
  first_.reserve(size);
  slots_.assign(size, Slot{});
}

void IdIndex::place(const std::string& id, std::size_t at) {
  auto [entry, fresh] = first_.try_emplace(id, at);
  if (!fresh) {
    slots_[at].next_same = entry->second;
    entry->second = at;
  }
  slots_[at].id = &entry->first;
}

// ---- the journal ----

RowJournal::Since RowJournal::since(std::uint64_t seen) const {
  if (seen < from_ || seen > revision_) return {};
  return {false, std::span(rows_).subspan(static_cast<std::size_t>(seen - from_))};
}

void RowJournal::changed(std::size_t row, std::size_t list_size) {
  ++revision_;
  if (rows_.size() >= std::max<std::size_t>(list_size, 64)) {
    rows_.clear();
    from_ = revision_;
    return;
  }
  rows_.push_back(row);
}

void RowJournal::everything() {
  ++revision_;
  rows_.clear();
  from_ = revision_;
}

// ---- the member names ----

namespace {

// Whether the rows at `changed` (every row when none) still hold the ids
// `names` was made from in their places, and the same name at the first
// place of each id.
bool names_hold(const MemberNames& names, const std::vector<models::OnlineUser>& rows,
                std::optional<std::span<const std::size_t>> changed) {
  if (names.slots.size() != rows.size()) return false;
  auto holds = [&](std::size_t i) {
    const auto& slot = names.slots[i];
    return rows[i].id == slot.entry->first && (!slot.first || rows[i].username == slot.entry->second);
  };
  if (changed) return std::ranges::all_of(*changed, holds);
  walks::count(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!holds(i)) return false;
  return true;
}

}  // namespace

std::shared_ptr<const MemberNames> MemberNames::of(const std::vector<models::OnlineUser>& rows,
                                                   std::shared_ptr<const MemberNames> previous,
                                                   std::optional<std::span<const std::size_t>> changed) {
  if (previous && names_hold(*previous, rows, changed)) return previous;
  walks::count(rows.size());
  auto next = std::make_shared<MemberNames>();
  next->slots.reserve(rows.size());
  for (const auto& row : rows) {
    // A later member with an id already seen keeps the first one's name.
    auto [entry, fresh] = next->names.try_emplace(row.id, row.username);
    next->slots.push_back(Slot{&*entry, fresh});
  }
  return next;
}

namespace {

// Where a memo that follows the list stands: the journal's revision it has seen.
struct Follower {
  std::uint64_t seen = 0;
  bool started = false;

  // The rows changed since the last call; none for "look at every row".
  template <class Rows>
  std::optional<std::span<const std::size_t>> changes(const Rows& list) {
    const auto since = list.changes_since(seen);
    seen = list.revision();
    if (!started || since.everything) {
      started = true;
      return std::nullopt;
    }
    return since.rows;
  }
};

}  // namespace

ui::Memo<std::shared_ptr<const MemberNames>> member_names_memo(IndexedList<models::OnlineUser> rows) {
  struct Kept {
    Follower follower;
    std::shared_ptr<const MemberNames> names;
  };
  auto kept = std::make_shared<Kept>();
  return ui::Memo<std::shared_ptr<const MemberNames>>([rows, kept] {
    const auto& list = rows.read();
    const auto changed = kept->follower.changes(rows);
    kept->names = MemberNames::of(list, std::move(kept->names), changed);
    return kept->names;
  });
}

ui::Memo<std::shared_ptr<const VoiceMembers>> voice_members_memo(IndexedList<models::OnlineUser> rows) {
  struct Kept {
    Follower follower;
    std::set<std::size_t> in_voice;  // positions of the rows with a voice channel
    std::shared_ptr<const VoiceMembers> members = std::make_shared<const VoiceMembers>();
  };
  auto kept = std::make_shared<Kept>();
  return ui::Memo<std::shared_ptr<const VoiceMembers>>([rows, kept] {
    const auto& list = rows.read();
    const auto changed = kept->follower.changes(rows);
    bool touched = false;
    if (!changed) {
      walks::count(list.size());
      kept->in_voice.clear();
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].voice_channel_id) kept->in_voice.insert(kept->in_voice.end(), i);
      touched = true;
    } else {
      for (const std::size_t i : *changed) {
        const bool now = i < list.size() && list[i].voice_channel_id.has_value();
        const bool was = now ? !kept->in_voice.insert(i).second : kept->in_voice.erase(i) > 0;
        touched = touched || now || was;
      }
    }
    if (!touched) return kept->members;
    VoiceMembers next;
    for (const std::size_t i : kept->in_voice) next[*list[i].voice_channel_id].push_back(list[i]);
    if (next != *kept->members) kept->members = std::make_shared<const VoiceMembers>(std::move(next));
    return kept->members;
  });
}

}  // namespace kestrune::state
