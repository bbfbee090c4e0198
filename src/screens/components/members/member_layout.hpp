#pragma once
// Where the member panel's rows stand: the open server's members in their
// sections (Admin; one per top role while grouping, then Online; Offline),
// each section's members by the names' UTF-8 bytes, equal names in the
// list's order, flattened into header rows and member rows.
//
// The layout follows the member list through its journal: a change of one
// member (a presence, a status text, coming online) re-files that member
// alone, so a server of 100,000 members costs no walk of the list per event.
// A change of the roles, of the grouping or of the list as a whole (a load,
// a member deleted) lays everything out again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/members_state.hpp"

namespace kestrune::components::members {

class MemberLayout {
 public:
  static constexpr std::size_t kHeader = static_cast<std::size_t>(-1);

  struct Section {
    enum class Kind : std::uint8_t { admin, role, online, offline };
    Kind kind = Kind::online;
    std::string key;                    // its header row's key; member rows' keys start otherwise
    std::string role_name;              // of a role's section
    std::optional<std::string> colour;  // of a role's section
    std::int64_t position = 0;          // the role's
    std::vector<std::size_t> members;   // positions in the member list, in the section's order
    std::size_t first = kHeader;        // the smallest of them: orders roles of equal position
  };
  struct Row {
    std::size_t member = kHeader;  // its position in the member list, or kHeader for the header
    std::size_t section = 0;
  };

  // Brings the layout up to date with the member list and the roles (a
  // tracked read of both).
  void follow(const state::MembersState& members, bool grouping);

  [[nodiscard]] std::size_t rows() const { return rows_; }
  [[nodiscard]] Row row(std::size_t index) const;
  [[nodiscard]] const Section& section(std::size_t index) const { return sections_[index]; }
  [[nodiscard]] std::size_t sections() const { return sections_.size(); }
  [[nodiscard]] std::size_t online() const { return total() - sections_[kOffline].members.size(); }
  [[nodiscard]] std::size_t total() const { return section_of_.size(); }
  // Whole names compared so far, one with another (filing one member
  // compares a few; a full layout sorts without).
  [[nodiscard]] std::uint64_t names_compared() const { return names_compared_; }

 private:
  static constexpr std::size_t kAdmin = 0, kOnline = 1, kOffline = 2;

  void lay_out(const state::MembersState& members, const std::vector<models::OnlineUser>& users);
  // Files the member at `at` anew, wherever it stood; true when its row moved.
  bool refile(const state::MembersState& members, const models::OnlineUser& user, std::size_t at);
  [[nodiscard]] std::size_t section_for(const state::MembersState& members, const models::OnlineUser& user);
  void insert(std::size_t section, std::size_t at);
  void erase(std::size_t section, std::size_t at);
  [[nodiscard]] bool before(std::size_t a, std::size_t b) const;
  void settle_order();

  bool built_ = false;
  bool grouping_ = false;
  std::uint64_t members_seen_ = 0;
  std::uint64_t roles_seen_ = 0;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> role_sections_;  // by role id
  // Per member position: its section and the name it is filed under.
  std::vector<std::size_t> section_of_;
  std::vector<std::string> name_of_;
  // Every position by name, as the last full layout sorted them; made again
  // only when a name changed since.
  std::vector<std::size_t> by_name_;
  bool names_moved_ = true;
  // The sections with members, in the panel's order, and the row of each
  // one's header.
  bool order_moved_ = true;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> starts_;
  std::size_t rows_ = 0;
  mutable std::uint64_t names_compared_ = 0;
};

}  // namespace kestrune::components::members
