#pragma once
// The member volume popover, the stream panel and the hover card on a
// headless page, signed in to a fake server (its previews served from
// ServerData) with a hand-driven clock that tells which timers wait.
//
// The world: the user "me" and "u1" (Kai) in the voice channel "v1"
// (Lounge); "u2" (Mira) in "v2" (Gaming); "u3" (Noor) in no channel.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "components/voice/preview_cache.hpp"
#include "models/server_entry.hpp"
#include "rt/channel.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "support/server_data.hpp"
#include "support/watched_clock.hpp"
#include "tls/trust.hpp"
#include "voice_records.hpp"

namespace kestrune::testing {

// A line icon by its name.
inline ui::Query icon_named(std::string name) { return ui::by_attr("data-icon", std::move(name)); }

// A few bytes that start and end like a JPEG: the panel shows whatever the
// server sends.
inline std::string fake_jpeg(char tag) { return std::string("\xff\xd8\xff\xe0", 4) + tag + "\xff\xd9"; }

class VoiceScreenTest : public ScreenTest {
 protected:
  VoiceScreenTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    models::ServerEntry entry;
    entry.address = server_.address();
    models::AuthResponse auth;
    auth.token = "tok";
    auth.user_id = "me";
    auth.username = "Me";
    auth.role = "member";
    entry.auth = auth;
    s->server.servers.set({entry});
    s->server.active_server.set(server_.address());
    s->chat.channels.set({voice_channel("v1", "Lounge"), voice_channel("v2", "Gaming")});
    s->members.online_users.set({voice_member("me", "Me", "v1"), voice_member("u1", "Kai", "v1"),
                                 voice_member("u2", "Mira", "v2"), voice_member("u3", "Noor", std::nullopt)});
    s->voice.voice_channel.set("v1");
  }

  // Previews of these producers; every other one answers 404.
  void serve_previews(std::map<std::string, std::string> previews, Milliseconds delay = Milliseconds{0}) {
    ServerData::serve_previews(server_, std::move(previews), delay);
  }
  [[nodiscard]] std::size_t preview_requests(const std::string& producer) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      n += r.method == "GET" && r.path == "/api/v1/streams/" + producer + "/preview";
    return n;
  }
  // Runs the page until a timer waits for now + `d` (the task has read the
  // answer and gone to sleep again).
  bool sleeps_for(rt::Duration d) {
    const rt::Instant at = clock_->now() + d;
    return until([&] { return watched_->waits_until(at); });
  }
  void advance(rt::Duration d) {
    clock_->advance(d);
    settle();
  }
  [[nodiscard]] std::optional<std::string> preview_src() const {
    auto image = dom_.find(ui::by_class("stream-panel-preview") && ui::by_tag("div"));
    if (!image) return std::nullopt;
    auto img = dom_.find(ui::by_tag("img"), *image);
    return img ? dom_.attr(*img, "src") : std::nullopt;
  }
  [[nodiscard]] ui::NodeId item(const std::string& text) const {
    return dom_.parent(dom_.get(ui::by_tag("span") && ui::by_text(text)));
  }
  [[nodiscard]] bool has_item(const std::string& text) const {
    return dom_.find(ui::by_tag("span") && ui::by_text(text)).has_value();
  }

  FakeServer server_;
  std::shared_ptr<WatchedClock> watched_ = std::make_shared<WatchedClock>(clock_);
  rt::ClockOverride use_watched_{watched_};
};

}  // namespace kestrune::testing
