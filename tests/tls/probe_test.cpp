// First contact: pinning, public certificates, the plain-HTTP fallback,
// changed certificates, and the websocket upgrade request.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "base/file_write.hpp"

namespace kestrune::api {
namespace {

using testing::FakeServer;
using testing::outcome;
using testing::Transport;

// A fixture without a pin: the probe has to find out.
class Probe : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so what an earlier test left in it must go.
  // Members are initialised before this body runs, so the environment variable already points at
  // the empty temporary directory and the reload finds no file there.
  Probe() { tls::reload_registry(); }
  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }

  testing::TempDir dir_;
  // Declared after dir_ because its initialiser asks dir_ for the path. Members are destroyed in
  // reverse order, so this one goes while the directory object still exists.
  testing::ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
};

TEST_F(Probe, SelfSignedServerIsPinnedOnFirstContact) {
  FakeServer server;
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
  // With no public root behind the certificate, the fingerprint itself becomes the trust. It has
  // to be in memory and in the file, or a restart would lose it.
  EXPECT_EQ(tls::pinned_fingerprint(server.address()), server.certificate().fingerprint());
  EXPECT_NE(base::files::read(dir_ / "known_servers.json")->find(server.certificate().fingerprint()),
            std::string::npos);
  EXPECT_EQ(tls::base_url(server.address()), "https://" + server.address());

  // Known now: only the health request itself.
  const size_t before = server.requests().size();
  // A pinned address skips the probe, so the count grows by exactly one. A second probe would add
  // a request and fail the next line.
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
  EXPECT_EQ(server.requests().size(), before + 1);
}

TEST_F(Probe, PubliclyValidCertificateIsNotPinned) {
  testing::TestCa ca;
  tls::replace_public_roots(tls::PublicRoots::from_pem(ca.root().certificate_pem).value());
  // Tls only and a certificate from the CA installed above: the probe can succeed through the
  // public roots alone.
  FakeServer server(FakeServer::Options{Transport::Tls, ca.issue()});
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
  EXPECT_EQ(tls::pinned_fingerprint(server.address()), std::nullopt);
  // The fingerprint the server showed is still kept for display, although it is not a pin.
  EXPECT_EQ(tls::presented_fingerprint(server.address()), server.certificate().fingerprint());
  // Recorded as verified instead, without a pin.
  EXPECT_EQ(*base::files::read(dir_ / "known_servers.json"),
            "{\n  \"pins\": {},\n  \"verified\": [\n    \"" + server.address() + "\"\n  ]\n}");
  // The roots are process-wide and this fixture does not restore them itself. The checks above are
  // EXPECTs, so a failed one still reaches this line.
  tls::replace_public_roots(nullptr);
}

TEST_F(Probe, PlainServerFallsBackToHttp) {
  FakeServer server(FakeServer::Options{Transport::Plain, std::nullopt});
  const Api api{server.address(), "t"};
  EXPECT_EQ(outcome(run(api.health())), "ok");
  EXPECT_TRUE(tls::is_plain_http(server.address()));
  EXPECT_EQ(tls::base_url(server.address()), "http://" + server.address());
  EXPECT_TRUE(tls::ws_connector(server.address()).is_plain());
  auto request = api.ws_request_for("/ws");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "ws://" + server.address() + "/ws");
  EXPECT_FALSE(server.requests().back().tls);
}

TEST_F(Probe, NoAnswerReportsThePlainRequest) {
  EXPECT_EQ(outcome(run(Api::create("127.0.0.1:1").health())),
            "error sending request for url (http://127.0.0.1:1/health)");
  EXPECT_FALSE(tls::is_plain_http("127.0.0.1:1"));
}

TEST_F(Probe, UnhealthyAndUnexpectedAnswers) {
  FakeServer server(FakeServer::Options{Transport::Plain, std::nullopt});
  // The wording of a bad status depends on what is known. Here 503 arrives while the server is
  // unknown and reads "unexpected answer". After the 200 below has recorded it, 500 reads
  // "unhealthy".
  server.set_health(503);
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())),
            "unexpected answer (503 Service Unavailable)");
  server.set_health(200);
  ASSERT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
  server.set_health(500);
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())), "unhealthy: 500 Internal Server Error");
}

