// The member and role lookups: built once per change of their list.

#include "state/member_index.hpp"

namespace kestrune::state {

namespace {

// Whether `rows` hold, place by place, the ids `lookup` was built from, and
// the same name at the first place of each id.
bool same_ids_and_names(const MemberLookup& lookup, const std::vector<models::OnlineUser>& rows) {
  if (lookup.slots.size() != rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& slot = lookup.slots[i];
    if (rows[i].id != slot.entry->first) return false;
    if (slot.first && rows[i].username != slot.entry->second) return false;
  }
  return true;
}

bool same_role_ids(const RoleLookup& lookup, const std::vector<models::Role>& roles) {
  if (lookup.slots.size() != roles.size()) return false;
  for (std::size_t i = 0; i < roles.size(); ++i)
    if (roles[i].id != *lookup.slots[i].id) return false;
  return true;
}

}  // namespace

std::shared_ptr<const MemberLookup> MemberLookup::of(const std::vector<models::OnlineUser>& rows,
                                                     std::shared_ptr<const MemberLookup> previous) {
  if (previous && same_ids_and_names(*previous, rows)) return previous;
  auto next = std::make_shared<MemberLookup>();
  next->first.reserve(rows.size());
  next->slots.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A later member with an id already seen keeps the first one's name.
    auto [entry, fresh] = next->names.try_emplace(rows[i].id, rows[i].username);
    if (fresh) next->first.emplace(entry->first, i);
    next->slots.push_back(Slot{&*entry, fresh});
  }
  return next;
}

std::optional<std::size_t> MemberLookup::position(std::string_view id) const {
  auto at = first.find(id);
  if (at == first.end()) return std::nullopt;
  return at->second;
}

std::shared_ptr<const RoleLookup> RoleLookup::of(const std::vector<models::Role>& roles,
                                                 std::shared_ptr<const RoleLookup> previous) {
  if (previous && same_role_ids(*previous, roles)) return previous;
  auto next = std::make_shared<RoleLookup>();
  next->first.reserve(roles.size());
  next->slots.resize(roles.size());
  // From the end, so that each id's entry ends at its first role and every
  // role points at the next one with its id.
  for (std::size_t i = roles.size(); i-- > 0;) {
    auto [at, fresh] = next->first.try_emplace(roles[i].id, i);
    if (!fresh) {
      next->slots[i].next_same = at->second;
      at->second = i;
    }
    next->slots[i].id = &at->first;
  }
  return next;
}

std::size_t RoleLookup::position(std::string_view id) const {
  auto at = first.find(id);
  return at == first.end() ? kNone : at->second;
}

namespace {

// The memo keeps its own value; the last lookup is kept here as well (the
// same object) to be handed to the next build.
template <class Lookup, class Row>
ui::Memo<std::shared_ptr<const Lookup>> lookup_memo(ui::Signal<std::vector<Row>> list) {
  auto last = std::make_shared<std::shared_ptr<const Lookup>>();
  return ui::Memo<std::shared_ptr<const Lookup>>([list, last] {
    *last = Lookup::of(list.read(), std::move(*last));
    return *last;
  });
}

}  // namespace

ui::Memo<std::shared_ptr<const MemberLookup>> member_lookup_memo(
    ui::Signal<std::vector<models::OnlineUser>> rows) {
  return lookup_memo<MemberLookup>(std::move(rows));
}

ui::Memo<std::shared_ptr<const RoleLookup>> role_lookup_memo(ui::Signal<std::vector<models::Role>> roles) {
  return lookup_memo<RoleLookup>(std::move(roles));
}

}  // namespace kestrune::state
