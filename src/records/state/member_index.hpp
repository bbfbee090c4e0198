#pragma once
// The open server's member list and roles with an index of where each id
// stands, so that a push event, a message row, a voice member or a card
// finds its member or role without walking a list that holds 100,000 of
// them on a large server.
//
// An `IndexedList` holds its list in a signal and keeps the index in step
// with the changes made through its own methods (a row changed in place, a
// row appended): such a change costs a lookup, whatever the list's size.
// Writes from elsewhere (`set`, `write`, `update`: a load, a test) leave
// the index to be checked against the list before its next use, and made
// again when an id moved. A journal tells the readers that follow the list
// (the member panel's layout, the name map, the voice members) which rows
// changed since they last looked, or that anything may have.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/channel.hpp"
#include "models/user.hpp"
#include "state/field.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state {

// User id -> user name.
using NameMap = std::map<std::string, std::string>;

// Hashes string keys and views alike, so a view finds a string key as it is.
struct TextHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Rows visited by passes over a whole list (an index made or checked, a
// layout made afresh), counted on the UI thread: what a test reads to tell
// a change that costs work of its own size from one that costs the list's.
namespace walks {
void count(std::size_t rows);
[[nodiscard]] std::uint64_t rows();
}  // namespace walks

// Where each id of a list stands: the first position of each id and, for
// every position, the next one with the same id (a server may send an id
// twice; a lookup takes the record nearest the front).
class IdIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  IdIndex() = default;
  IdIndex(const IdIndex&) = delete;  // slots point at this object's own keys
  IdIndex& operator=(const IdIndex&) = delete;

  template <class T>
  void build(const std::vector<T>& rows) {
    start(rows.size());
    // From the end, so that each id's entry ends at its first record and
    // every record points at the next one with its id.
    for (std::size_t i = rows.size(); i-- > 0;) place(rows[i].id, i);
  }
  // Whether `rows` hold, place by place, the ids the index was made from.
  template <class T>
  [[nodiscard]] bool fits(const std::vector<T>& rows) const {
    if (rows.size() != slots_.size()) return false;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id != *slots_[i].id) return false;
    return true;
  }

  [[nodiscard]] std::size_t first(std::string_view id) const;
  [[nodiscard]] std::size_t next_same(std::size_t at) const { return slots_[at].next_same; }
  [[nodiscard]] const std::string& id_at(std::size_t at) const { return *slots_[at].id; }
  // A record appended at the end of the list.
  void appended(const std::string& id);

 private:
  void start(std::size_t size);
  void place(const std::string& id, std::size_t at);

  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> first_;
  struct Slot {
    const std::string* id = nullptr;  // its key of `first_`
    std::size_t next_same = kNone;
  };
  std::vector<Slot> slots_;
};

// The rows changed in place or appended since a revision, each change one
// revision; a change of anything else (a removal, a write from outside)
// starts the journal again, and so does a journal that grew past the list's
// size, since a reader then does better to look at the whole list.
class RowJournal {
 public:
  struct Since {
    bool everything = true;
    std::span<const std::size_t> rows;
  };

  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  [[nodiscard]] Since since(std::uint64_t seen) const;
  void changed(std::size_t row, std::size_t list_size);
  void everything();

 private:
  std::uint64_t revision_ = 0;
  std::uint64_t from_ = 0;  // the revision before rows_[0]
  std::vector<std::size_t> rows_;
};

// A list of records with an `id` text, its index and its journal; the reads
// and the outside writes are the signal's own. Copies share the list.
template <class T>
class IndexedList {
  struct Book;

 public:
  static constexpr std::size_t kNone = IdIndex::kNone;

  IndexedList() : IndexedList(std::vector<T>{}) {}
  explicit IndexedList(std::vector<T> first) : rows_(std::move(first)) {}

  // An outside write guard: while it is open lookups walk the list, and
  // when it ends the index is checked again and every reader told that
  // anything may have changed.
  class Guard {
   public:
    Guard(ui::WriteGuard<std::vector<T>> inner, std::shared_ptr<Book> book)
        : book_(std::move(book)), inner_(std::move(inner)) {
      ++book_->open_guards;
    }
    Guard(Guard&& other) noexcept : book_(std::move(other.book_)), inner_(std::move(other.inner_)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    // The index is marked before the inner guard tells the readers.
    ~Guard() {
      if (!book_) return;
      --book_->open_guards;
      book_->outside_write();
    }
    std::vector<T>& operator*() const { return *inner_; }
    std::vector<T>* operator->() const { return &*inner_; }

   private:
    std::shared_ptr<Book> book_;
    ui::WriteGuard<std::vector<T>> inner_;
  };

  // ---- the signal's reads ----
  [[nodiscard]] const std::vector<T>& read() const { return rows_.read(); }
  [[nodiscard]] std::vector<T> get() const { return rows_.get(); }
  [[nodiscard]] const std::vector<T>& peek() const { return rows_.peek(); }

  // ---- outside writes ----
  void set(std::vector<T> rows, WriteSite = {}) const {
    book_->outside_write();
    rows_.set(std::move(rows));
  }
  [[nodiscard]] Guard write(WriteSite = {}) const { return Guard(rows_.write(), book_); }
  template <class F>
  void update(F&& change, WriteSite = {}) const {
    std::forward<F>(change)(*Guard(rows_.write(), book_));
  }

