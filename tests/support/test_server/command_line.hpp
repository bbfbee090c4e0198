#pragma once
// The command line of kestrune-test-server, read into what the program needs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server/server.hpp"

namespace kestrune::testing::test_server {

// The help text, naming the test account.
[[nodiscard]] std::string_view usage();

struct Command {
  bool help = false;  // --help: print usage() and nothing else
  Options options;
  std::optional<std::filesystem::path> cert_file;  // --cert, or the default place for a fixed TLS port
  // --identity-port: an identity server beside the chat server (0: a free port).
  std::optional<std::uint16_t> identity_port;
  // Where its certificate is kept: beside the chat server's, named after its port.
  std::optional<std::filesystem::path> identity_cert_file;
  // --client-config: a configuration folder for the program, signed in as the test account.
  std::optional<std::filesystem::path> client_config;
};

// The arguments after the program name; the error says what is wrong with them.
[[nodiscard]] std::expected<Command, std::string> parse_command_line(
    const std::vector<std::string_view>& args);

// Where the certificate of a TLS server on `port` is kept when --cert is not
// given: $XDG_STATE_HOME (else ~/.local/state) / kestrune-test-server / PORT.pem.
[[nodiscard]] std::filesystem::path default_cert_file(std::uint16_t port);

}  // namespace kestrune::testing::test_server
