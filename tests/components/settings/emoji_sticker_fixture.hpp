/*
 * Connects a settings tab to a fake server and scripted file dialogs, so a test can drive both
 * ends of it. A test signs in, mounts one of the tabs and then acts on the page or pushes server
 * events through the real event router. It checks the outcome in the page's texts and in the
 * requests the server recorded. The pinned certificates are shared by the whole process, so the
 * constructor and destructor set them up and clear them around each test.
 */
#pragma once
// The Emojis and Stickers tabs on a headless page against a fake server,
// signed in as "me"; the file dialogs are scripted and record what they were
// asked.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/settings/server_emojis.hpp"
#include "components/settings/server_stickers.hpp"
#include "components/settings/sticker_files.hpp"
#include "events/route.hpp"
#include "json/write.hpp"
#include "support/event_frames.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "support/scripted_dialogs.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

namespace fs = std::filesystem;
using desktop::file_chooser::FileFilter;

// The dialogs as a test scripts them.
class EmojiStickerTest : public ScreenTest {
 protected:
  EmojiStickerTest() {
    tls::reload_registry();
    // Pinned after the reload, so the pin lands in the registry the requests will use. The
    // server's certificate has to be known before a tab sends its first request.
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
  }
  ~EmojiStickerTest() override { tls::registry()->pins.clear(); }

  // Signed in on the open server with `role` and the permission keys.
  void sign_in(const std::string& role = "member", std::vector<std::string> permissions = {}) {
    // Replaces the whole server list with this one entry. It does not settle, so a call after
    // mounting needs settle() before the page is read.
    models::ServerEntry e;
    e.address = server_.address();
    e.auth = models::AuthResponse{"tok-me", "me", "Me", role};
    s->server.servers.set({e});
    s->server.active_server.set(server_.address());
    s->members.my_permissions.set(std::move(permissions));
  }
  void mount_emojis() {
    // The context has to be in place before the mount, so the tab finds the scripted dialogs from
    // its first render.
    dom_.renderer().provide_root_context(components::settings::EmojiStickerDialogs{dialogs_});
    mount(ui::component(components::settings::EmojisTab, s));
  }
  void mount_stickers() {
    dom_.renderer().provide_root_context(components::settings::EmojiStickerDialogs{dialogs_});
    mount(ui::component(components::settings::StickersTab, s));
  }
  void push(const std::string& tag, nlohmann::json payload) {
    // The address names the server the event came from; it is the one sign_in() makes active.
    events::route_text(event_frame(tag, std::move(payload)), server_.address(), s);
    settle();
  }
  fs::path write_file(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    // Binary mode keeps line ends as given, so the file has exactly content.size() bytes. The
    // temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // ---- reading the page ----
  [[nodiscard]] ui::NodeId button_text(const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text));
  }
  [[nodiscard]] ui::NodeId button_titled(const std::string& t, ui::NodeId within = ui::kRootNode) const {
    return dom_.get(ui::by_tag("button") && ui::by_attr("title", t), within);
  }
  [[nodiscard]] bool is_disabled(ui::NodeId node) const { return dom_.attr(node, "disabled").has_value(); }
  [[nodiscard]] bool has_text(const std::string& text) const {
    return dom_.find(ui::by_text(text)).has_value();
  }
  // The status line: (its class, its text); none when not shown.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> status() const {
    auto n = dom_.find(ui::by_class("settings-msg"));
    if (!n) return std::nullopt;
    return std::pair{cls_of(*n), dom_.text(*n)};
  }
  [[nodiscard]] std::optional<std::string> hint() const {
    auto n = dom_.find(ui::by_class("empty-hint"));
    return n ? std::optional(dom_.text(*n)) : std::nullopt;
  }
  [[nodiscard]] std::vector<Request> sent(const std::string& method, const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : server_.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  [[nodiscard]] std::size_t sent_count(const std::string& method, const std::string& path) const {
    return sent(method, path).size();
  }
  // Throws on an empty or non-JSON body, so use it only for requests that carry JSON.
  [[nodiscard]] static nlohmann::json body_of(const Request& r) { return nlohmann::json::parse(r.body); }

  FakeServer server_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

// Whole class attributes, to compare with the first half of status().
inline constexpr const char* kOk = "settings-msg ok";
inline constexpr const char* kError = "settings-msg error";

}  // namespace kestrune::testing
