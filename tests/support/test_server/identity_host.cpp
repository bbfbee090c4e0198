/*
 * Turns the options into a configured identity server, attaches the device-link relay to that same
 * server, and hands over the member list last.
 */
#include "support/test_server/identity_host.hpp"

#include <fmt/format.h>

namespace kestrune::testing::test_server {
namespace {

IdentityServer::Options identity_options(const IdentityOptions& o) {
  IdentityServer::Options options;
  options.server.transport = o.plain ? Transport::Plain : Transport::Tls;
  options.server.certificate = o.certificate;
  options.server.port = o.port;
  // It runs for hours: nothing recorded.
  options.server.keep_records = false;
  options.server_id = fmt::format("kts-identity-{}", o.port);
  return options;
}

}  // namespace

// The class declares identity_ before relay_, so the server exists when the relay is given it and
// is destroyed after the relay.
IdentityHost::IdentityHost(IdentityOptions options)
    : identity_(identity_options(options)), relay_(identity_.server()) {
  identity_.set_users(std::move(options.members));
}

std::string IdentityHost::fingerprint() const {
  return identity_.server().transport() == Transport::Plain ? std::string()
                                                            : identity_.server().fingerprint();
}

}  // namespace kestrune::testing::test_server
