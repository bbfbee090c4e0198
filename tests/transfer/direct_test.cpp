// The direct path's pieces: the datagram sorting of the shared socket, the
// certificate pin, the stream framing, and two peers in one process
// connecting over loopback (or the host's own address) with ICE and QUIC.

#include "transfer/quic/peer.hpp"

#include <gtest/gtest.h>

#include "rt/runtime.hpp"
#include "rtc/stun.hpp"
#include "support/log_capture.hpp"
#include "transfer/envelope.hpp"
#include "transfer/quic/direct.hpp"
#include "transfer/transfer_session.hpp"

namespace kestrune::transfer::quic {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Zero-filled bytes with the STUN magic cookie at offsets 4 to 7 and a chosen first byte, so a
// case can vary just the size or the leading bits. Sizes below 8 get no cookie, which keeps the
// writes in range.
Bytes stun_shaped(std::size_t size, std::uint8_t first = 0) {
  Bytes b(size, 0);
  if (size > 0) b[0] = first;
  if (size >= 8) {
    b[4] = 0x21;
    b[5] = 0x12;
    b[6] = 0xA4;
    b[7] = 0x42;
  }
  return b;
}

TEST(DemuxTest, OnlyDatagramsShapedLikeStunGoToTheAgent) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool stun;
  };
  // Each refused case misses one condition: 19 bytes is one short of STUN's 20-byte header, and a
  // first byte of 4 is one above the accepted 3. The 1200-byte packet carries the cookie as well,
  // so its first byte alone must keep it from the agent.
  const Case cases[] = {
      {"19 bytes that start like STUN", stun_shaped(19), false},
      {"20 bytes, first byte 0, the cookie", stun_shaped(20), true},
      {"first byte 3", stun_shaped(20, 3), true},
      {"first byte 4", stun_shaped(20, 4), false},
      {"a QUIC long header", stun_shaped(1200, 0xC3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stun(c.bytes), c.stun) << c.what;
}

TEST(DemuxTest, SortingDropsStunAndKeepsTheRestInOrder) {
  auto ice =
      std::make_shared<SharedIce>(rtc::IceAgent(rtc::IceCredentials::random(), rtc::IceRole::controlled));
  const auto local = rtc::Address::v4(127, 0, 0, 1, 4000);
  const auto a = rtc::Address::v4(127, 0, 0, 1, 5001);
  const auto b = rtc::Address::v4(127, 0, 0, 1, 5002);
  const auto c = rtc::Address::v4(127, 0, 0, 1, 5003);
  auto request = rtc::stun::binding_request(rtc::stun::random_transaction_id());
  // The STUN request sits between two datagrams whose first bytes are above STUN's range, so
  // removing it has to close the gap without swapping its neighbours.
  std::vector<Datagram> batch{
      {a, Bytes{0x40, 1, 2}}, {b, Bytes(request.begin(), request.end())}, {c, Bytes{0x41, 9}}};
  // Subscribed before the sort, so that has_changed() below reports a wake-up caused by this
  // batch.
  auto wake = ice->wake.subscribe();
  sort_batch(batch, *ice, local);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].from, a);
  EXPECT_EQ(batch[1].from, c);
  EXPECT_EQ(batch[1].bytes, (Bytes{0x41, 9}));
  EXPECT_TRUE(wake.has_changed()) << "a parsed STUN message wakes the ICE task";

  std::vector<Datagram> only_stun{{a, stun_shaped(20)}, {b, Bytes(request.begin(), request.end())}};
  sort_batch(only_stun, *ice, local);
  EXPECT_TRUE(only_stun.empty());
}

