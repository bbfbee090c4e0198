#pragma once
// A fresh configuration directory and registry per test, and a test CA
// standing in for the public roots.

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tls/test_certs.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

class TlsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = make_identity({.common_name = "Kestrune Test CA", .is_ca = true});
    tls::replace_public_roots(tls::PublicRoots::from_pem(ca_.cert_pem()).value());
    tls::reload_registry();
  }
  void TearDown() override { tls::replace_public_roots(nullptr); }

  [[nodiscard]] std::filesystem::path known_servers() const { return dir_ / "known_servers.json"; }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  Identity ca_;
};

}  // namespace kestrune::testing
