#pragma once
// The transfer screens on a headless page: an AppState whose rows a test
// writes, the server's event queue the engine's handlers write to, and file
// dialogs a test answers (at once from a queue, or later, one by one, so that
// a dialog can be held open while the user clicks on).

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/transfers/transfer_host.hpp"
#include "components/transfers/transfer_row.hpp"
#include "components/transfers/transfers.hpp"
#include "engine_control/engines.hpp"
#include "rt/channel.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"
#include "support/scripted_dialogs.hpp"

namespace kestrune::testing {

namespace fs = std::filesystem;
using transfer::Direction;
using transfer::State;
using transfer::Status;
using transfer::Transfer;

class TransfersTest : public ScreenTest {
 public:
  static constexpr const char* kServer = "chat.example:8443";

  TransfersTest() {
    auto channel = rt::unbounded<std::string>();
    ws_rx_.emplace(std::move(channel.second));
    s->server.ws_tx_by_server.update(
        [&](auto& map) { map.insert_or_assign(kServer, std::move(channel.first)); });
    updates_ = engines().transfers.take_update_receiver();
  }

  static Transfer row(std::string id, Direction direction, Status status, std::uint64_t size = 2048,
                      std::uint64_t bytes = 0) {
    Transfer t;
    t.id = std::move(id);
    t.direction = direction;
    t.server = kServer;
    t.peer_id = "u-ada";
    t.peer_name = "ada";
    t.file_name = "notes.txt";
    t.size = size;
    t.bytes = bytes;
    t.status = std::move(status);
    t.started = 1000;
    return t;
  }

 protected:
  void mount_with_dialogs(ui::Element root) {
    dom_.renderer().provide_root_context(components::transfers::TransferDialogs{dialogs_});
    mount(std::move(root));
  }

  void set_rows(std::vector<Transfer> rows) {
    s->transfers.rows.set(std::move(rows));
    settle();
  }
  [[nodiscard]] const Transfer* find_row(const std::string& id) const {
    for (const auto& t : s->transfers.rows.peek())
      if (t.id == id) return &t;
    return nullptr;
  }

  // The frames the handlers queued for the server's event socket, parsed.
  std::vector<nlohmann::json> sent() {
    std::vector<nlohmann::json> out;
    while (auto text = ws_rx_->try_recv()) out.push_back(nlohmann::json::parse(*text));
    return out;
  }
  // The sessions' reports queued so far (the drain does not run here).
  std::vector<transfer::Update> updates() {
    std::vector<transfer::Update> out;
    while (auto u = updates_->try_recv()) out.push_back(std::move(*u));
    return out;
  }

  [[nodiscard]] std::optional<ui::NodeId> button_titled(const std::string& tip, ui::NodeId within) const {
    return dom_.find(ui::by_tag("button") && ui::by_attr("title", tip), within);
  }
  [[nodiscard]] std::optional<ui::NodeId> button_text(const std::string& text, ui::NodeId within) const {
    return dom_.find(ui::by_tag("button") && ui::by_text(text), within);
  }

  // Its dialogs wait to be answered, unless an answer is queued.
  std::shared_ptr<ScriptedDialogs> dialogs_ = [] {
    auto d = std::make_shared<ScriptedDialogs>();
    d->holding = true;
    return d;
  }();
  std::optional<rt::Receiver<std::string>> ws_rx_;
  std::optional<rt::Receiver<transfer::Update>> updates_;
};

}  // namespace kestrune::testing
