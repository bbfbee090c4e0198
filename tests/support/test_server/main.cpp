// kestrune-test-server: one seeded chat server on loopback, for looking at
// the program's screens, for webview tests and for benchmarks.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/file_write.hpp"
#include "crypto/init.hpp"
#include "support/test_server/server.hpp"

namespace {

namespace ts = kestrune::testing::test_server;
using kestrune::testing::Certificate;

constexpr std::string_view kUsage = R"(usage: kestrune-test-server --port PORT [options]

Serves one seeded chat server on 127.0.0.1:PORT until interrupted: categories,
text and voice channels, members with roles, presence and avatars, custom
emoji, stickers, and a #general channel of 10,000 messages with replies,
reactions, attachments and link previews. It is ready when "/health" answers
(the line "ready" is printed then).

Sign in as "tester" with the password "kestrune-test" (an administrator).
Every seeded member (ada, brook, cyrus, ...) signs in with the same password,
and new accounts can be registered; those last until the server stops.

options:
  --port PORT            the loopback port; 0 takes a free one (printed)
  --plain                plain HTTP instead of TLS with a self-signed certificate
  --cert FILE            where the certificate and its key are kept (made on
                         first use), so the client's pin holds across restarts;
                         default: $XDG_STATE_HOME/kestrune-test-server/PORT.pem
                         (~/.local/state/...), none for port 0
  --seed N               the seed of the data (default 1); the same seed gives
                         the same server, sign-in tokens included
  --history N            messages in #general (default 10000)
  --name TEXT            the server's name (default "Test server PORT")
  --push-interval MS     a seeded member posts a new message every MS
                         milliseconds, after typing for a moment (default 0: never)
  --push-channel NAME    the channel of those messages (default general)
  --help                 this text
)";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "kestrune-test-server: " << message << "\n\n" << kUsage;
  std::exit(2);
}

std::uint64_t number(std::string_view option, std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  std::size_t used = 0;
  try {
    value = std::stoull(std::string(text), &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || text.starts_with('-') || value > max)
    usage_error(fmt::format("{} wants a number up to {}, not \"{}\"", option, max, text));
  return value;
}

struct Command {
  ts::Options options;
  bool port_given = false;
  bool name_given = false;
  std::optional<std::filesystem::path> cert_file;
};

Command parse(int argc, char** argv) {
  Command command;
  auto& o = command.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage_error(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--port") {
      o.port = static_cast<std::uint16_t>(number(arg, value(), 65535));
      command.port_given = true;
    } else if (arg == "--plain") {
      o.plain = true;
    } else if (arg == "--cert") {
      command.cert_file = std::filesystem::path(value());
    } else if (arg == "--seed") {
      o.seed.seed = number(arg, value(), UINT64_MAX);
    } else if (arg == "--history") {
      o.seed.history = number(arg, value(), 1'000'000);
    } else if (arg == "--name") {
      o.seed.name = value();
      command.name_given = true;
    } else if (arg == "--push-interval") {
      o.push_interval = std::chrono::milliseconds(number(arg, value(), 86'400'000));
    } else if (arg == "--push-channel") {
      o.push_channel = value();
    } else {
      usage_error(fmt::format("unknown argument \"{}\"", arg));
    }
  }
  if (!command.port_given) usage_error("--port is required");
  if (!command.name_given) o.seed.name = o.port == 0 ? std::string("Test server") : fmt::format("Test server {}", o.port);
  return command;
}

std::filesystem::path default_cert_file(std::uint16_t port) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = state && *state ? std::filesystem::path(state)
                               : home && *home ? std::filesystem::path(home) / ".local" / "state"
                                               : std::filesystem::temp_directory_path();
  return base / "kestrune-test-server" / fmt::format("{}.pem", port);
}

// The PEM block that starts with "-----BEGIN <label>", through its END line.
std::optional<std::string> pem_block(const std::string& text, std::string_view label) {
  const std::size_t begin = text.find(fmt::format("-----BEGIN {}", label));
  if (begin == std::string::npos) return std::nullopt;
  const std::string end_marker = fmt::format("-----END {}-----", label);
  const std::size_t end = text.find(end_marker, begin);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(begin, end + end_marker.size() - begin) + "\n";
}

// The kept certificate, or a new one written there first. A file that is
// there but unusable stops the program rather than being replaced.
Certificate kept_certificate(const std::filesystem::path& file) {
  auto text = kestrune::base::files::read(file);
  if (text) {
    auto cert = pem_block(*text, "CERTIFICATE");
    auto key = pem_block(*text, "PRIVATE KEY");
    if (!cert || !key) {
      std::cerr << "kestrune-test-server: " << file.string()
                << " holds no certificate and private key; move it away to make a new one\n";
      std::exit(1);
    }
    return Certificate{*cert, *key};
  }
  if (text.error() != std::errc::no_such_file_or_directory) {
    std::cerr << "kestrune-test-server: cannot read " << file.string() << ": " << text.error().message() << "\n";
    std::exit(1);
  }
  kestrune::testing::CertificateOptions options;
  options.common_name = "kestrune-test-server";
  options.not_after = std::chrono::hours(24 * 365 * 10);
  Certificate made = kestrune::testing::make_self_signed(options);
  if (auto written = kestrune::base::files::write_private(file, made.certificate_pem + made.private_key_pem); !written) {
    std::cerr << "kestrune-test-server: cannot write " << file.string() << ": " << written.error().message() << "\n";
    std::exit(1);
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  Command command = parse(argc, argv);
  ts::Options& options = command.options;
  kestrune::crypto::init();

  // Blocked before any thread starts, so every thread inherits the mask and
  // only the wait below takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<std::filesystem::path> cert_file = command.cert_file;
  if (!cert_file && !options.plain && options.port != 0) cert_file = default_cert_file(options.port);
  try {
    if (cert_file && !options.plain) options.certificate = kept_certificate(*cert_file);
    ts::TestServer server(options);

    const ts::World world = server.world();
    std::string members;
    for (std::size_t i = 1; i < world.users.size() && i <= 3; ++i) members += world.users[i].username + ", ";
    fmt::print("kestrune-test-server: \"{}\" on {}://{} (seed {})\n", world.info.name, options.plain ? "http" : "https",
               server.address(), options.seed.seed);
    if (!options.plain) {
      fmt::print("  certificate fingerprint: {}\n", server.fingerprint());
      if (cert_file) fmt::print("  certificate kept in {}\n", cert_file->string());
    }
    fmt::print("  sign in as \"{}\" with the password \"{}\" (administrator); {}... use the same password\n",
               ts::kTestUsername, ts::kPassword, members);
    fmt::print("  #general holds {} messages\n", world.messages.at(world.long_channel_id).size());
    if (options.push_interval.count() > 0)
      fmt::print("  a new message in #{} every {} ms\n", options.push_channel, options.push_interval.count());
    fmt::print("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    fmt::print("kestrune-test-server: stopping\n");
  } catch (const std::exception& error) {
    std::cerr << "kestrune-test-server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
