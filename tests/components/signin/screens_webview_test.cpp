// The sign-in window and the link-device dialog in the real web view, with
// screenshots written into the build tree (signin_window.png,
// link_device_dialog.png) for a look by eye; the QR code is read back from
// the screenshot itself.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "components/signin/auth_modal.hpp"
#include "components/signin/device_link_modals.hpp"
#include "components/signin/qr_reader.hpp"
#include "identity/key.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/identity_server.hpp"
#include "support/link_relay.hpp"
#include "support/own_engines.hpp"
#include "support/password_accounts.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using namespace components::signin;

// The design tokens and shared controls of the program's root stylesheet,
// which the screens build on; a stand-in so this test shows the screens as
// they look in the program.
constexpr const char* kRootStandIn = R"css(
:root { --font: 'Geist', 'Segoe UI', system-ui, sans-serif; --bg-primary: #1e1f22; --bg-secondary: #2b2d31;
  --bg-tertiary: #313338; --bg-hover: #35373c; --bg-active: #404249; --accent: #5865f2; --accent-hover: #4752c4;
  --text-primary: #dbdee1; --text-muted: #80848e; --text-dim: #4e5058; --green: #23a55a; --red: #f23f43;
  --radius-sm: 2px; --radius: 4px; --radius-lg: 6px; --t-fast: 100ms; --ease: cubic-bezier(0.2, 0.7, 0.3, 1);
  --titlebar-h: 32px; }
* { box-sizing: border-box; margin: 0; padding: 0; font-family: var(--font); }
body, html { height: 100%; background: var(--bg-primary); color: var(--text-primary); }
.modal-backdrop { position: fixed; inset: var(--titlebar-h) 0 0 0; z-index: 200; background: #0007;
  display: flex; align-items: center; justify-content: center; }
.modal { background: var(--bg-secondary); border-radius: var(--radius-lg); box-shadow: 0 8px 32px #0008;
  max-height: 90vh; overflow: auto; }
.modal-header { display: flex; align-items: center; padding: 16px 16px 0; font-weight: 600; }
.modal-header > span { flex: 1; }
.modal-body { display: flex; flex-direction: column; gap: 12px; padding: 16px; }
.close-btn { background: none; border: none; color: var(--text-muted); cursor: pointer; display: flex; }
.close-btn:hover { color: var(--text-primary); }
.text-input { background: var(--bg-tertiary); border: 1px solid var(--bg-active); border-radius: var(--radius);
  padding: 10px 12px; color: var(--text-primary); font-size: 0.9rem; outline: none; width: 100%; }
.primary-btn { background: var(--accent); color: white; border: none; border-radius: var(--radius);
  padding: 10px 16px; cursor: pointer; font-weight: 600; font-size: 0.9rem; }
.primary-btn:disabled { opacity: 0.5; cursor: not-allowed; }
.ghost-btn { background: transparent; color: var(--text-muted); border: none; border-radius: var(--radius);
  padding: 10px 16px; font-size: 0.9rem; cursor: pointer; display: inline-flex; gap: 6px; align-items: center;
  justify-content: center; }
.ghost-btn.small { padding: 6px 10px; font-size: 0.8rem; }
.ghost-btn:hover { color: var(--text-primary); }
.error-text { color: var(--red); font-size: 0.82rem; }
.settings-hint { color: var(--text-muted); font-size: 0.8rem; line-height: 1.4; }
.icon { display: inline-flex; }
)css";

// Never equal to another set of props, so the element it holds needs no comparison.
struct ShotProps {
  ui::Element screen;
  bool operator==(const ShotProps&) const { return false; }
};
// Puts the stylesheet into the page beside the screen; its :root variables and class rules apply
// to the whole document from there.
ui::Element Shot(const ShotProps& props) {
  return ui::html::div({}, ui::html::el("style", {}, std::string(kRootStandIn)), props.screen);
}

// Polls the page up to 200 times with 50 ms between tries, so it gives up after a little over ten
// seconds. The script must return a value itself, and it runs anew on each try, side effects
// included. It is taken by value so that the coroutine owns it across its suspensions.
rt::Task<bool> wait_for(std::string script) {
  for (int i = 0; i < 200; ++i) {
    auto answer = co_await ui::eval(script).result();
    // Only the JSON value true ends the wait; an evaluation without a result, or any other value,
    // counts as not yet.
    if (answer && *answer == ui::Json(true)) co_return true;
    co_await rt::sleep(50ms);
  }
  co_return false;
}

// Turns WebKit's asynchronous snapshot into a plain call: the callback fills in `out` while
// run_ui_until keeps the UI loop turning. The callback is a C function pointer and can't capture,
// so `out` travels through the data pointer. The result is true only once the PNG has been
// written; a bare file name lands in the working directory.
bool snapshot(webview::Window& window, const std::string& file) {
  struct Out {
    std::string file;
    bool done = false, saved = false;
  } out{file};
  // Takes just the visible part of the page, so the window size set in open() bounds the picture.
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(window.web_view()), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        if (cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          o->saved = cairo_surface_write_to_png(surface, o->file.c_str()) == CAIRO_STATUS_SUCCESS;
          // The finish call hands over ownership of the surface, so it is released here whether or
          // not the write worked.
          cairo_surface_destroy(surface);
        }
        // Set on failure too, so the wait ends at once and `saved` stays false.
        o->done = true;
      },
      &out);
  rt::run_ui_until([&] { return out.done; }, 10s);
  return out.saved;
}

class SigninWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the test creates its web view, because WebKit takes the setting from the
    // environment.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // gtk_init_check reports a missing display where gtk_init would end the process; the fatal
    // assertion then keeps the test body from running.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  // Shows `root` inside Shot and runs the UI loop until the window reports ready, for at most 30
  // seconds; false means it never did. The handler is installed before start() so that the signal
  // can't be missed.
  bool open(webview::Window& window, ui::Element root) {
    gtk_window_set_default_size(window.gtk_window(), 720, 640);
    bool ready = false;
    window.on_ready([&] { ready = true; });
    window.start(ui::component(Shot, ShotProps{std::move(root)}));
    window.show();
    const bool mounted = rt::run_ui_until([&] { return ready; }, 30s);
    // The handler refers to the local `ready`, so it must be gone before this function returns.
    window.on_ready(nullptr);
    return mounted;
  }

  TempDir dir_;
  // Declared after dir_, whose path it uses, and therefore also undone before the directory is
  // destroyed.
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_;
  ui::Runtime reactive_;
  // A member and not a call in SetUp, because the reload has to fall between two others: after
  // config_ has set the directory and before id_ is constructed. SetUp would run only after all
  // members exist.
  struct FreshTrust {
    FreshTrust() { tls::reload_registry(); }
  } fresh_trust_;
  // Must precede accounts_ and relay_, which are both built on its server.
  IdentityServer id_;
  PasswordAccounts accounts_{id_.server()};
  LinkRelay relay_{id_.server()};
};

TEST_F(SigninWebView, TheSignInWindow) {
  // The wait below looks for this name, so finding it in the page shows that the settings came
  // from the server.
  accounts_.set_settings({.name = "Kestrel Bay"});
  auto state = state::AppState::create(true);
  const auto engines = own_engines(state);
  webview::Window window(webview::WindowOptions{.title = "Sign in"});
  auto close = ui::Callback<>([] {});
  auto signed_in = SignedIn([](std::string, models::AuthResponse, bool) {});
  ASSERT_TRUE(open(window, ui::component(AuthModal, AuthModalProps{state, id_.address(), std::nullopt,
                                                                   std::nullopt, close, signed_in})));
  // Without this wait the picture could be taken before the name has arrived. While the element is
  // missing, `?.` yields undefined and the comparison is simply false.
  ASSERT_TRUE(rt::block_on_ui(
      wait_for("return document.querySelector('.auth-modal-name')?.textContent === 'Kestrel Bay';")));
  EXPECT_TRUE(snapshot(window, "signin_window.png"));
}

TEST_F(SigninWebView, TheLinkDeviceDialogWithItsQrCode) {
  accounts_.set_settings({.name = "Kestrel Bay"});
  auto state = state::AppState::create(true);
  const auto engines = own_engines(state);
  identity::VaultData vault;
  const identity::Key key = identity::Key::generate();
  vault.account_key = key.seed_hex();
  vault.recovery_key = std::string(64, 'e');
  vault.profile.username = "al";
  state->account.identity.set(identity::Local(std::string(64, 'a'), vault));
  models::ServerEntry saved;
  saved.address = id_.address();
  saved.auth = models::AuthResponse{"tok", "me", "al", "member"};
  saved.identity = true;
  // The saved entry and the active server carry the same address, which is also the one the
  // decoded link must name.
  state->server.servers.set({saved});
  state->server.active_server.set(id_.address());

  webview::Window window(webview::WindowOptions{.title = "Sign in on another device"});
  auto close = ui::Callback<>([] {});
  ASSERT_TRUE(open(window, ui::component(LinkDeviceModal, LinkDeviceModalProps{state, close})));
  // The double negation turns the found element into true, the only answer wait_for accepts.
  ASSERT_TRUE(rt::block_on_ui(wait_for("return !!document.querySelector('.link-qr svg');")));
  // Taken before the click below, while the code is still covered; the last check needs this
  // picture.
  EXPECT_TRUE(snapshot(window, "link_device_dialog_hidden.png"));
  // The click is part of the polled script, so each try clicks and then looks; the first look that
  // finds no cover ends the wait.
  ASSERT_TRUE(
      rt::block_on_ui(wait_for("document.querySelector('.link-qr').click(); "
                               "return !document.querySelector('.link-qr-cover');")));
  // Fatal, unlike the snapshot before it, because the next step reads this file.
  ASSERT_TRUE(snapshot(window, "link_device_dialog.png"));
  // What a phone's camera reads off the screen is the sign-in link.
  const std::string read = read_qr("link_device_dialog.png");
  auto link = identity::device_link::QrLink::parse(read);
  ASSERT_TRUE(link) << read;
  EXPECT_EQ(link->address, id_.address());
  // Blurred, the code must not be readable.
  EXPECT_EQ(read_qr("link_device_dialog_hidden.png"), "");
}

}  // namespace
}  // namespace kestrune::testing
