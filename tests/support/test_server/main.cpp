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
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_write.hpp"
#include "crypto/init.hpp"
#include "rt/runtime.hpp"
#include "support/test_server/command_line.hpp"
#include "support/test_server/identity_host.hpp"

namespace {

namespace ts = kestrune::testing::test_server;
using kestrune::testing::Certificate;

// The PEM block that starts with "-----BEGIN <label>", through its END line.
std::optional<std::string> pem_block(const std::string& text, std::string_view label) {
  // The label is matched without its closing dashes, so the text right after "BEGIN " must start
  // with it: "PRIVATE KEY" does not match a block headed "EC PRIVATE KEY".
  const std::size_t begin = text.find(fmt::format("-----BEGIN {}", label));
  if (begin == std::string::npos) return std::nullopt;
  const std::string end_marker = fmt::format("-----END {}-----", label);
  // The search starts at the BEGIN line, so an END line further up the file is not taken. A block
  // with no END line counts as missing.
  const std::size_t end = text.find(end_marker, begin);
  if (end == std::string::npos) return std::nullopt;
  // find gives the start of the END marker, so the marker's own length is added to take it into
  // the result.
  return text.substr(begin, end + end_marker.size() - begin) + "\n";
}

// The kept certificate, or a new one written there first. A file that is
// there but unusable stops the program rather than being replaced.
Certificate kept_certificate(const std::filesystem::path& file) {
  // main may call this twice, for the chat server and for the identity server. If both name the
  // same path, the second call reads what the first one wrote.
  auto text = kestrune::base::files::read(file);
  if (text) {
    auto cert = pem_block(*text, "CERTIFICATE");
    auto key = pem_block(*text, "PRIVATE KEY");
    // Both blocks must be there. A file with just one of them ends the program with status 1 and
    // stays as it was.
    if (!cert || !key) {
      std::cerr << "kestrune-test-server: " << file.string()
                << " holds no certificate and private key; move it away to make a new one\n";
      std::exit(1);
    }
    return Certificate{*cert, *key};
  }
  // Only a file that does not exist leads on to making one. Any other read error, such as missing
  // rights, stops here, so an existing certificate is not overwritten.
  if (text.error() != std::errc::no_such_file_or_directory) {
    std::cerr << "kestrune-test-server: cannot read " << file.string() << ": " << text.error().message()
              << "\n";
    std::exit(1);
  }
  kestrune::testing::CertificateOptions options;
  options.common_name = "kestrune-test-server";
  // 24 * 365 * 10 is 87,600 hours, ten years of 365 days.
  options.not_after = std::chrono::hours(24 * 365 * 10);
  Certificate made = kestrune::testing::make_self_signed(options);
  // Both blocks go into one file. Reading them back goes by label, so their order in the file does
  // not matter.
  if (auto written = kestrune::base::files::write_private(file, made.certificate_pem + made.private_key_pem);
      !written) {
    std::cerr << "kestrune-test-server: cannot write " << file.string() << ": " << written.error().message()
              << "\n";
    std::exit(1);
  }
  // The pair just made is returned as it is in memory. Later runs read the file and so show the
  // same fingerprint.
  return made;
}

// The program's saved-server list with this server, signed in as the test account.
void write_client_config(const std::filesystem::path& dir, const ts::TestServer& server) {
  // The test account is looked up by name because its id is drawn from the seed and differs from
  // one seed to the next.
  const std::string id = server.user_id(ts::kTestUsername);
  // nlohmann::json reads a brace list of pairs that start with a string as an object. json::array
  // keeps the outer level a list, so the result has the shape [{"address": ..., "auth": {...}}]
  // even with one server.
  const nlohmann::json servers = nlohmann::json::array({{{"address", server.address()},
                                                         {"auth",
                                                          {{"token", server.token_for(id)},
                                                           {"user_id", id},
                                                           {"username", ts::kTestUsername},
                                                           {"role", "admin"}}}}});
  // The error_code overload keeps create_directories from throwing. A folder that could not be
  // made shows up as a failed write just below, with the file's path in the message.
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (auto written = kestrune::base::files::write_private(dir / "servers.json", servers.dump(2)); !written) {
    std::cerr << "kestrune-test-server: cannot write " << (dir / "servers.json").string() << ": "
              << written.error().message() << "\n";
    std::exit(1);
  }
}

}  // namespace

