// The device-link dialogs: the QR code read back from its SVG, two program
// states handing the identity over through the dialogs, the request dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "components/signin/device_link_modals.hpp"
#include "components/signin/qr_code.hpp"
#include "components/signin/qr_reader.hpp"
#include "components/signin/signin_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using namespace components::signin;

// What a phone's camera would read from the SVG: rasterised, then decoded.
std::string decode_qr(const std::string& svg, const std::filesystem::path& dir) {
  // Both names are fixed, so each call with the same directory overwrites the files of the call
  // before. That is fine while a test decodes one code at a time and keeps only the returned text.
  const auto svg_path = dir / "code.svg";
  const auto png_path = dir / "code.png";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. With a named stream the text could still sit in its buffer when rsvg-convert opens the
  // file.
  std::ofstream(svg_path) << svg;
  const std::string raster = "rsvg-convert -o '" + png_path.string() + "' '" + svg_path.string() + "'";
  // A failed conversion comes back as text instead of ending the test here, so the caller's
  // comparison or parse fails and prints this reason.
  if (std::system(raster.c_str()) != 0) return "(rsvg-convert failed)";
  return read_qr(png_path);
}

// The three texts differ in length, so the codes differ in their number of modules. The single
// letter needs the fewest, which checks that the minimum width holds however small the code is.
TEST(QrCode, TheDrawnCodeReadsBackAsTheLinkAtAtLeast220Pixels) {
  TempDir dir;
  for (const std::string& text :
       {std::string("kestrune://signin/127.0.0.1:8443/0f2a8c1e-7a4b-4c3d-9e8f-0123456789ab/"
                    "q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80?fp=") +
            std::string(64, 'A'),
        // Part of this one's code also reads as a Codabar "B00D" to a reader
        // that looks for every kind of barcode.
        std::string("kestrune://signin/127.0.0.1:42977/abc00004-0000-4000-8000-000000007bbc/"
                    "3YORV-tqaF0nEEW3gcm9k2YEKOB7aGlf5LBwhRoJM2g?fp="
                    "960CEE7619A9DCC9A7BA0EB67D9013564DE375909B2B599CDF306D221F9979E9"),
        std::string("x")}) {
    auto svg = qr_svg(text);
    ASSERT_TRUE(svg);
    EXPECT_EQ(decode_qr(*svg, dir.path()), text);
    const auto width_at = svg->find("width=\"");
    ASSERT_NE(width_at, std::string::npos);
    // The seven characters of width=" are skipped, and stoi stops at the first character that is
    // no digit, so width="231" gives 231.
    EXPECT_GE(std::stoi(svg->substr(width_at + 7)), 220);
    EXPECT_NE(svg->find("shape-rendering=\"crispEdges\""), std::string::npos);
  }
  // A version 40 code holds at most 2953 bytes, and lower-case letters can only be stored as
  // bytes, so 8000 of them cannot fit. The caller must get an empty result, not a cut-off code.
  EXPECT_FALSE(qr_svg(std::string(8000, 'z')));  // beyond version 40
}

// The new device as the server rail would host it: the start dialog, then
// the sign-in-by-link dialog once a link is pending.
struct NewDeviceProps {
  state::AppState state;
  SignedIn on_signed_in;
  bool operator==(const NewDeviceProps&) const = default;
};
// The pending link alone picks the dialog. Setting it, by pasting a link or directly from a test,
// swaps the start dialog for the sign-in dialog, and clear_link swaps it back. All callbacks are
// made before the branch, so each render calls the hooks in the same order.
ui::Element NewDevice(const NewDeviceProps& props) {
  const state::AppState state = props.state;
  auto close_start = ui::use_callback([state] { state->account.signin_start_open.set(false); });
  // Does nothing with its two strings: the start dialog needs the callback, but no test here
  // checks what it is given.
  auto ask = ui::use_callback([](std::string, std::string) {});
  auto clear_link = ui::use_callback([state] { state->account.pending_signin_link.set(std::nullopt); });
  if (auto link = state->account.pending_signin_link.get())
    return ui::component(QrSignInModal, QrSignInModalProps{state, *link, clear_link, props.on_signed_in});
  return ui::component(SignInStartModal, SignInStartModalProps{close_start, ask, state});
}

