/*
 * Feeds argument lists to parse_command_line and checks what comes back: the exact reason when a
 * line is refused, or the options, ports and certificate paths when it is accepted. Refusals form
 * a table compared string for string, while accepted lines are read field by field. The first
 * accepted line is kept as the reference for the defaults that later checks return to. Where
 * certificate files land depends on the environment, so that test sets XDG_STATE_HOME and HOME
 * itself before it looks at any path.
 */
#include "support/test_server/command_line.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrune::testing::test_server {
namespace {

using Args = std::vector<std::string_view>;

TEST(CommandLine, RefusesWhatItCannotUseWithTheReason) {
  // Each row holds one fault, so the reason compared can only be that fault's. "-1" and the empty
  // string count as values given to --port and fail as numbers, not as a missing value. 70000 lies
  // beyond 65535, the seed has more digits than 18446744073709551615 (the largest 64-bit number),
  // and 1000001 is one past its limit.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{}, "--port is required"},
      {{"--plain"}, "--port is required"},
      {{"--port", "http"}, "--port wants a number up to 65535, not \"http\""},
      {{"--port", "70000"}, "--port wants a number up to 65535, not \"70000\""},
      {{"--port", "-1"}, "--port wants a number up to 65535, not \"-1\""},
      {{"--port", ""}, "--port wants a number up to 65535, not \"\""},
      {{"--port", "1", "--seed", "99999999999999999999999"},
       "--seed wants a number up to 18446744073709551615, not \"99999999999999999999999\""},
      {{"--port", "0", "--push-interval"}, "--push-interval needs a value"},
      {{"--port", "0", "--colour"}, "unknown argument \"--colour\""},
      {{"--port", "8080", "--identity-port", "8080"}, "--identity-port must differ from --port"},
      {{"--port", "0", "--client-config"}, "--client-config needs a value"},
      {{"--port", "0", "--inbox"}, "--inbox needs a value"},
      {{"--port", "0", "--extra-members", "1000001"},
       "--extra-members wants a number up to 1000000, not \"1000001\""},
      {{"--port", "0", "--extra-roles", "many"}, "--extra-roles wants a number up to 1000000, not \"many\""},
      {{"--port", "0", "--avatar-bomb-interval", "2000"}, "--avatar-bomb-interval needs --avatar-bomb"},
  };
  for (const auto& [args, reason] : cases) {
    auto command = parse_command_line(args);
    // Stops the test at a line that was accepted by mistake, since error() holds a reason only
    // after a refusal.
    ASSERT_FALSE(command) << reason;
    EXPECT_EQ(command.error(), reason);
  }
}