  // ---- lookups (untracked) ----
  // The position of the first record with the id.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view id) const {
    const auto& rows = rows_.peek();
    if (const IdIndex* index = current()) {
      const std::size_t at = index->first(id);
      return at == kNone ? std::nullopt : std::optional(at);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return i;
    return std::nullopt;
  }
  // The position of the next record after `at` with the same id.
  [[nodiscard]] std::optional<std::size_t> next_same(std::size_t at) const {
    const auto& rows = rows_.peek();
    if (const IdIndex* index = current()) {
      const std::size_t next = index->next_same(at);
      return next == kNone ? std::nullopt : std::optional(next);
    }
    for (std::size_t i = at + 1; i < rows.size(); ++i)
      if (rows[i].id == rows[at].id) return i;
    return std::nullopt;
  }

  // ---- changes that keep the index ----
  // Changes the first record with the id in place; false, and nobody told,
  // without one. `change` keeps the record's id.
  template <class F>
  bool change(std::string_view id, F&& change, WriteSite = {}) const {
    const auto at = find(id);
    if (!at) return false;
    change_at(*at, std::forward<F>(change));
    return true;
  }
  template <class F>
  void change_at(std::size_t at, F&& change, WriteSite = {}) const {
    auto rows = rows_.write();
    T& row = (*rows)[at];
    std::forward<F>(change)(row);
    Book& book = *book_;
    if (book.index_state == IndexState::fits && row.id != book.index.id_at(at))
      book.outside_write();  // an id changed after all: every reader looks again
    else
      book.journal.changed(at, rows->size());
  }
  // Changes in one write every record that `change` changes (it returns
  // true for those); `change` keeps the records' ids.
  template <class F>
  void change_every(F&& change, WriteSite = {}) const {
    auto rows = rows_.write();
    walks::count(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i)
      if (change((*rows)[i])) book_->journal.changed(i, rows->size());
  }
  // Appends the record unless a record has its id; true when appended.
  bool append_if_absent(T record, WriteSite = {}) const {
    if (find(record.id)) return false;
    auto rows = rows_.write();
    rows->push_back(std::move(record));
    Book& book = *book_;
    if (book.index_state == IndexState::fits) book.index.appended(rows->back().id);
    book.journal.changed(rows->size() - 1, rows->size());
    return true;
  }
  // Removes every record with the id; false, and nobody told, without one.
  bool remove_all(std::string_view id, WriteSite = {}) const {
    if (!find(id)) return false;
    auto rows = rows_.write();
    std::erase_if(*rows, [&](const T& r) { return r.id == id; });
    book_->index_state = IndexState::none;
    book_->journal.everything();
    return true;
  }

  // ---- the journal ----
  [[nodiscard]] std::uint64_t revision() const { return book_->journal.revision(); }
  [[nodiscard]] RowJournal::Since changes_since(std::uint64_t seen) const {
    return book_->journal.since(seen);
  }

 private:
  enum class IndexState : std::uint8_t { fits, unchecked, none };
  struct Book {
    IdIndex index;
    IndexState index_state = IndexState::none;
    int open_guards = 0;
    RowJournal journal;
    void outside_write() {
      if (index_state == IndexState::fits) index_state = IndexState::unchecked;
      journal.everything();
    }
  };

  // The index, checked or made for the list as it stands; none while an
  // outside guard may still be changing the list.
  [[nodiscard]] const IdIndex* current() const {
    Book& book = *book_;
    if (book.open_guards > 0) return nullptr;
    const auto& rows = rows_.peek();
    if (book.index_state == IndexState::unchecked) {
      walks::count(rows.size());
      book.index_state = book.index.fits(rows) ? IndexState::fits : IndexState::none;
    }
    if (book.index_state == IndexState::none) {
      walks::count(rows.size());
      book.index.build(rows);
      book.index_state = IndexState::fits;
    }
    return &book.index;
  }

  ui::Signal<std::vector<T>> rows_;
  std::shared_ptr<Book> book_ = std::make_shared<Book>();
};

// The names of the members, replaced only when an id or a name changes, so
// that the readers of the names (the chat pane) are not told of a presence,
// an avatar or a role.
struct MemberNames {
  MemberNames() = default;
  MemberNames(const MemberNames&) = delete;  // `slots` point into this object's own map
  MemberNames& operator=(const MemberNames&) = delete;

  // The names of `rows`: `previous` itself while `rows` hold the same ids in
  // the same places with the same names, else made anew. `changed` are the
  // only rows that may differ from those `previous` was made from, or none
  // to compare every row.
  [[nodiscard]] static std::shared_ptr<const MemberNames> of(
      const std::vector<models::OnlineUser>& rows, std::shared_ptr<const MemberNames> previous,
      std::optional<std::span<const std::size_t>> changed = std::nullopt);

  // Id -> name of the first member with each id.
  NameMap names;
  // Per position of the list: its entry of `names` and whether it is the
  // first member with its id.
  struct Slot {
    const NameMap::value_type* entry = nullptr;
    bool first = false;
  };
  std::vector<Slot> slots;
};

// The members in a voice channel, by channel id, in the list's order:
// copies of their rows, kept while no member of a channel changes.
using VoiceMembers = std::map<std::string, std::vector<models::OnlineUser>, std::less<>>;

// Memos that follow the member list through its journal: recomputed once
// per change, they hand the same value back (and notify nobody) while a
// change leaves what they hold as it was.
[[nodiscard]] ui::Memo<std::shared_ptr<const MemberNames>> member_names_memo(
    IndexedList<models::OnlineUser> rows);
[[nodiscard]] ui::Memo<std::shared_ptr<const VoiceMembers>> voice_members_memo(
    IndexedList<models::OnlineUser> rows);

}  // namespace kestrune::state