TEST_F(Probe, ChangedCertificateStopsEveryProbe) {
  FakeServer server;
  ASSERT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
  server.set_certificate(testing::make_self_signed());
  // The first attempt after the change meets the new certificate and marks the address. Only the
  // next one is sure to give the fixed sentence, so this line checks no more than the failure.
  EXPECT_NE(outcome(run(Api::create(server.address()).health())), "ok");
  EXPECT_TRUE(tls::certificate_changed(server.address()));
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())),
            std::string(tls::kCertificateChangedSentence));
  // Forgetting drops the pin and the mark together, which makes the next request a first contact
  // that pins the new certificate.
  tls::forget(server.address());
  EXPECT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
}

// Servers that speak both: the HTTPS answer decides, and a slow one counts as none.
class BothSchemes : public Probe {
 protected:
  // The timeouts are process-wide. They are cut to 300 ms so that the hanging routes below end
  // quickly, and the destructor passes an empty value so that later tests do not inherit them.
  BothSchemes() { tls::set_probe_timeouts({std::chrono::milliseconds(300), std::chrono::milliseconds(300)}); }
  ~BothSchemes() override { tls::set_probe_timeouts({}); }
  FakeServer server_{FakeServer::Options{Transport::PlainAndTls, std::nullopt}};
};

TEST_F(BothSchemes, HttpsNotFoundButPlainHealthyIsRecordedAsPlain) {
  server_.route("GET", "/health",
                [](const testing::Request& r) { return testing::Reply::status_only(r.tls ? 404 : 200); });
  EXPECT_EQ(outcome(run(Api::create(server_.address()).health())), "ok");
  EXPECT_TRUE(tls::is_plain_http(server_.address()));
  EXPECT_EQ(tls::pinned_fingerprint(server_.address()), std::nullopt);  // the HTTPS fingerprint is discarded
  // The plain mark lives in memory only, so a run that ends in plain HTTP creates no file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "known_servers.json"));
}

TEST_F(BothSchemes, HttpsSlowerThanTheProbeTimeOutFallsBackToPlain) {
  // The TLS handshake works here and only the answer is withheld, so the probe has to give up on
  // time rather than on a connection error.
  server_.route("GET", "/health", [](const testing::Request& r) {
    return r.tls ? testing::Reply::hang() : testing::Reply::status_only(200);
  });
  EXPECT_EQ(outcome(run(Api::create(server_.address()).health())), "ok");
  EXPECT_TRUE(tls::is_plain_http(server_.address()));
}

TEST_F(BothSchemes, HealthCheckHasItsOwnTimeOut) {
  // Pinning by hand first makes the address known. The probe is then skipped, and the timeout seen
  // below belongs to the health request itself.
  ASSERT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
  server_.route("GET", "/health", testing::Reply::hang());
  EXPECT_EQ(outcome(run(Api::create(server_.address()).health())),
            "error sending request for url (https://" + server_.address() + "/health)");
  EXPECT_EQ(server_.requests().size(), 1u);  // a pinned server is not probed again
}

TEST_F(Probe, WebsocketRequestHeaders) {
  FakeServer server;
  ASSERT_EQ(outcome(run(Api::create(server.address()).health())), "ok");
  auto with_token = Api{server.address(), "tok"}.ws_request_for("/ws/dm");
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->url, "wss://" + server.address() + "/ws/dm");
  ASSERT_EQ(with_token->headers.size(), 6u);
  EXPECT_EQ(with_token->headers[0], (std::pair<std::string, std::string>{"Host", server.address()}));
  EXPECT_EQ(with_token->headers[4].first, "Sec-WebSocket-Key");
  // The key is 16 random bytes in base64, which takes 24 characters including the padding.
  EXPECT_EQ(with_token->headers[4].second.size(), 24u);
  EXPECT_EQ(with_token->headers[5], (std::pair<std::string, std::string>{"authorization", "Bearer tok"}));
  EXPECT_FALSE(tls::ws_connector(server.address()).is_plain());

  auto without = Api::create(server.address()).ws_request_for("/ws");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->header("authorization"), nullptr);
  // A line break cannot stand in a header value, so such a token gives no request at all instead
  // of a malformed one.
  EXPECT_FALSE((Api{server.address(), "bad\ntoken"}.ws_request_for("/ws")));
}

}  // namespace
}  // namespace kestrune::api
