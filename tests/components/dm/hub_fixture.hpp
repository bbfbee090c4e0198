#pragma once
// The Direct Messages screens on a headless page, signed in as "me" on
// servers "a" and "b" (dm/dm_fixture.hpp), with peers to place, conversations
// to open and the page scripts of the composer answered as a page would.

#include <string>
#include <vector>

#include "components/dm/dm_hub.hpp"
#include "components/dm/pane.hpp"
#include "dm/conversations.hpp"
#include "dm/dm_fixture.hpp"
#include "ui/headless.hpp"

namespace kestrune::testing {

class DmScreen : public DmTest {
 protected:
  // The server's link is up and holds this device's current key.
  void link_up(const std::string& address) {
    s->dm.link_status.update([&](auto& m) { m[address] = state::LinkStatus::Connected; });
    const auto own = s->dm.keyring.peek()->public_keys().front();
    s->dm.server_keys.update([&](auto& m) { m[address] = models::DmKey{own, "bk"}; });
  }
  // Peer "p" (key P) on server "a", in the open list.
  state::Conversation open_peer(const std::vector<models::DmRoute>& routes = {{"a", "p"}}, char key = 'P') {
    for (const auto& r : routes)
      s->dm.peers.update([&](auto& m) { m[r.address].push_back(dm_peer(r.user_id, key)); });
    s->dm.local.update([&](auto& l) {
      for (const auto& r : routes) l.open.push_back(r);
    });
    return ui::untrack([&] { return dm::conversation(s, public_of(key)); }).value();
  }
  void mount_pane(const state::Conversation& c) {
    dom_.mount(ui::component(components::dm::DmPane, components::dm::DmPaneProps{s, c}));
    settle();
  }
  [[nodiscard]] bool shows(const std::string& cls) const { return dom_.find(ui::by_class(cls)).has_value(); }
  [[nodiscard]] std::string text_of(const std::string& cls) const {
    return dom_.text(dom_.get(ui::by_class(cls)));
  }
  [[nodiscard]] std::vector<std::string> texts_of(const std::string& cls) const {
    std::vector<std::string> out;
    for (auto node : dom_.find_all(ui::by_class(cls))) out.push_back(dom_.text(node));
    return out;
  }
  [[nodiscard]] std::string cls_of(ui::NodeId node) const { return dom_.attr(node, "class").value_or(""); }
  [[nodiscard]] std::optional<ui::NodeId> button_with(const std::string& text) const {
    for (auto node : dom_.find_all(ui::by_tag("button")))
      if (dom_.text(node) == text) return node;
    return std::nullopt;
  }
  // Answers the send task's take-the-composer script with `text` (the page then holds "").
  void composer_holds(std::string text) {
    dom_.on_script("const t = e.value;", [text](ui::PageScript& script) { script.finish(ui::Json(text)); });
  }

  static state::DmMsg msg(std::string id, std::int64_t at, bool mine, std::optional<std::string> text = "hi",
                          std::string address = "a", std::string peer = "p") {
    state::DmMsg m;
    m.id = std::move(id);
    m.at = at;
    m.mine = mine;
    m.text = std::move(text);
    m.address = std::move(address);
    m.peer_id = std::move(peer);
    return m;
  }
};

}  // namespace kestrune::testing
