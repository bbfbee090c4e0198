/*
 * Turns the arguments of the test server into a Command, or into one sentence saying what is wrong
 * with them. A Reader hands out options and their values in order, and a bad value leaves the loop
 * as a thrown Refusal that parse_command_line turns into the error of its result. Whatever depends
 * on more than one option, such as the default name, the certificate files and the conflicts
 * between options, is settled after the loop, so the options may come in any order. Nothing is
 * opened or created here; certificate paths are only worked out.
 */
#include "support/test_server/command_line.hpp"

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace kestrune::testing::test_server {
namespace {

// The text is written by hand beside the chain of options in parse_command_line. A new option,
// limit or default has to be changed in both places.
constexpr std::string_view kUsage = R"(usage: kestrune-test-server --port PORT [options]

Serves one seeded chat server on 127.0.0.1:PORT until interrupted: categories,
text and voice channels, members with roles, presence and avatars, custom
emoji, stickers, and a #general channel of 10,000 messages with replies,
reactions, attachments and link previews. It is ready when "/health" answers
(the line "ready" is printed then).

Files: write "send me a file" to ada in a DM and she offers you one; send her
a file and she keeps it (see --inbox). Her side goes through the relay only.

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
  --identity-port PORT   also serve an identity server on 127.0.0.1:PORT (0: a
                         free one, printed): Kestrune ID sign-in, the vault and
                         the device-link relay; plain HTTP with --plain, else
                         TLS with its certificate kept as for the chat server
  --offer-file PATH      ada offers this file to every member who comes online
                         (opens the event socket); without it she offers a
                         small text file only when asked
  --inbox DIR            ada accepts the files sent to her and keeps them in
                         DIR (made if missing); without it she declines them
  --extra-channels N     N more text channels, named channel-000001 and on,
                         in extra categories of 100 (one in ten in none)
  --extra-members N      N more members, member-000001 and on, a quarter of
                         them online, three in four with an avatar
  --extra-emojis N       N more custom emoji, extra_000001 and on, each with a
                         small picture
  --extra-clips N        N more soundboard clips, "Clip 000001" and on
  --extra-roles N        N more roles, "Role 000001" and on (no one holds them)
  --extra-online N       with --extra-members: the first N of them are online
                         and the rest offline (default: a quarter, by chance)
  --extra-categories N   N more categories, "Group 000001" and on, empty
  --channel-name-length N
                         the extra channels' names drawn out to N characters
  --extra-invites N      N more invite codes
  --extra-sticker-packs N
                         N more sticker packs, "Pack 00001" and on, of 20 each
  --extra-banned N       N more members, banned-000001 and on, banned
                         The extra items are the same for the same --seed and
                         leave the seeded ones as they are (default 0 each).
  --presence-churn N     N presence events a second from the start: members
                         (the extra ones when there are any) go offline and
                         online again, or away and back (default 0: none)
  --avatar-bomb          the test account's avatar is a PNG of 8000x8000
                         pixels (a few KB)
  --avatar-bomb-interval MS
                         with --avatar-bomb: announce that avatar as changed
                         every MS milliseconds (default 0: never)
  --client-config DIR    once ready, write DIR/servers.json so the program
                         started with KESTRUNE_CONFIG_DIR=DIR opens this server
                         signed in as "tester" (make demo does this)
  --help                 this text

Load, for administrators (with the token of their sign-in):
  POST /test/role-storm?count=K   K role_updated pushes to every event socket
                                  in one burst, every eighth a role the test
                                  account holds (the last renames the first
                                  role "Admin #K")
  POST /test/message-bomb?bytes=N a pushed message of N bytes in the push channel
  POST /test/emoji-bomb?count=N   a pushed message of N emoji, each with three
                                  combining marks, in the push channel
  POST /test/presence-churn?rate=N
                                  N presence events a second from now on, as
                                  --presence-churn (0 stops them)
  GET /test/requests              how many requests each route has answered
)";

// The most extra items of one kind: past this the server itself would take
// gigabytes.
constexpr std::uint64_t kMaxExtra = 1'000'000;
// The longest channel name asked for.
constexpr std::uint64_t kMaxNameLength = 1'000'000;

// What is wrong with the arguments; thrown inside the parser only.
struct Refusal {
  // A full sentence for the user, as it becomes the error text of parse_command_line unchanged.
  std::string reason;
};

// Hands out the arguments one by one.
class Reader {
 public:
  // Keeps a reference to the vector, and the views it returns point at the caller's characters, so
  // both have to outlive the Reader.
  explicit Reader(const std::vector<std::string_view>& args) : args_(args) {}
  [[nodiscard]] bool done() const { return next_ >= args_.size(); }
  // Has no bounds check of its own: call it only while done() is false. It remembers the option so
  // that a later complaint about its value can name it.
  std::string_view option() { return current_ = args_[next_++]; }
  // Takes the next argument as it stands, even one that begins with dashes: after --name, the
  // argument "--plain" becomes the name and not an option.
  std::string_view text() {
    if (done()) throw Refusal{fmt::format("{} needs a value", current_)};
    return args_[next_++];
  }
  // A whole decimal number up to `max`.
  std::uint64_t number(std::uint64_t max) {
    const std::string_view value = text();
    auto refuse = [&] {
      return Refusal{fmt::format("{} wants a number up to {}, not \"{}\"", current_, max, value)};
    };
    // stoull alone would be too lenient: it skips leading spaces, takes a sign, so that "-1" wraps
    // to a huge number, and stops quietly at the letters in "12abc". With digits only and at least
    // one of them, it can fail only by overflow.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) throw refuse();
    try {
      const std::uint64_t n = std::stoull(std::string(value));
      // Not caught below, since a Refusal is no out_of_range; it passes straight on to the parser.
      if (n > max) throw refuse();
      return n;
    } catch (const std::out_of_range&) {
      // Reached by numbers too large for 64 bits, such as 18446744073709551616, so they get the
      // same message as those above `max`.
      throw refuse();
    }
  }

 private:
  const std::vector<std::string_view>& args_;
  std::size_t next_ = 0;
  std::string_view current_;
};

}  // namespace