TEST(PinTest, FingerprintsAreReadInEitherCaseAndNothingElse) {
  const std::string lower(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  // A digest is 32 bytes, so the text must have exactly 64 hex digits: 62 and 66 stand for 31 and
  // 33 bytes. The last case has the right length but ends in a letter that is no hex digit.
  const Case cases[] = {
      {lower, true},
      {std::string(64, 'F'), true},
      {std::string(62, 'a'), false},
      {std::string(66, 'a'), false},
      {std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    auto pin = PinnedPeer::from_hex(c.text);
    EXPECT_EQ(pin.has_value(), c.ok) << c.text;
    if (!pin) {
      EXPECT_EQ(pin.error().message(), "bad certificate fingerprint");
    }
  }
  EXPECT_EQ(PinnedPeer::from_hex(std::string(64, 'F'))->digest[31], 0xFF);
}

TEST(PinTest, OnlyTheCertificateWithTheDigestIsAccepted) {
  auto mine = PeerCertificate::generate();
  auto other = PeerCertificate::generate();
  ASSERT_TRUE(mine && other);
  EXPECT_NE(mine->fingerprint, other->fingerprint);
  PinnedPeer pin{mine->fingerprint};
  EXPECT_TRUE(pin.accepts(mine->der));
  EXPECT_FALSE(pin.accepts(other->der));
  // One flipped bit in the middle of the digest is enough for a refusal, so comparing only the
  // first or last bytes would fail here.
  PinnedPeer off = pin;
  off.digest[17] ^= 1;
  EXPECT_FALSE(off.accepts(mine->der));
  EXPECT_EQ(PinnedPeer{}.debug().substr(0, 14), "PinnedPeer([0,");
}

TEST(StreamFramingTest, LengthsUpToTheLimitPassAndThePrefaceIsChecked) {
  const std::string preface(envelope::kPreface);
  // The length goes ahead of its frame as four bytes, highest first: 1,048,576 is 0x00100000 and
  // becomes 00 10 00 00.
  auto length = [](std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  };
  envelope::Decoder ok;
  // A length of 0 is a whole frame by itself. The next length and its body come in separate calls,
  // so the decoder has to remember where it stopped between feeds.
  ASSERT_TRUE(ok.feed(preface + length(0)));
  ASSERT_TRUE(ok.feed(length(1'048'576)));
  ASSERT_TRUE(ok.feed(std::string(1'048'576, 'x')));
  ASSERT_EQ(ok.frames().size(), 2u);
  EXPECT_EQ(ok.frames()[0], "");
  EXPECT_EQ(ok.frames()[1].size(), 1'048'576u);

  envelope::Decoder big;
  // One byte over the limit is refused on the length alone, before any of the body is fed.
  auto too_big = big.feed(preface + length(1'048'577));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "oversized frame (1048577 bytes)");
  EXPECT_FALSE(big.feed("more")) << "a broken stream stays broken";

  envelope::Decoder wrong;
  auto bad = wrong.feed("KTF2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unexpected stream preface");
}

TEST(StunAddressTest, TheHostIsTheTextBeforeTheLastColonWithoutBrackets) {
  struct Case {
    const char* server;
    const char* host;
  };
  // With brackets, the colons inside an IPv6 literal aren't taken for the port separator:
  // [::1]:8443 gives ::1.
  const Case cases[] = {{"chat.example", "chat.example"},
                        {"chat.example:8443", "chat.example"},
                        {"[::1]:8443", "::1"},
                        {"10.0.0.2:80", "10.0.0.2"}};
  for (const auto& c : cases) EXPECT_EQ(stun_host(c.server), c.host) << c.server;

  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  EXPECT_EQ(rt::block_on_ui(stun_addr("10.0.0.2:80", 0)), std::nullopt) << "port 0: no STUN";
  // The server's host is joined to the port passed in: the 80 in the text gives way to 3478.
  EXPECT_EQ(rt::block_on_ui(stun_addr("10.0.0.2:80", 3478)), rtc::Address::v4(10, 0, 0, 2, 3478));
  EXPECT_EQ(rt::block_on_ui(stun_addr("[::1]:80", 3478)), std::nullopt) << "IPv6 literals give none";
}

// Two peers on the UI executor, connected as the two sides of a transfer.
class PeerPairTest : public ::testing::Test {
 protected:
  // The flag tells the roles apart: true for the sending side, false for the receiving one. Run
  // this before exchange() and connect(), and again after each connect(), which gives both peers
  // away.
  void gather() {
    sender_ = rt::block_on_ui(Peer::gather(std::nullopt, true)).value();
    receiver_ = rt::block_on_ui(Peer::gather(std::nullopt, false)).value();
  }
  void exchange() {
    ASSERT_TRUE(receiver_->set_remote(sender_->description()));
    ASSERT_TRUE(sender_->set_remote(receiver_->description()));
  }
  // Both connects at once; their results.
  std::pair<Result<proto::Link>, Result<proto::Link>> connect(rt::Duration limit) {
    // Both tasks are started before either is waited for, because each side needs the other to
    // answer. The moves leave sender_ and receiver_ null.
    auto s = rt::spawn(rt::Runtime::current().ui(), Peer::connect(std::move(sender_), limit));
    auto r = rt::spawn(rt::Runtime::current().ui(), Peer::connect(std::move(receiver_), limit));
    rt::run_ui_until([&] { return s.ended() && r.ended(); }, 30s);
    return {s.take(), r.take()};
  }

  // Declared ahead of the peers so that it is destroyed after them, as members go in reverse
  // order.
  rt::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<Peer> sender_, receiver_;
};

TEST_F(PeerPairTest, DescriptionsCarryCredentialsCandidatesAndTheFingerprint) {
  gather();
  auto d = sender_->description();
  EXPECT_EQ(d.ufrag.size(), 16u);
  EXPECT_EQ(d.pwd.size(), 22u);
  ASSERT_FALSE(d.candidates.empty());
  EXPECT_NE(d.candidates.front().find(" typ host"), std::string::npos);
  EXPECT_EQ(d.fingerprint, hex(sender_->local_fingerprint()));
  EXPECT_EQ(sender_->description(), d) << "every description of one peer is the same";
  EXPECT_NE(receiver_->description().ufrag, d.ufrag);
  EXPECT_EQ(Description::from_json(d.to_json()), d);

  auto bad = d;
  // set_remote() reads the fingerprint itself, so a malformed one fails here and not later in the
  // handshake.
  bad.fingerprint = "zz";
  EXPECT_EQ(receiver_->set_remote(bad).error().message(), "bad certificate fingerprint");
}

TEST_F(PeerPairTest, FramesCrossTheLinkBothWaysAndTheEndIsOrderly) {
  gather();
  exchange();
  auto [s, r] = connect(12s);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(r) << r.error().message();
  // All 201 sends come before the first recv(), so the link has to take about 12 MB while nobody
  // reads the other end's queue. Closing outbound is what ends the read loop: recv() gives nothing
  // once the last frame is through.
  auto exchange_frames = [](proto::Link& a, proto::Link& b) -> rt::Task<std::vector<std::string>> {
    std::vector<std::string> got;
    for (int i = 0; i < 200; ++i)
      (void)co_await a.outbound.send(std::string(60'000, static_cast<char>('a' + i % 26)));
    (void)co_await a.outbound.send(std::string());
    a.outbound.close();
    for (;;) {
      auto f = co_await b.inbound.recv();
      if (!f) break;
      got.push_back(std::move(*f));
    }
    co_return got;
  };
  // The reply is started before the frames go the other way, so both directions are in use
  // together. The lambda captures nothing and takes the link as a parameter, because the coroutine
  // may run on after the lambda object is gone, while r stays in scope.
  auto back = rt::spawn(rt::Runtime::current().ui(), [](proto::Link& b) -> rt::Task<void> {
    (void)co_await b.outbound.send("reply");
    b.outbound.close();
  }(*r));
  auto got = rt::block_on_ui(exchange_frames(*s, *r));
  ASSERT_EQ(got.size(), 201u);
  EXPECT_EQ(got[25], std::string(60'000, 'z'));
  EXPECT_EQ(got.back(), "");
  auto reply = rt::block_on_ui(s->inbound.recv());
  EXPECT_EQ(reply, std::optional<std::string>("reply"));
}

TEST_F(PeerPairTest, ACertificateThatIsNotThePinnedOneIsRefused) {
  struct Case {
    const char* what;
    bool wrong_sender;  // else the receiver presents the wrong one
  };
  for (const Case c : {Case{"client", true}, Case{"server", false}}) {
    SCOPED_TRACE(c.what);
    gather();
    // Both descriptions are taken before the certificate is replaced, so the other side pins the
    // old fingerprint while the handshake presents the new certificate.
    const auto from_sender = sender_->description();
    const auto from_receiver = receiver_->description();
    (c.wrong_sender ? sender_ : receiver_)->replace_certificate(PeerCertificate::generate().value());
    ASSERT_TRUE(receiver_->set_remote(from_sender));
    ASSERT_TRUE(sender_->set_remote(from_receiver));
    auto [s, r] = connect(3s);
    EXPECT_FALSE(s);
    EXPECT_FALSE(r);
    // The two sides fail differently. A wrong receiver certificate gives the sender a handshake
    // error, matched by its prefix through rfind() at position 0. A receiver that meets a wrong
    // sender reports only that no direct path was found.
    if (!c.wrong_sender) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message().rfind("QUIC handshake: ", 0), 0u) << s.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "no direct path to the other side") << "the server kept accepting";
    }
  }
}

TEST_F(PeerPairTest, WithoutTheOtherSidesDescriptionThereIsNoAttempt) {
  gather();
  // set_remote() was never called, so connect() has no fingerprint to pin and no candidates to
  // try.
  auto link = rt::block_on_ui(Peer::connect(std::move(sender_), 1s));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "no remote description");
}

// The choice between the direct path and the relay, with both replaced.
TEST(EstablishTest, TheRelayIsUsedOnlyWhenAllowedAndTheDirectPathGaveNoLink) {
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  struct Case {
    const char* what;
    Acceptance acceptance;
    bool direct_links;
    std::optional<Status> error;  // none: linked
    std::optional<bool> route;    // the route update posted
    bool relay_opened;
    bool relay_signalled;
    const char* logged;  // the info line about the route, none when nothing was said
  };
  const auto relay_not_allowed =
      Status::failed("Couldn't connect directly, and this server doesn't relay transfers");
  const char* kUsingRelay = "transfer t1: no direct path, using the relay";
  // The relay is opened in two cases but signalled in one: falling back sends a relay message,
  // while a forced relay opens without it. With no relay allowed no link comes about, so no route
  // update is posted either.
  const Case cases[] = {
      {"direct link", {.relay_allowed = true}, true, std::nullopt, false, false, false, nullptr},
      {"no direct link, relay allowed",
       {.relay_allowed = true},
       false,
       std::nullopt,
       true,
       true,
       true,
       kUsingRelay},
      {"no direct link, no relay",
       {.relay_allowed = false},
       false,
       relay_not_allowed,
       std::nullopt,
       false,
       false,
       "transfer t1: no direct path, and the server doesn't relay transfers"},
      {"relay forced",
       {.relay = true, .relay_allowed = true},
       true,
       std::nullopt,
       true,
       true,
       false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kestrune::testing::LogCapture log("info");
    // The test holds the far end of every channel. What the session sends is read from out_rx and
    // upd_rx after establish(); in_tx, limit_tx and cancel_tx are not used but stay in scope, so
    // their channels keep a sender during the call.
    auto [out_tx, out_rx] = rt::unbounded<std::string>();
    auto [upd_tx, upd_rx] = rt::unbounded<Update>();
    auto [in_tx, in_rx] = rt::unbounded<nlohmann::json>();
    auto [limit_tx, limit_rx] = rt::watch<std::uint64_t>(0);
    auto [cancel_tx, cancel_rx] = rt::oneshot<>();
    bool direct_called = false;
    bool relay_opened = false;
    Session session{.id = "t1",
                    .server = "127.0.0.1:1",
                    .token = "tok",
                    .peer_id = "bob",
                    .file_name = "a.txt",
                    .files = std::nullopt,
                    .outgoing = out_tx,
                    .updates = upd_tx,
                    .inbox = std::move(in_rx),
                    .limit = std::move(limit_rx),
                    .cancel = std::move(cancel_rx),
                    .direct = {},
                    .open_relay = {}};
    session.direct = [&](Session&, const Acceptance&,
                         bool) -> rt::Task<std::expected<std::optional<proto::Link>, Status>> {
      direct_called = true;
      // An empty optional means that no link was found, which is distinct from an error Status and
      // lets establish() go on to the relay.
      if (!c.direct_links) co_return std::optional<proto::Link>();
      co_return std::optional<proto::Link>(proto::memory_pair(4).first);
    };
    session.open_relay = [&](std::string, std::string, std::string) -> rt::Task<Result<proto::Link>> {
      relay_opened = true;
      co_return proto::memory_pair(4).first;
    };
    auto linked = rt::block_on_ui(session.establish(c.acceptance, true));
    EXPECT_EQ(linked.has_value(), !c.error.has_value());
    if (!linked && c.error) {
      EXPECT_EQ(linked.error(), *c.error);
    }
    EXPECT_EQ(direct_called, !c.acceptance.relay);
    EXPECT_EQ(relay_opened, c.relay_opened);
    std::optional<bool> route;
    while (auto u = upd_rx.try_recv())
      if (auto* r = std::get_if<RouteUpdate>(&*u)) route = r->relayed;
    EXPECT_EQ(route, c.route);
    bool signalled = false;
    while (auto text = out_rx.try_recv())
      signalled = signalled || text->find(R"("type":"relay")") != std::string::npos;
    EXPECT_EQ(signalled, c.relay_signalled);
    std::vector<std::string> said;  // at info level, by its text
    // Keeps the text after the first colon and space, which drops what the log puts before the
    // message. The message has another such pair after the transfer id, so searching from the end
    // would cut it short.
    for (const auto& line : log.lines())
      if (line.starts_with("info ") && line.find("no direct path") != std::string::npos)
        said.push_back(line.substr(line.find(": ") + 2));
    EXPECT_EQ(said, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestrune::transfer::quic