TEST(CommandLine, ReadsEveryOption) {
  auto command =
      parse_command_line({"--port", "1", "--seed", "7", "--history", "500", "--name", "Mine",
                          "--push-interval", "250", "--push-channel", "random", "--cert", "c.pem"});
  ASSERT_TRUE(command) << command.error();
  // Refers into `command`, which must stay unchanged to the end of the test: this line asks for no
  // extra items, so the default checks further down read `o` again.
  const Options& o = command->options;
  EXPECT_EQ(o.port, 1);
  EXPECT_FALSE(o.plain);
  EXPECT_EQ(o.seed.seed, 7u);
  EXPECT_EQ(o.seed.history, 500u);
  EXPECT_EQ(o.seed.name, "Mine");
  EXPECT_EQ(o.push_interval, std::chrono::milliseconds(250));
  EXPECT_EQ(o.push_channel, "random");
  EXPECT_EQ(command->cert_file, std::filesystem::path("c.pem"));
  EXPECT_FALSE(o.keep_records);

  auto beside = parse_command_line(
      {"--port", "8443", "--identity-port", "8444", "--cert", "kept/c.pem", "--client-config", "cfg"});
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(beside->identity_port, 8444);
  // The path comes from the folder of --cert and the identity port: "kept/c.pem" with 8444 gives
  // "kept/8444.pem".
  EXPECT_EQ(beside->identity_cert_file, std::filesystem::path("kept/8444.pem"))
      << "kept beside the chat server's";
  EXPECT_EQ(beside->client_config, std::filesystem::path("cfg"));
  EXPECT_FALSE(beside->options.offer_file);
  EXPECT_FALSE(beside->options.inbox) << "without --inbox ada declines files";
  auto files = parse_command_line({"--port", "0", "--offer-file", "a b.txt", "--inbox", "in"});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->options.offer_file, std::filesystem::path("a b.txt"));
  EXPECT_EQ(files->options.inbox, std::filesystem::path("in"));
  // Both ports are 0 and the line is still accepted, although 8080 given twice is refused: 0 asks
  // the system for a free port, so two zeros do not clash.
  auto plain = parse_command_line({"--port", "0", "--plain", "--identity-port", "0"});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->identity_port, 0);
  EXPECT_FALSE(plain->identity_cert_file) << "a plain identity server has no certificate";

  auto sized = parse_command_line({"--port", "0", "--extra-channels", "5000", "--extra-members", "100000",
                                   "--extra-emojis", "20000", "--extra-clips", "10000", "--extra-roles", "7",
                                   "--avatar-bomb", "--avatar-bomb-interval", "2000"});
  ASSERT_TRUE(sized) << sized.error();
  const SeedOptions& seed = sized->options.seed;
  EXPECT_EQ(std::tuple(seed.extra_channels, seed.extra_members, seed.extra_emojis, seed.extra_clips,
                       seed.extra_roles),
            std::tuple(5000u, 100000u, 20000u, 10000u, 7u));
  EXPECT_TRUE(sized->options.avatar_bomb);
  // The interval that was refused on its own is taken here, because --avatar-bomb stands beside
  // it.
  EXPECT_EQ(sized->options.avatar_bomb_interval, std::chrono::milliseconds(2000));
  EXPECT_EQ(std::tuple(o.seed.extra_channels, o.seed.extra_members, o.seed.extra_emojis, o.seed.extra_clips,
                       o.seed.extra_roles),
            std::tuple(0u, 0u, 0u, 0u, 0u))
      << "no extra items unless asked";
  EXPECT_FALSE(o.avatar_bomb);
  auto shaped = parse_command_line({"--port", "0", "--extra-members", "100", "--extra-online", "100",
                                    "--extra-categories", "5000", "--channel-name-length", "10000",
                                    "--extra-invites", "3", "--extra-sticker-packs", "2000", "--extra-banned",
                                    "9", "--presence-churn", "150"});
  ASSERT_TRUE(shaped) << shaped.error();
  const SeedOptions& more = shaped->options.seed;
  EXPECT_EQ(more.extra_online, 100u);
  EXPECT_EQ(std::tuple(more.extra_categories, more.channel_name_length, more.extra_invites,
                       more.extra_sticker_packs, more.extra_banned),
            std::tuple(5000u, 10000u, 3u, 2000u, 9u));
  EXPECT_EQ(shaped->options.presence_churn, 150u);
  // Unset is not the same as 0. The load tests set 0 to have no extra member online, while an
  // unset value leaves about a quarter of them online.
  EXPECT_FALSE(o.seed.extra_online) << "a quarter online unless asked";
  // The bound is inclusive: 100 online of 100 members passed above, 6 of 5 is refused.
  EXPECT_EQ(parse_command_line({"--port", "0", "--extra-members", "5", "--extra-online", "6"}).error(),
            "--extra-online wants at most --extra-members members");
  for (const char* option :
       {"--extra-channels", "--extra-members", "--extra-emojis", "--extra-clips", "--extra-roles",
        "--extra-online", "--extra-categories", "--channel-name-length", "--extra-invites",
        "--extra-sticker-packs", "--extra-banned", "--presence-churn", "--avatar-bomb",
        "--avatar-bomb-interval", "/test/role-storm", "/test/message-bomb", "/test/emoji-bomb",
        "/test/presence-churn", "/test/requests"})
    EXPECT_NE(usage().find(option), std::string_view::npos) << "--help does not tell of " << option;

  // --help wins over everything else on the line: neither the missing --port nor the unknown
  // --colour turns it into a refusal.
  auto help = parse_command_line({"--help", "--colour"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

TEST(CommandLine, KeepsTheCertificateOfAFixedTlsPortOnly) {
  TempDir dir;
  ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  struct Case {
    Args args;
    std::optional<std::filesystem::path> cert;
    std::string name;
  };
  // A fixed TLS port names the file after itself, so 8443 gives 8443.pem under the state folder.
  // --plain drops even a --cert that was given. Port 0 stands for a different port at each start,
  // so there is no lasting number to name a file or the server after.
  const std::vector<Case> cases = {
      {{"--port", "8443"}, dir.path() / "kestrune-test-server" / "8443.pem", "Test server 8443"},
      {{"--port", "8443", "--plain", "--cert", "x.pem"}, std::nullopt, "Test server 8443"},
      {{"--port", "0"}, std::nullopt, "Test server"},
  };
  for (const auto& c : cases) {
    auto command = parse_command_line(c.args);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->cert_file, c.cert) << c.name;
    EXPECT_EQ(command->options.seed.name, c.name);
    // These defaults hold for all the rows: no timed pushes and ten thousand messages of history.
    EXPECT_EQ(command->options.push_interval.count(), 0);
    EXPECT_EQ(command->options.seed.history, 10'000u);
  }
  // With XDG_STATE_HOME absent the path falls back to .local/state under HOME.
  ScopedEnv no_state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(default_cert_file(9000),
            std::filesystem::path("/home/someone/.local/state/kestrune-test-server/9000.pem"));
}

}  // namespace
}  // namespace kestrune::testing::test_server