// The view is of a string literal and stays valid for the whole run.
std::string_view usage() { return kUsage; }

std::expected<Command, std::string> parse_command_line(const std::vector<std::string_view>& args) {
  Command command;
  Options& o = command.options;
  // A port of 0 is a valid request, so the value cannot show whether --port was given. In the same
  // way name_given lets an empty --name stand instead of being replaced by the default.
  bool port_given = false;
  bool name_given = false;
  try {
    for (Reader in(args); !in.done();) {
      const std::string_view arg = in.option();
      if (arg == "--help" || arg == "-h") {
        // Returns at once: the arguments after it are not read and --port is not demanded. A
        // mistake before it is still reported instead of the help.
        command.help = true;
        return command;
      } else if (arg == "--port") {
        // The cast loses nothing, because number() refuses what is above 65535.
        o.port = static_cast<std::uint16_t>(in.number(65535));
        port_given = true;
      } else if (arg == "--plain") {
        o.plain = true;
      } else if (arg == "--cert") {
        command.cert_file = std::filesystem::path(in.text());
      } else if (arg == "--seed") {
        // The limit is the type's own, so any number that fits in 64 bits is a valid seed.
        o.seed.seed = in.number(UINT64_MAX);
      } else if (arg == "--history") {
        o.seed.history = in.number(1'000'000);
      } else if (arg == "--name") {
        o.seed.name = in.text();
        name_given = true;
      } else if (arg == "--push-interval") {
        // The limit is one day: 24 x 60 x 60 x 1000 milliseconds.
        o.push_interval = std::chrono::milliseconds(in.number(86'400'000));
      } else if (arg == "--push-channel") {
        o.push_channel = in.text();
      } else if (arg == "--extra-channels") {
        o.seed.extra_channels = in.number(kMaxExtra);
      } else if (arg == "--extra-members") {
        o.seed.extra_members = in.number(kMaxExtra);
      } else if (arg == "--extra-emojis") {
        o.seed.extra_emojis = in.number(kMaxExtra);
      } else if (arg == "--extra-clips") {
        o.seed.extra_clips = in.number(kMaxExtra);
      } else if (arg == "--extra-roles") {
        o.seed.extra_roles = in.number(kMaxExtra);
      } else if (arg == "--extra-online") {
        o.seed.extra_online = in.number(kMaxExtra);
      } else if (arg == "--extra-categories") {
        o.seed.extra_categories = in.number(kMaxExtra);
      } else if (arg == "--channel-name-length") {
        o.seed.channel_name_length = in.number(kMaxNameLength);
      } else if (arg == "--extra-invites") {
        o.seed.extra_invites = in.number(kMaxExtra);
      } else if (arg == "--extra-sticker-packs") {
        // The limit is on stickers, not packs, so it is divided by the stickers in each. With the
        // 20 a pack that the usage text names, 1,000,000 / 20 allows 50,000 packs.
        o.seed.extra_sticker_packs = in.number(kMaxExtra / kExtraPackStickers);
      } else if (arg == "--extra-banned") {
        o.seed.extra_banned = in.number(kMaxExtra);
      } else if (arg == "--presence-churn") {
        o.presence_churn = in.number(100'000);
      } else if (arg == "--avatar-bomb") {
        o.avatar_bomb = true;
      } else if (arg == "--avatar-bomb-interval") {
        o.avatar_bomb_interval = std::chrono::milliseconds(in.number(86'400'000));
      } else if (arg == "--client-config") {
        command.client_config = std::filesystem::path(in.text());
      } else if (arg == "--offer-file") {
        o.offer_file = std::filesystem::path(in.text());
      } else if (arg == "--inbox") {
        o.inbox = std::filesystem::path(in.text());
      } else if (arg == "--identity-port") {
        command.identity_port = static_cast<std::uint16_t>(in.number(65535));
      } else {
        throw Refusal{fmt::format("unknown argument \"{}\"", arg)};
      }
    }
  } catch (const Refusal& refusal) {
    // Only a Refusal becomes an error value; other exceptions pass through to the caller.
    return std::unexpected(refusal.reason);
  }
  if (!port_given) return std::unexpected(std::string("--port is required"));
  // Waits for the end of the loop because it needs the final port: --port 8443 gives "Test server
  // 8443". With port 0 the real number is not known yet, so the name goes without one.
  if (!name_given)
    o.seed.name = o.port == 0 ? std::string("Test server") : fmt::format("Test server {}", o.port);
  // A plain server has no certificate; a TLS one on a fixed port keeps its own.
  if (o.plain)
    command.cert_file.reset();
  else if (!command.cert_file && o.port != 0)
    command.cert_file = default_cert_file(o.port);
  // The value is optional because 0 means something of its own: all the extra members offline.
  // Left out, it is not checked here.
  if (o.seed.extra_online && *o.seed.extra_online > o.seed.extra_members)
    return std::unexpected(std::string("--extra-online wants at most --extra-members members"));
  if (o.avatar_bomb_interval.count() > 0 && !o.avatar_bomb)
    return std::unexpected(std::string("--avatar-bomb-interval needs --avatar-bomb"));
  // Two zeros are no conflict, as each server then takes a free port of its own.
  if (command.identity_port && *command.identity_port == o.port && o.port != 0)
    return std::unexpected(std::string("--identity-port must differ from --port"));
  // Relies on cert_file being settled above. The identity server's file goes beside the chat
  // server's: --cert /tmp/certs/chat.pem with --identity-port 9443 gives /tmp/certs/9443.pem. If
  // the chat server has no file, as on port 0, the default place is used.
  if (command.identity_port && !o.plain && *command.identity_port != 0)
    command.identity_cert_file =
        command.cert_file ? command.cert_file->parent_path() / fmt::format("{}.pem", *command.identity_port)
                          : default_cert_file(*command.identity_port);
  return command;
}

std::filesystem::path default_cert_file(std::uint16_t port) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A variable that is set but empty counts as unset; otherwise the path would come out relative
  // to the working directory. With XDG_STATE_HOME=/state and port 8443 the result is
  // /state/kestrune-test-server/8443.pem. With neither variable set, the temporary directory
  // serves as the base.
  const std::filesystem::path base = state && *state ? std::filesystem::path(state)
                                     : home && *home ? std::filesystem::path(home) / ".local" / "state"
                                                     : std::filesystem::temp_directory_path();
  return base / "kestrune-test-server" / fmt::format("{}.pem", port);
}

}  // namespace kestrune::testing::test_server