// Parses the command line, starts the servers, prints what they hold, then waits for a signal. The
// exit status is 2 for a command line that cannot be used, 1 for a failure while starting or
// running, and 0 after help or a normal stop.
int main(int argc, char** argv) {
  // The range starts at argv + 1 to leave out the program's name. The views point into argv, which
  // stays valid until the program ends.
  auto parsed = ts::parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!parsed) {
    std::cerr << "kestrune-test-server: " << parsed.error() << "\n\n" << ts::usage();
    return 2;
  }
  if (parsed->help) {
    std::cout << ts::usage();
    return 0;
  }
  // A reference, so the certificate set below lands in the options that the server is then built
  // from.
  ts::Options& options = parsed->options;
  const std::optional<std::filesystem::path>& cert_file = parsed->cert_file;
  kestrune::crypto::init();

  // Blocked before any thread starts, so every thread inherits the mask and
  // only the wait below takes the signals.
  sigset_t stop_signals;
  // A signal that arrives while the servers start stays pending until sigwait takes it, so
  // start-up runs to its end first and the normal stop follows.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed raises SIGPIPE, whose default action ends the
  // process. Ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    if (cert_file) options.certificate = kept_certificate(*cert_file);
    // ada's file transfers run the program's sessions, which need its runtime.
    kestrune::rt::Runtime runtime{kestrune::rt::RuntimeOptions{2, 2}};
    // Declared after the runtime and before the identity server. Locals are destroyed in reverse,
    // so the identity server goes first, then this one, and the runtime last.
    ts::TestServer server(options);
    // One copy taken at start: the checks and the summary below describe the world as it was then,
    // whatever clients change later.
    const ts::World world = server.world();
    // Stays empty unless an identity port was given. Its members come from the same world, so both
    // servers know the same accounts.
    std::optional<ts::IdentityHost> identity;
    if (parsed->identity_port) {
      ts::IdentityOptions id{.port = *parsed->identity_port, .plain = options.plain, .members = world.users};
      if (parsed->identity_cert_file) id.certificate = kept_certificate(*parsed->identity_cert_file);
      identity.emplace(std::move(id));
    }

    // Checked here rather than in the parser because the channel names exist only once the world
    // is seeded. The loop runs through all channels even after a match, to collect the names for
    // the message.
    if (options.push_interval.count() > 0) {
      std::string names;
      bool known = false;
      for (const auto& channel : world.channels) {
        if (channel.kind != "text") continue;
        known |= channel.name == options.push_channel;
        names += (names.empty() ? "" : ", ") + channel.name;
      }
      if (!known) {
        std::cerr << "kestrune-test-server: --push-channel: no text channel is called \""
                  << options.push_channel << "\" (there are " << names << ")\n";
        return 2;
      }
    }
    std::string members;
    // Starts at 1 because the seeder puts the test account first. At most three names are taken,
    // each with a trailing comma: "ada, brook, cyrus, " for the seeded names.
    for (std::size_t i = 1; i < world.users.size() && i <= 3; ++i) members += world.users[i].username + ", ";
    fmt::print("kestrune-test-server: \"{}\" on {}://{} (seed {})\n", world.info.name,
               options.plain ? "http" : "https", server.address(), options.seed.seed);
    if (!options.plain) {
      fmt::print("  certificate fingerprint: {}\n", server.fingerprint());
      if (cert_file) fmt::print("  certificate kept in {}\n", cert_file->string());
    }
    fmt::print("  sign in as \"{}\" with the password \"{}\" (administrator); {}... use the same password\n",
               ts::kTestUsername, ts::kPassword, members);
    // world is const, so the lookup uses at(), which does not add a missing entry. It would throw
    // instead and end in the handler below.
    fmt::print("  #general holds {} messages\n", world.messages.at(world.long_channel_id).size());
    fmt::print("  DMs: {} answers; voice: {} speaks in {}\n", ts::kAnswerer, server.speaker().username,
               server.speaker_channel());
    fmt::print("  files: write \"send me a file\" to {}; files sent to her are {}\n", ts::kAnswerer,
               options.inbox ? "kept in " + options.inbox->string() : std::string("declined (no --inbox)"));
    if (options.offer_file)
      fmt::print("  {} offers {} to every member who comes online\n", ts::kAnswerer,
                 options.offer_file->string());
    if (identity) {
      fmt::print("  identity server on {}://{}\n", options.plain ? "http" : "https", identity->address());
      if (!options.plain) fmt::print("  identity certificate fingerprint: {}\n", identity->fingerprint());
    }
    const auto& seed = options.seed;
    // The sum is only a test for whether any extra was asked for. "a quarter" stands for the
    // seeder's one-in-four draw when no number online was given.
    if (seed.extra_channels + seed.extra_members + seed.extra_emojis + seed.extra_clips + seed.extra_roles +
            seed.extra_categories + seed.extra_invites + seed.extra_sticker_packs + seed.extra_banned >
        0)
      fmt::print(
          "  extra: {} channels, {} members ({} online), {} emoji, {} clips, {} roles, {} categories, {} "
          "invites,"
          " {} sticker packs, {} banned\n",
          seed.extra_channels, seed.extra_members,
          seed.extra_online ? fmt::format("{}", *seed.extra_online) : std::string("a quarter"),
          seed.extra_emojis, seed.extra_clips, seed.extra_roles, seed.extra_categories, seed.extra_invites,
          seed.extra_sticker_packs, seed.extra_banned);
    if (seed.channel_name_length > 0)
      fmt::print("  the extra channels' names are {} characters long\n", seed.channel_name_length);
    if (options.presence_churn > 0) fmt::print("  {} presence events a second\n", options.presence_churn);
    if (options.avatar_bomb)
      fmt::print("  {}'s avatar is 8000x8000 pixels{}\n", ts::kTestUsername,
                 options.avatar_bomb_interval.count() > 0
                     ? fmt::format(", announced every {} ms", options.avatar_bomb_interval.count())
                     : std::string());
    if (options.push_interval.count() > 0)
      fmt::print("  a new message in #{} every {} ms\n", options.push_channel, options.push_interval.count());
    // Written once the server exists, since the file holds its address and a token it issued, and
    // before "ready", so a script that waits for that line finds the folder complete.
    if (parsed->client_config) {
      write_client_config(*parsed->client_config, server);
      fmt::print("  a signed-in configuration folder: {}\n", parsed->client_config->string());
    }
    fmt::print("ready\n");
    // Output to a pipe is buffered in blocks. Without the flush, a parent process waiting for
    // "ready" would not see it while the program sits in sigwait.
    std::fflush(stdout);

    int received = 0;
    // Takes either stop signal, pending or new. Leaving the block afterwards runs the destructors
    // that shut the servers down.
    sigwait(&stop_signals, &received);
    fmt::print("kestrune-test-server: stopping\n");
  } catch (const std::exception& error) {
    std::cerr << "kestrune-test-server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