// Two separate program states share one page, so a test can wait for both sides in a single
// condition. Only the server and its relay connect them.
struct TwoDevicesProps {
  state::AppState giver;
  state::AppState taker;
  SignedIn on_signed_in;
  bool operator==(const TwoDevicesProps&) const = default;
};
ui::Element TwoDevices(const TwoDevicesProps& props) {
  // Starts open, so the giver asks for a code as soon as the page is mounted. Closing hides the
  // giver's dialog only; the new device stays on the page.
  auto open = ui::use_signal(true);
  auto close = ui::use_callback([open] { open.set(false); });
  return ui::html::div(
      {},
      ui::when(open.get(),
               [&] {
                 return ui::component(LinkDeviceModal, LinkDeviceModalProps{props.giver, close});
               }),
      ui::component(NewDevice, NewDeviceProps{props.taker, props.on_signed_in}));
}

class DeviceLinkTest : public SigninTest {
 protected:
  // Makes this program the giver: it has the identity, the server knows an account "me" under the
  // same public key, and the saved entry carries a login there.
  void SetUp() override {
    give_identity();
    id_.add_account(key_.public_key_hex(), "me");
    models::ServerEntry saved = entry(id_.address(), auth("me", "tok-giver"));
    // This flag is what makes the server usable for linking. NoIdentityServerMeansNoRequest clears
    // it and gets a message instead of a code.
    saved.identity = true;
    s->server.servers.set({saved});
    s->server.active_server.set(id_.address());
  }
  // Built from the base fixture's server, which exists before this member and outlives it.
  LinkRelay relay_{id_.server()};
  TempDir scratch_;
};

TEST_F(DeviceLinkTest, TwoDevicesLinkThroughTheDialogs) {
  AppState taker = AppState::create(true);
  attach_engines(taker);
  // The taker has to be without an ID, because a device that already has one refuses the link.
  taker->account.identity.set(std::nullopt);
  mount(ui::component(TwoDevices, TwoDevicesProps{s, taker, signed_in_.callback()}));

  // The code is drawn only after the server has answered, hence the wait. The page is printed if
  // the time runs out.
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-qr")); })) << dom_.html();
  const auto box = get(ui::by_class("link-qr"));
  // The code starts covered, so it cannot be scanned off the screen until the user asks for it.
  // One click must take away both the hidden class and the cover.
  EXPECT_TRUE(dom_.has_class(box, "hidden"));
  EXPECT_EQ(dom_.attr(box, "title"), "Click to show");
  EXPECT_TRUE(has(ui::by_text("Click to show the code")));
  dom_.click(box);
  EXPECT_FALSE(dom_.has_class(get(ui::by_class("link-qr")), "hidden"));
  EXPECT_FALSE(has(ui::by_class("link-qr-cover")));

  // The new device reads the code as a camera would, and pastes what it read.
  const std::string link = decode_qr(dom_.inner_html(get(ui::by_class("link-qr-code"))), scratch_.path());
  auto parsed = identity::device_link::QrLink::parse(link);
  ASSERT_TRUE(parsed) << link;
  EXPECT_EQ(parsed->address, id_.address());
  ASSERT_TRUE(parsed->fingerprint);
  // The fingerprint in the link must be that of the certificate the server really presents, since
  // the new device compares the two before it sends anything.
  EXPECT_EQ(*parsed->fingerprint, tls::presented_fingerprint(id_.address()));
  // Pasted text often brings spaces and line breaks along. They must be trimmed, as the pending
  // link is then compared with the one parsed from the clean text.
  type("Paste the sign-in link", "  \n" + link + "\n ");
  enter("Paste the sign-in link");
  EXPECT_EQ(taker->account.pending_signin_link.peek(), parsed);

  // The new device shows the code and the giver offers the choices, so this waits until the two
  // have met through the relay.
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-code")) && has(ui::by_class("link-choice")); }))
      << dom_.html();
  const std::string code = dom_.text(get(ui::by_class("link-code")));
  EXPECT_EQ(code.size(), 4u);
  const auto choices = dom_.find_all(ui::by_class("link-choice"));
  ASSERT_EQ(choices.size(), 3u);
  // The class alone matches three buttons and the text alone also matches the new device's own
  // display, so both are needed to find the right button.
  dom_.click(get(ui::by_class("link-choice") && ui::by_text(code)));

  // The two sides finish independently. Waiting for the callback alone could look at the giver's
  // dialog before it has its last message.
  ASSERT_TRUE(until([&] {
    return signed_in_.size() == 1 && has(ui::by_text("That device is now signed in with your Kestrune ID."));
  })) << dom_.html();
  EXPECT_EQ(signed_in_.last().address, id_.address());
  EXPECT_TRUE(signed_in_.last().identity);
  EXPECT_EQ(signed_in_.last().auth.user_id, "me");
  ASSERT_TRUE(taker->account.identity.peek());
  // The account key itself must have crossed over, not just a login: the new device ends up with
  // the same identity.
  EXPECT_EQ(taker->account.identity.peek()->data.account_key, s->account.identity.peek()->data.account_key);
  EXPECT_TRUE(has(ui::by_text("Signed in. Loading your servers…")));
}

