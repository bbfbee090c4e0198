#pragma once
// The access editor of the edit-channel form: the roles and members that may
// see a private channel, one checkbox each, in a box of its own that scrolls.
// A component, so that the panel's renders (a typed name, a push) leave it be;
// the members are sorted once per change of the member list, and only the
// rows in and near the box's view are built.
//
//   ui::component(channels::AccessEditor, channels::AccessEditorProps{state, v.edit_access})

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "models/channel.hpp"
#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::channels {

struct AccessEditorProps {
  state::AppState state;
  // The form's lists: none while they load; the checkboxes write them.
  ui::Signal<std::optional<models::ChannelAccess>> access;
  bool operator==(const AccessEditorProps&) const = default;
};

[[nodiscard]] ui::Element AccessEditor(const AccessEditorProps& props);

// The editor's rows: the roles by position (equal positions in list order)
// and the members who are neither admins nor banned by their lower-cased
// names (equal names in list order), as positions in the lists given.
struct AccessOrder {
  std::vector<std::size_t> roles;
  std::vector<std::size_t> members;
  bool operator==(const AccessOrder&) const = default;
};

// Keeps the order of the lists it was last given while what it depends on
// (ids, positions, names, the admin and banned marks) stays the same, so a
// member coming online sorts nothing again.
class AccessOrderMemo {
 public:
  const AccessOrder& of(const std::vector<models::Role>& roles, const std::vector<models::OnlineUser>& users);
  // How many times an order was made, for tests.
  [[nodiscard]] std::size_t made() const { return made_; }

 private:
  struct RoleKey {
    std::string id;
    std::int64_t position = 0;
    bool operator==(const RoleKey&) const = default;
  };
  struct MemberKey {
    std::string id;
    std::string name;
    bool listed = false;
    bool operator==(const MemberKey&) const = default;
  };
  std::vector<RoleKey> roles_;
  std::vector<MemberKey> members_;
  AccessOrder order_;
  std::size_t made_ = 0;
};

}  // namespace kestrune::components::channels
