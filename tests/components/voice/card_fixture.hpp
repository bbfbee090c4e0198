#pragma once
// The voice status card's family on a headless page: the screen fixture's
// state signed in at "srv" (as "me", the open server "Home"), a voice call
// there on request, and the voice server's socket as a queue the test reads.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "models/server_entry.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"
#include "voice_records.hpp"

namespace kestrune::testing {

class CardFixture : public ScreenTest {
 protected:
  CardFixture() {
    models::ServerEntry home;
    home.address = "srv";
    models::AuthResponse auth;
    auth.token = "tok";
    auth.user_id = "me";
    auth.username = "me-name";
    auth.role = "member";
    home.auth = auth;
    models::ServerEntry other = home;
    other.address = "far";
    other.auth->user_id = "me-far";
    s->server.servers.set({home, other});
    s->server.active_server.set("srv");
    s->server.server_name.set("Home");
    s->chat.channels.set({voice_channel("v", "Lounge")});
    s->server.ws_tx_by_server.write()->insert_or_assign("srv", socket_.first);
  }

  // In the voice channel `channel` of `address`, with the names stored at joining.
  void join(const std::string& channel = "v", const std::string& address = "srv") {
    s->voice.voice_server.set(address);
    s->voice.voice_channel.set(channel);
    s->voice.voice_channel_name.set("Stored room");
    s->voice.voice_server_name.set("Stored server");
    settle();
  }
  void ping(const std::string& address, std::deque<std::uint32_t> samples) {
    s->server.ping_history.write()->insert_or_assign(address, std::move(samples));
    settle();
  }
  // The JSON frames queued on the voice server's socket since the last call.
  std::vector<nlohmann::json> frames() {
    std::vector<nlohmann::json> out;
    while (auto text = socket_.second.try_recv()) out.push_back(nlohmann::json::parse(*text));
    return out;
  }
  [[nodiscard]] std::string text_of(const std::string& cls) const {
    return dom_.text(dom_.get(ui::by_class(cls)));
  }
  [[nodiscard]] std::string attr_of(const std::string& cls, const std::string& name) const {
    return dom_.attr(dom_.get(ui::by_class(cls)), name).value_or("<none>");
  }

  std::pair<rt::Sender<std::string>, rt::Receiver<std::string>> socket_ = rt::unbounded<std::string>();
};

// Warnings and errors written while it lives.
class CardLog {
 public:
  CardLog() {
    base::log::install(*base::log::Filter::parse("warn"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
  }
  ~CardLog() { base::log::install(base::log::Filter()); }
  CardLog(const CardLog&) = delete;
  CardLog& operator=(const CardLog&) = delete;
  [[nodiscard]] std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

}  // namespace kestrune::testing
