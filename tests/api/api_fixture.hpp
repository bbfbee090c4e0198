/*
 * Sets up a test's process state in a fixed order and gives it short ways to run a call and read
 * what came of it.
 */
#pragma once
// A runtime, a fresh configuration directory and registry, and a fake server
// whose self-signed certificate is pinned, for REST tests.

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? std::string("ok") : result.error().message();
}

class ApiFixture : public ::testing::Test {
 protected:
  explicit ApiFixture(FakeServer::Options options = {}) : server_(std::move(options)) {
    // The registry is read again once config_ points at the fresh directory, so pins from an
    // earlier test do not carry over. Pinning has to follow, or the reload would come after it.
    tls::reload_registry();
    if (server_.transport() != Transport::Plain) {
      EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    }
  }

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }

  [[nodiscard]] api::Api api(std::optional<std::string> token = "tok") const {
    return api::Api{server_.address(), std::move(token)};
  }
  [[nodiscard]] Request last_request() const {
    auto all = server_.requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? Request{} : all.back();
  }

  // Declaration order is construction order: the directory must exist before config_ names it.
  // Destruction runs the other way, so server_ goes before runtime_.
  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
  FakeServer server_;
};

}  // namespace kestrune::testing