TEST_F(DeviceLinkTest, AWrongCodeRefusesAndNobodyComingReadsAsExpired) {
  AppState taker = AppState::create(true);
  attach_engines(taker);
  taker->account.identity.set(std::nullopt);
  mount(ui::component(TwoDevices, TwoDevicesProps{s, taker, signed_in_.callback()}));
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-qr")); }));
  const std::string link = decode_qr(dom_.inner_html(get(ui::by_class("link-qr-code"))), scratch_.path());
  type("Paste the sign-in link", link);
  // Uses the button, where the test above submits with Enter, so both ways of handing in the link
  // are covered.
  click("Use link");
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-code")) && has(ui::by_class("link-choice")); }));
  const std::string code = dom_.text(get(ui::by_class("link-code")));
  // Clicks the first choice that differs from the shown code and stops, since a single wrong
  // answer ends the exchange and the remaining nodes no longer matter.
  for (auto node : dom_.find_all(ui::by_class("link-choice"))) {
    if (dom_.text(node) != code) {
      dom_.click(node);
      break;
    }
  }
  // Both devices must learn of the refusal, each in its own words: the giver that nothing was
  // sent, the new device that it was turned down.
  ASSERT_TRUE(until([&] {
    return has(ui::by_text("That wasn't the code on the other device, so nothing was sent.")) &&
           has(ui::by_text("The other device turned it down."));
  })) << dom_.html();
  EXPECT_FALSE(taker->account.identity.peek());
  EXPECT_EQ(signed_in_.size(), 0u);
}

TEST_F(DeviceLinkTest, AFailureBeforeTheCodeChoiceOffersANewCode) {
  AppState taker = AppState::create(true);
  attach_engines(taker);
  mount(ui::component(TwoDevices, TwoDevicesProps{s, taker, signed_in_.callback()}));
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-qr")); }));
  const std::string first = decode_qr(dom_.inner_html(get(ui::by_class("link-qr-code"))), scratch_.path());
  relay_.cut();  // the relay drops the waiting giver
  ASSERT_TRUE(until([&] { return has(ui::by_text("That code ran out.")); })) << dom_.html();
  click("New code");
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-qr")); })) << dom_.html();
  const std::string second = decode_qr(dom_.inner_html(get(ui::by_class("link-qr-code"))), scratch_.path());
  // A new code has to stand for a new link. Two requests in all, one per code, show that the
  // button asks the server again instead of redrawing the old code.
  EXPECT_NE(first, second);
  EXPECT_EQ(id_.count("POST", "/api/v1/device-link/qr"), 2u);
}

