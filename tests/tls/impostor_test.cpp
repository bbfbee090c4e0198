// An impostor at a known server's address, before and after a restart: one
// with a self-signed certificate, and one that cuts HTTPS while plain HTTP
// answers. It never gets a pin, the address is never marked plain, and the
// token never reaches it; the real server is accepted again when it is back.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"
#include "base/file_write.hpp"

namespace kestrune::api {
namespace {

using testing::FakeServer;
using testing::outcome;
using testing::Transport;

constexpr const char* kToken = "secret-token";

class Impostor : public ::testing::Test {
 protected:
  Impostor() { tls::reload_registry(); }
  ~Impostor() override { tls::replace_public_roots(nullptr); }

  // What a connection does: the probe, then a call that carries the token.
  std::string connect(const FakeServer& server) {
    const Api api{server.address(), kToken};
    auto healthy = rt::block_on_ui(api.health());
    if (!healthy) return healthy.error().message();
    return outcome(rt::block_on_ui(api.list_roles()));
  }
  static bool token_seen_since(const FakeServer& server, size_t from) {
    const auto all = server.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].header("authorization").value_or("").find(kToken) != std::string::npos) return true;
    return false;
  }
  // The impostor's visit twice: in this process, then in a new one reading
  // the same file. The pin, if any, stays what it was.
  void expect_refused_before_and_after_restart(const FakeServer& server,
                                               std::optional<std::string> pin = {}) {
    for (const char* when : {"before the restart", "after the restart"}) {
      const size_t from = server.requests().size();
      EXPECT_NE(connect(server), "ok") << when;
      EXPECT_FALSE(token_seen_since(server, from)) << when;
      EXPECT_EQ(tls::pinned_fingerprint(server.address()), pin) << when;
      EXPECT_FALSE(tls::is_plain_http(server.address())) << when;
      tls::reload_registry();
    }
  }

  testing::TempDir dir_;
  testing::ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
};

// A server whose certificate passed the public roots on first contact.
class PublicServer : public Impostor {
 protected:
  PublicServer() {
    tls::replace_public_roots(tls::PublicRoots::from_pem(ca_.root().certificate_pem).value());
    server_.route("GET", "/api/v1/roles", testing::Reply::json("[]"));
    EXPECT_EQ(connect(server_), "ok");
    EXPECT_TRUE(tls::is_publicly_verified(server_.address()));
  }
  testing::TestCa ca_;
  testing::Certificate real_ = ca_.issue();
  FakeServer server_{FakeServer::Options{Transport::PlainAndTls, real_}};
};

TEST_F(PublicServer, ASelfSignedImpostorIsNeverPinned) {
  server_.set_certificate(testing::make_self_signed());
  expect_refused_before_and_after_restart(server_);
  EXPECT_FALSE(tls::certificate_changed(server_.address()));  // the real server may still come back

  server_.set_certificate(real_);
  EXPECT_EQ(connect(server_), "ok");
  EXPECT_EQ(tls::pinned_fingerprint(server_.address()), std::nullopt);
}

TEST_F(PublicServer, CuttingHttpsNeverDowngradesToPlain) {
  server_.set_transport(Transport::Plain);
  expect_refused_before_and_after_restart(server_);

  server_.set_transport(Transport::PlainAndTls);
  EXPECT_EQ(connect(server_), "ok");
  EXPECT_TRUE(server_.requests().back().tls);
}

TEST_F(PublicServer, AnImportedPinDoesNotWeakenThePublicRoots) {
  const testing::Certificate impostor = testing::make_self_signed();
  ASSERT_TRUE(tls::pin_if_unknown(server_.address(), impostor.fingerprint()));
  EXPECT_EQ(tls::pinned_fingerprint(server_.address()), std::nullopt);
  server_.set_certificate(impostor);
  const size_t from = server_.requests().size();
  EXPECT_NE(connect(server_), "ok");
  EXPECT_FALSE(token_seen_since(server_, from));
}

TEST_F(PublicServer, ForgettingTheServerStartsOver) {
  tls::forget(server_.address());
  EXPECT_FALSE(tls::is_publicly_verified(server_.address()));
  tls::reload_registry();
  EXPECT_FALSE(tls::is_publicly_verified(server_.address()));
  // A self-signed server at that address is now a first contact again.
  server_.set_certificate(testing::make_self_signed());
  EXPECT_EQ(connect(server_), "ok");
  EXPECT_EQ(tls::pinned_fingerprint(server_.address()), server_.fingerprint());
}

// A public server whose HTTPS health check fails still spoke TLS: no plain fallback.
TEST_F(Impostor, AFailingPublicServerIsNotTriedOverPlainHttp) {
  testing::TestCa ca;
  tls::replace_public_roots(tls::PublicRoots::from_pem(ca.root().certificate_pem).value());
  FakeServer server(FakeServer::Options{Transport::PlainAndTls, ca.issue()});
  server.route("GET", "/health",
               [](const testing::Request& r) { return testing::Reply::status_only(r.tls ? 503 : 200); });
  EXPECT_EQ(outcome(rt::block_on_ui(Api::create(server.address()).health())),
            "unexpected answer (503 Service Unavailable)");
  EXPECT_FALSE(tls::is_plain_http(server.address()));
  EXPECT_TRUE(tls::is_publicly_verified(server.address()));
  for (const auto& request : server.requests()) EXPECT_TRUE(request.tls);
}

// A self-signed server pinned on first contact.
class PinnedServer : public Impostor {
 protected:
  PinnedServer() {
    server_.route("GET", "/api/v1/roles", testing::Reply::json("[]"));
    EXPECT_EQ(connect(server_), "ok");
    EXPECT_EQ(tls::pinned_fingerprint(server_.address()), server_.fingerprint());
  }
  FakeServer server_{FakeServer::Options{Transport::PlainAndTls, std::nullopt}};
};

TEST_F(PinnedServer, CuttingHttpsNeverDowngradesToPlain) {
  server_.set_transport(Transport::Plain);
  expect_refused_before_and_after_restart(server_, server_.fingerprint());
  server_.set_transport(Transport::PlainAndTls);
  EXPECT_EQ(connect(server_), "ok");
}

}  // namespace
}  // namespace kestrune::api