TEST_F(DeviceLinkTest, NoIdentityServerMeansNoRequest) {
  // SetUp saved a single server, so clearing its flag leaves none that could carry the link.
  s->server.servers.update([](std::vector<models::ServerEntry>& list) { list[0].identity = false; });
  auto close = ui::Callback<>([] {});
  mount(ui::component(LinkDeviceModal, LinkDeviceModalProps{s, close}));
  // Checked without a wait, because the dialog can tell from its own state that there is no usable
  // server and says so at once.
  EXPECT_TRUE(has(ui::by_text("Sign in to a server with your Kestrune ID first.")));
  EXPECT_EQ(id_.count("POST", "/api/v1/device-link/qr"), 0u);
}

TEST_F(DeviceLinkTest, AnInvalidPublicAddressNeverGoesIntoTheLink) {
  // A path after the host, a port above 65535, a space, and a colon with no port. For each the
  // link must fall back to the address the giver itself uses.
  for (const std::string bad : {"evil.example/../x", "host:99999", "a b", "host:"}) {
    SCOPED_TRACE(bad);
    // Set before the dialog is mounted, because the link is made when it opens.
    accounts_.set_settings({.public_address = bad});
    auto close = ui::Callback<>([] {});
    mount(ui::component(LinkDeviceModal, LinkDeviceModalProps{s, close}));
    ASSERT_TRUE(until([&] { return has(ui::by_class("link-qr")); }));
    const std::string link = decode_qr(dom_.inner_html(get(ui::by_class("link-qr-code"))), scratch_.path());
    ASSERT_TRUE(identity::device_link::QrLink::parse(link)) << link;
    EXPECT_EQ(identity::device_link::QrLink::parse(link)->address, id_.address());
  }
  // The counterpart: a well-formed public address does replace the giver's own, so the loop above
  // does not pass merely because the setting is ignored.
  accounts_.set_settings({.public_address = "chat.example.org:8443"});
  auto close = ui::Callback<>([] {});
  mount(ui::component(LinkDeviceModal, LinkDeviceModalProps{s, close}));
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-qr")); }));
  const std::string link = decode_qr(dom_.inner_html(get(ui::by_class("link-qr-code"))), scratch_.path());
  EXPECT_TRUE(link.starts_with("kestrune://signin/chat.example.org:8443/")) << link;
}

TEST_F(DeviceLinkTest, SignInStartRejectsAnythingButASignInLink) {
  AppState taker = AppState::create(true);
  attach_engines(taker);
  mount(ui::component(NewDevice, NewDeviceProps{taker, signed_in_.callback()}));
  EXPECT_TRUE(disabled(button("Use link")));
  // The right scheme with the wrong action, so checking only the start of the link would not be
  // enough.
  type("Paste the sign-in link", "kestrune://join/host");
  click("Use link");
  EXPECT_EQ(error_text(), "That isn't a sign-in link. Copy it again from the other device.");
  // Typing in the other field leaves the message alone; only a change to the link field, which
  // caused it, clears it.
  type("Server (host:port)", "x");
  EXPECT_FALSE(error_text().empty());
  type("Paste the sign-in link", "k");
  EXPECT_EQ(error_text(), "");
  EXPECT_FALSE(taker->account.pending_signin_link.peek());
}

TEST_F(DeviceLinkTest, ALinkWhoseFingerprintDiffersFromThePinSendsNothing) {
  AppState taker = AppState::create(true);
  attach_engines(taker);
  identity::device_link::QrLink link;
  link.address = id_.address();
  link.link_id = relay_.open_link();
  link.fingerprint = std::string("AB");
  // Adds 31 pairs to the first, giving 32 pairs in 95 characters: a well-formed fingerprint that
  // simply is not this server's.
  for (int i = 1; i < 32; ++i) *link.fingerprint += ":AB";
  taker->account.pending_signin_link.set(link);
  // Counted after open_link, so any rise could only come from the dialog itself.
  const auto before = id_.server().requests().size();
  mount(ui::component(NewDevice, NewDeviceProps{taker, signed_in_.callback()}));
  ASSERT_TRUE(until([&] { return has(ui::by_text("Close")); })) << dom_.html();
  EXPECT_NE(body_text().find("This server's security certificate has changed"), std::string::npos)
      << body_text();
  EXPECT_EQ(id_.server().requests().size(), before);
  click("Close");
  EXPECT_FALSE(taker->account.pending_signin_link.peek());
}

TEST_F(DeviceLinkTest, ADeviceWithAnIdRefusesALinkAndEscapeCloses) {
  identity::device_link::QrLink link;
  link.address = id_.address();
  link.link_id = relay_.open_link();
  s->account.pending_signin_link.set(link);  // this device already has the identity
  mount(ui::component(NewDevice, NewDeviceProps{s, signed_in_.callback()}));
  ASSERT_TRUE(until([&] { return has(ui::by_text("This device already has a Kestrune ID.")); }))
      << dom_.html();
  // One open dialog, one suppression. The count is taken here to compare with the one after
  // Escape.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
  dom_.key_down(get(ui::by_class("modal-backdrop")), "Escape");
  EXPECT_FALSE(s->account.pending_signin_link.peek());
  // The start dialog is back; the closed dialog no longer keeps video hidden.
  EXPECT_TRUE(has(ui::by_attr("placeholder", "Paste the sign-in link")));
  // Still 1 and not 0, because the start dialog holds its own suppression. It would be 2 if the
  // closed dialog had failed to give its one back.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
}

// The request dialog for incoming requests by name.
class RequestTest : public DeviceLinkTest {
 protected:
  // Appends at the end, so the oldest request stays first. The final false means not yet answered,
  // and an empty ip leaves the "(from ...)" part out of the sentence.
  void add_request(const std::string& link_id, const std::string& ip = "") {
    s->account.link_requests.update([&](std::vector<identity::LinkRequest>& list) {
      list.push_back({id_.address(), link_id, "Laptop (Linux)", ip, false});
    });
  }
};

TEST_F(RequestTest, TheFirstRequestShowsAndClosingShowsTheNext) {
  mount(ui::component(SignInRequests, s));
  EXPECT_FALSE(has(ui::by_class("modal")));
  add_request(relay_.open_link(), "10.1.2.3");
  add_request(relay_.open_link());
  settle();
  EXPECT_NE(body_text().find("Laptop (Linux) wants to sign in with your Kestrune ID through " +
                             id_.address() + " (from 10.1.2.3)."),
            std::string::npos)
      << body_text();
  // Escape before continuing tells the new device no and removes the request.
  dom_.key_down(get(ui::by_class("modal-backdrop")), "Escape");
  // The first request is gone without a click on Close, and the dialog has moved on to the second,
  // which has no ip.
  EXPECT_EQ(s->account.link_requests.peek().size(), 1u);
  EXPECT_NE(body_text().find(id_.address() + "."), std::string::npos);
  EXPECT_EQ(body_text().find("(from"), std::string::npos);
  click("Deny");
  EXPECT_TRUE(has(ui::by_text("Denied. Nothing was sent.")));
  // Denying only marks the request as answered. It stays in the list so that the result can be
  // read, and Close removes it.
  EXPECT_TRUE(s->account.link_requests.peek()[0].answered);
  click("Close");
  EXPECT_TRUE(s->account.link_requests.peek().empty());
  EXPECT_FALSE(has(ui::by_class("modal")));
}

TEST_F(RequestTest, ContinueWithoutASessionClosesSilently) {
  // Takes the login away but keeps the server listed, so the request still names a known server
  // that this device cannot act on.
  s->server.servers.update([](std::vector<models::ServerEntry>& list) { list[0].auth.reset(); });
  mount(ui::component(SignInRequests, s));
  add_request(relay_.open_link());
  settle();
  click("Continue");
  EXPECT_TRUE(s->account.link_requests.peek().empty());
}

}  // namespace
}  // namespace kestrune::testing
