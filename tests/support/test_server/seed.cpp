/*
 * Builds the test server's starting world from a seed: roles, members, channels, message
 * histories, files and optional extras. make_world runs a Seeder, whose steps fill one World in a
 * fixed order, because later steps pick from earlier lists, often by index. Each random draw moves
 * the shared Dice on, so adding, removing or reordering a draw changes the ids and texts drawn
 * after it. For that reason new seeded content is drawn late, and the extras use a second Dice.
 * chatter needs just a Dice and a World, and the World functions at the end look things up in the
 * finished lists.
 */
#include "support/test_server/seed.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "support/test_server/images.hpp"

namespace kestrune::testing::test_server {

// Uses two 64-bit draws and prints them as 8-4-4-4-12 hex digits. The ids look random but repeat
// with the seed.
std::string Dice::uuid() {
  // Clears bits 12 to 15 and puts 4 there, so the third group starts with 4.
  const std::uint64_t high = (next() & ~0xf000ull) | 0x4000ull;       // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, a or b.
  const std::uint64_t low = (next() & ~(3ull << 62)) | (2ull << 62);  // RFC 4122 variant
  // The first three groups take 32, 16 and 16 bits of high, the last two 16 and 48 bits of low.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xffff, high & 0xffff,
                     low >> 48, low & 0xffffffffffffull);
}

std::string Dice::invite_code() {
  // 32 characters, without I, O, 0 and 1, which are easily confused. Eight of them give 32^8, or
  // 2^40, possible codes.
  constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (int i = 0; i < 8; ++i) code += kLetters[below(kLetters.size())];
  return code;
}

// The 64-bit FNV-1a hash: each byte is mixed in by xor, then the product wraps at 64 bits, which
// is well defined for unsigned numbers. Unlike std::hash, it gives the same value with every
// standard library.
std::uint64_t hash_text(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The loop variable is unsigned so that a byte of 0x80 or above is not sign-extended, which
  // would flip the upper bits of h as well.
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// In UTC, as a server writes its times: fmt formats a system-clock time in the
// machine's zone, where a summer-time change would even run the seeded history backwards.
std::string timestamp(std::chrono::sys_seconds time) {
  // Fixed width with the largest unit first, so comparing two of these as text also orders them by
  // time. The sorting of pins and search hits relies on that. kEpoch gives "2024-02-01 08:00:00".
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(time)));
}

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// The seeded histories start here and run forward; fixed, so a seed gives
// the same times everywhere.
constexpr sys_seconds kEpoch{seconds{1'706'774'400}};  // 2024-02-01 08:00:00 UTC

// The order matters: users() puts the test account in front, so kNames[0] becomes users[1], and
// roles, voice channels and creators are given by that index. The next-to-last name becomes the
// banned member, and "kestrel-bot" is matched by its text.
constexpr std::array kNames = {"ada",    "brook",  "cyrus",  "dalia",  "emeka", "farah",      "gideon",
                               "hana",   "ilse",   "jonas",  "kaito",  "lena",  "marisol",    "nadia",
                               "oskar",  "priya",  "quinn",  "rafael", "sven",  "tomoko",     "ulla",
                               "viktor", "wen",    "ximena", "yusuf",  "zora",  "amaru",      "bjorn",
                               "chiara", "dmitri", "esme",   "felix",  "greta", "hugo",       "ines",
                               "jarrah", "kofi",   "luca",   "mirela", "noor",  "kestrel-bot"};
constexpr std::array kStatusTexts = {"reviewing PRs", "on a train", "🎧 deep work",
                                     "back at 3",     "brb coffee", "testing the new build"};
constexpr std::array kTaglines = {"Keeps the build green", "Writes the docs nobody reads", "Bug hunter",
                                  "Here for the memes", "Voice chat regular"};

// The repeated empty entries set how often a sentence has no opener: 3 of the 12 here. kClosers
// does the same with 3 of 11. The other entries carry their own trailing space.
constexpr std::array kOpeners = {
    "",     "",         "",         "Honestly, ", "Heads up: ",     "Quick question: ",
    "FYI ", "Okay so ", "Update: ", "Hmm, ",      "Good morning! ", "lol "};
constexpr std::array kSubjects = {"the build",      "the new release", "my coffee",     "the release notes",
                                  "that bug",       "the review",      "lunch",         "the meeting",
                                  "the deploy",     "this channel",    "voice chat",    "the benchmark",
                                  "the docs",       "the installer",   "the test run",  "the old laptop",
                                  "the dark theme", "screen sharing",  "the new emoji", "the weekend"};
constexpr std::array kVerbs = {
    "is broken again",   "looks great",      "needs another pass", "went fine",
    "is taking forever", "finally works",    "made my day",        "is on fire",
    "surprised me",      "could use a test", "is ready to ship",   "keeps crashing",
    "feels faster now",  "is a mystery",     "got approved",       "is up for review"};
constexpr std::array kClosers = {"",    "",    "",  " 🙂",          " 😂",     " 👍",
                                 " 🎉", "...", "!", " — thoughts?", ", right?"};
constexpr std::array kQuestions = {"Anyone around for a quick call?",
                                   "Who broke the build?",
                                   "Is the server down for you too?",
                                   "Did anyone try the new theme?",
                                   "What's everyone working on today?",
                                   "Can someone review my change?",
                                   "Lunch at noon?",
                                   "Does screen sharing work on Wayland for you?"};
constexpr std::array kEmojiOnly = {"🎉🎉🎉", "👍", "😂😂", "❤️", "👀", "🔥🔥", "🙏", "✅"};
constexpr std::array kReactionEmoji = {"👍", "😂", "🎉", "❤️", "👀", "🔥", "✅", "🙏", "😮", "💯"};
constexpr std::array kCode = {"`make test`", "`git pull --rebase`", "`KESTRUNE_LOG=debug`", "`ctest -R ws`",
                              "`cmake --build build -j 3`"};

// Where a seeded link points: host goes into the URL, name and kind into its preview.
struct Site {
  const char* host;
  const char* name;
  const char* kind;
};
// The hosts are under domains reserved for examples, so no seeded link names a real site.
constexpr std::array kSites = {
    Site{"news.example.com", "Example News", "article"}, Site{"blog.example.org", "Dev Blog", "article"},
    Site{"video.example.net", "Example Video", "video"}, Site{"wiki.example.org", "Example Wiki", "article"},
    Site{"photos.example.com", "Example Photos", "image"}};
constexpr std::array kTitles = {"Ten things we learned shipping a desktop client",
                                "Why your build is slow (and how to fix it)",
                                "A gentle introduction to WebRTC",
                                "Release notes: spring update",
                                "The quiet joy of deterministic tests",
                                "Kestrels: small falcons, big personalities"};
constexpr std::array kDescriptions = {"A long read about the small details that make software feel fast.",
                                      "Notes, numbers and a few surprises from a year of measuring.",
                                      "Everything you wanted to know, with pictures.",
                                      "What changed, what broke, and what comes next."};

// A text attachment's name and type. The name must contain a dot, because attach() cuts the
// extension from there and substr would throw without one.
struct TextFile {
  const char* name;
  const char* content_type;
};
constexpr std::array kTextFiles = {TextFile{"notes.txt", "text/plain"}, TextFile{"build.log", "text/plain"},
                                   TextFile{"results.csv", "text/csv"},
                                   TextFile{"config.json", "application/json"}};
constexpr std::array kPictureNames = {"sunset", "screenshot", "whiteboard", "mountains", "desk", "cat"};

constexpr std::array kEmojiNames = {"kestrel",    "shipit",  "lgtm",      "hmm",       "coffee", "bugbug",
                                    "rocketship", "catwave", "blobheart", "facepalm2", "party",  "sparkle"};

// Pictures shared by the seeded image attachments, and the preview images.
constexpr std::size_t kAttachmentPictures = 12;
// Few pictures are drawn and then reused by many messages, which keeps seeding quick and the
// memory small.
constexpr std::size_t kPreviewPictures = 4;

// What a text channel of the seeded server holds.
struct ChannelPlan {
  // history() finds a channel's plan by this name, so names in the table must be unique.
  const char* name;
  std::size_t category;  // index into the categories, or kNoCategory
  std::size_t messages;  // kLong: the long channel
  std::size_t unread;    // newest messages the test account has not read
  bool is_private = false;
  const char* description = nullptr;
  // The chance, out of 100, that a message without a sticker carries a file. The "media" channel
  // uses 45.
  unsigned attachment_percent = 4;
};
// Any number not below the count of categories would do. channels() folds it onto one extra
// position counter.
constexpr std::size_t kNoCategory = 99;
constexpr std::size_t kLong = SIZE_MAX;  // the long channel: as many as the options say

// The order gives the channels' positions within their category and their indexes in the world.
// The voice channels follow directly after these, which channels() uses to find them.
constexpr std::array kTextChannels = {
    ChannelPlan{"welcome", 0, 6, 0, false, "Start here: what this server is for", 0},
    ChannelPlan{"announcements", 0, 14, 2, false, "News from the team", 4},
    ChannelPlan{"staff", 0, 25, 0, true, "Moderators and admins only", 4},
    ChannelPlan{"general", 1, kLong, 37, false, "The long one: a history to scroll through", 4},
    ChannelPlan{"random", 1, 400, 6, false, nullptr, 4},
    ChannelPlan{"media", 1, 90, 3, false, "Pictures and files", 45},
    ChannelPlan{"quiet", 1, 0, 0, false, "Nothing here yet", 0},
    ChannelPlan{"lobby", kNoCategory, 15, 0, false, nullptr, 4}};
// Seeded members sit in the first two of these, so a change of order moves them to other channels.
constexpr std::array kVoiceChannels = {"Lounge", "Gaming", "Music"};
constexpr std::array kCategories = {"Information", "Chat", "Voice"};

// The full list, held by the Admin role. The other roles name theirs one by one, so a new
// permission added here reaches only Admin.
std::vector<std::string> all_permissions() {
  return {"send_messages",  "mention_everyone",  "pin_messages",    "delete_messages",
          "move_members",   "go_invisible",      "manage_channels", "manage_roles",
          "manage_members", "manage_soundboard", "manage_emojis",   "manage_stickers"};
}

// Builds one World step by step. The steps share world_ and dice_, and a Seeder is used for a
// single run, since run() gives its world away.
class Seeder {
 public:
  // Keeps a reference to the options, which must live until run() returns.
  explicit Seeder(const SeedOptions& options) : options_(options), dice_(options.seed) {}

  // Members need the role ids, channels need categories, roles and members, and histories need
  // members, emoji, stickers and pictures to pick from. Moving a step forward would index into
  // lists that are still empty.
  World run() {
    info();
    roles();
    categories();
    users();
    channels();
    emoji_and_stickers();
    pictures();
    // Runs before extras() adds more text channels. history() needs a plan for each channel it
    // gets, and the extra ones have none.
    for (const auto& channel : world_.channels) {
      if (channel.kind == "text") history(channel);
    }
    // Drawn after the histories, so these clips and the invites leave the ids and texts of the
    // messages alone.
    more_clips();
    invites();
    extras();
    // A member is not moved out by a plain return, so without std::move the whole world, with its
    // histories, would be copied.
    return std::move(world_);
  }

 private:
  // What exists before the first message is dated from here backwards: 30 days before the start is
  // 2024-01-02 08:00:00.
  sys_seconds before_epoch(hours h) const { return kEpoch - h; }

  void info() {
    world_.info.name = options_.name;
    world_.info.has_avatar = true;
    // 25 MiB, or 26,214,400 bytes. upload() answers a larger file with 413.
    world_.info.max_upload_bytes = 25u << 20;
    world_.info.registration_mode = "open";
    world_.info.server_version = "kestrune-test-server 1";
  }

  void role(const char* name, const char* color, std::vector<std::string> permissions) {
    models::Role r;
    r.id = dice_.uuid();
    r.name = name;
    r.color = color;
    // The position is the length of the list so far, so roles rank in the order they are added,
    // from 0.
    r.position = static_cast<std::int64_t>(world_.roles.size());
    r.permissions = std::move(permissions);
    world_.roles.push_back(std::move(r));
  }

  // The order fixes the indexes used with role_id(): 0 Admin, 1 Moderator, 2 Artist, 3 Member, 4
  // Bots. A new role belongs at the end, or those numbers have to change with it.
  void roles() {
    role("Admin", "#e74c3c", all_permissions());
    role("Moderator", "#3498db",
         {"send_messages", "mention_everyone", "pin_messages", "delete_messages", "move_members",
          "go_invisible"});
    role("Artist", "#9b59b6", {"send_messages", "pin_messages", "manage_emojis", "manage_stickers"});
    role("Member", "#2ecc71", {"send_messages"});
    role("Bots", "#99aab5", {"send_messages", "mention_everyone"});
  }

  // The reference points into the roles list and holds until a role is added. The callers copy the
  // id at once.
  const std::string& role_id(std::size_t index) const { return world_.roles[index].id; }

  // The index here is the number ChannelPlan::category refers to; the voice channels use 2.
  void categories() {
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
      models::Category c;
      c.id = dice_.uuid();
      c.name = kCategories[i];
      c.position = static_cast<std::int64_t>(i);
      c.created_at = timestamp(before_epoch(hours(24 * 30)));
      world_.categories.push_back(std::move(c));
    }
  }

  void users() {
    // Runs one step past the names, because entry 0 is the test account: 41 names give 42 members,
    // with kNames[i - 1] for the others.
    for (std::size_t i = 0; i <= kNames.size(); ++i) {
      models::UserEntry u;
      u.id = dice_.uuid();
      u.username = i == 0 ? std::string(kTestUsername) : kNames[i - 1];
      u.role = i <= 1 ? "admin" : "member";
      // Members joined five hours apart in list order: entry 0 is 720 hours before the start,
      // entry 10 is 670. The cast keeps the subtraction signed.
      u.created_at = timestamp(before_epoch(hours(24 * 30 - static_cast<long>(i) * 5)));
      u.has_avatar = i % 4 != 3;
      // The first third are about; the rest come and go.
      u.online = i == 0 || i < 15 || dice_.chance(1, 4);
      // The tests run in order, so entry 16, which fits both patterns (16 % 7 is 2, 16 % 11 is 5),
      // is away and not busy. Offline members keep "online" as their status.
      u.status = !u.online ? "online" : i % 7 == 2 ? "away" : i % 11 == 5 ? "busy" : "online";
      if (dice_.chance(1, 4)) u.status_text = dice_.pick(kStatusTexts);
      if (dice_.chance(1, 3)) u.tagline = dice_.pick(kTaglines);
      // Without a tagline the draw is skipped, so a bio appears only next to a tagline.
      if (u.tagline && dice_.chance(1, 2))
        u.bio = fmt::format("Member since the early days. Ask me about {}.", dice_.pick(kSubjects));
      u.mobile = u.online && i % 9 == 4;
      // Everyone starts with Member, and a higher role is put in front of it: entries 0 and 1 get
      // Admin, 2 and 3 Moderator, 4 to 7 Artist. The ranges rely on the tests below running in
      // this order.
      u.role_ids.push_back(role_id(3));
      if (i <= 1)
        u.role_ids.insert(u.role_ids.begin(), role_id(0));
      else if (i <= 3)
        u.role_ids.insert(u.role_ids.begin(), role_id(1));
      else if (i <= 7)
        u.role_ids.insert(u.role_ids.begin(), role_id(2));
      // Replaces the whole list, so the bot does not hold Member as well.
      if (u.username == "kestrel-bot") u.role_ids = {role_id(4)};
      world_.users.push_back(std::move(u));
    }
    // Taken from the front because entry 0 is the test account.
    world_.test_user_id = world_.users.front().id;
    // One former member, banned and offline, for the members screen.
    auto& banned = world_.users[world_.users.size() - 2];
    banned.banned = true;
    banned.online = false;
  }

  void channels() {
    // One counter for each category and one more for channels without any: std::min(99, 3) picks
    // the last. "welcome", "announcements" and "staff" get 0, 1 and 2, then "general" starts at 0
    // again.
    std::int64_t positions[kCategories.size() + 1] = {};
    auto position_in = [&](std::size_t category) {
      return positions[std::min(category, kCategories.size())]++;
    };
    for (const auto& plan : kTextChannels) {
      models::Channel c;
      c.id = dice_.uuid();
      c.name = plan.name;
      c.kind = "text";
      c.position = position_in(plan.category);
      if (plan.category != kNoCategory) c.category_id = world_.categories[plan.category].id;
      c.private_ = plan.is_private;
      if (plan.description) c.description = plan.description;
      c.created_at = timestamp(before_epoch(hours(24 * 29)));
      // Only a private channel gets an access entry. This one names the Admin and Moderator roles.
      if (plan.is_private) world_.access[c.id] = models::ChannelAccess{{role_id(0), role_id(1)}, {}};
      // Remembered by id, so that others, such as main's summary, can find the long history
      // without knowing the channel's name.
      if (plan.messages == kLong) world_.long_channel_id = c.id;
      world_.channels.push_back(std::move(c));
    }
    for (const char* name : kVoiceChannels) {
      models::Channel c;
      c.id = dice_.uuid();
      c.name = name;
      c.kind = "voice";
      // Index 2 is the "Voice" category. It goes through the same counter as the text channels, so
      // the positions continue if a text channel is ever planned there.
      c.position = position_in(2);
      c.category_id = world_.categories[2].id;
      c.created_at = timestamp(before_epoch(hours(24 * 29)));
      world_.channels.push_back(std::move(c));
    }
    // Two voice channels in use: members in them, one muted, one deafened.
    const std::string& lounge = world_.channels[kTextChannels.size()].id;
    // The voice channels were added right after the text channels, so the first is at
    // kTextChannels.size(). The references hold because this function adds no channel after this
    // point.
    const std::string& gaming = world_.channels[kTextChannels.size() + 1].id;
    // These indexes are all below 15, the members that users() puts online, so no offline member
    // sits in a voice channel.
    for (std::size_t i : {3, 5, 8}) world_.users[i].voice_channel_id = lounge;
    for (std::size_t i : {10, 11}) world_.users[i].voice_channel_id = gaming;
    world_.users[5].muted = true;
    world_.users[11].deafened = true;
    // A member of Lounge (not its speaker) shares a screen. Its id comes
    // from the member's, so the dice give the same world as before.
    models::LiveStream screen;
    screen.peer_id = world_.users[8].id;
    screen.producer_id = "screen-" + screen.peer_id;
    screen.title = "Release checklist";
    screen.source_name = "Firefox";
    world_.streams.push_back(std::move(screen));
    // 47 minutes as 2,820,000 milliseconds, and 6 minutes as 360,000 below.
    world_.voice_elapsed_ms[lounge] = 47u * 60 * 1000;
    world_.voice_elapsed_ms[gaming] = 6u * 60 * 1000;
  }

  void emoji_and_stickers() {
    for (std::size_t i = 0; i < kEmojiNames.size(); ++i) {
      models::CustomEmoji e;
      e.id = dice_.uuid();
      e.name = kEmojiNames[i];
      // The creators rotate through members 1 to 6, so the seventh emoji is again by member 1.
      e.created_by = world_.users[1 + i % 6].id;
      e.created_at = timestamp(before_epoch(hours(24 * 20 - static_cast<long>(i))));
      world_.emojis.push_back(std::move(e));
    }
    const std::array<std::pair<const char*, std::array<const char*, 4>>, 2> packs = {
        std::pair{"Kestrels", std::array{"hover", "dive", "perch", "screech"}},
        std::pair{"Office life", std::array{"coffee time", "ship it", "on fire", "weekend"}}};
    for (const auto& [pack_name, names] : packs) {
      models::StickerPack pack;
      // Drawn before the stickers, because each of them stores its pack's id.
      pack.id = dice_.uuid();
      pack.name = pack_name;
      for (const char* name : names)
        pack.stickers.push_back(models::Sticker{dice_.uuid(), pack.id, name, false});
      world_.sticker_packs.push_back(std::move(pack));
    }
    const std::array<std::pair<const char*, const char*>, 4> clips = {
        std::pair{"Airhorn", "📯"}, std::pair{"Drum roll", "🥁"}, std::pair{"Applause", "👏"},
        std::pair{"Sad trombone", "🎺"}};
    for (const auto& [name, emoji] : clips) {
      models::SoundboardClip clip;
      clip.id = dice_.uuid();
      clip.name = name;
      clip.emoji = emoji;
      // The path is built from the clip's own id, so clips with the same name still have different
      // paths.
      clip.file_path = "soundboard/" + clip.id + ".ogg";
      clip.uploaded_by = world_.users[1].id;
      clip.created_at = timestamp(before_epoch(hours(24 * 10)));
      world_.clips.push_back(std::move(clip));
    }
  }

  // A fuller soundboard (two rows of the panel); drawn last, so the rest of
  // the world stays as it was seeded before.
  // One code used up, one with a lifetime and uses left, one without limits.
  void invites() {
    // The expiry counts from the creation time, not from the start of the histories. The second
    // invite is made 6 days before the start with a lifetime of 7 days, so it expires one day
    // after the start, at 2024-02-02 08:00:00.
    const auto invite = [&](hours age, std::optional<std::int64_t> max_uses, std::int64_t uses,
                            std::optional<hours> lifetime) {
      models::Invite i;
      i.code = dice_.invite_code();
      i.created_at = timestamp(before_epoch(age));
      if (lifetime) i.expires_at = timestamp(before_epoch(age) + *lifetime);
      i.max_uses = max_uses;
      i.uses = uses;
      world_.invites.push_back(std::move(i));
    };
    invite(hours(24 * 20), 1, 1, std::nullopt);
    invite(hours(24 * 6), 25, 3, hours(24 * 7));
    invite(hours(24 * 2), std::nullopt, 12, std::nullopt);
  }

  // Kept apart from the four clips in emoji_and_stickers() because of when it runs. Drawn there,
  // these ids would shift every draw of the histories.
  void more_clips() {
    const std::array<std::pair<const char*, const char*>, 6> clips = {
        std::pair{"Rimshot", "🪘"}, std::pair{"Crickets", "🦗"},    std::pair{"Tada", "🎉"},
        std::pair{"Bell", "🔔"},    std::pair{"Laugh track", "😂"}, std::pair{"Whoosh", "💨"}};
    for (const auto& [name, emoji] : clips) {
      models::SoundboardClip clip;
      clip.id = dice_.uuid();
      clip.name = name;
      clip.emoji = emoji;
      clip.file_path = "soundboard/" + clip.id + ".ogg";
      clip.uploaded_by = world_.users[2].id;
      clip.created_at = timestamp(before_epoch(hours(24 * 3)));
      world_.clips.push_back(std::move(clip));
    }
  }

  // The extra items, numbered so a name tells where it is in its list.
  // Extra channels have no history (a channel's messages start when one is
  // posted), and extra members hold only the Member role.
  void extras() {
    // A separate Dice with its own seed derived from the same option. The number of extras asked
    // for therefore does not affect the standard world, and the same seed still gives the same
    // extras.
    Dice dice(options_.seed ^ 0x5ca1'ab1e'0000'0001ull);
    const std::string creator = world_.users[1].id;  // a copy: the members list grows below
    for (std::size_t i = 0; i < options_.extra_roles; ++i) {
      models::Role r;
      r.id = dice.uuid();
      r.name = fmt::format("Role {:06}", i + 1);
      // below() stops short of its argument, so this covers #000000 to #ffffff, padded to six
      // digits.
      r.color = fmt::format("#{:06x}", dice.below(0x1000000));
      r.position = static_cast<std::int64_t>(world_.roles.size());
      r.permissions = {"send_messages"};
      world_.roles.push_back(std::move(r));
    }
    constexpr std::size_t kPerCategory = 100;
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < options_.extra_channels; ++i) {
      // Each run of 100 channels shares a category: 250 extra channels give groups 0, 1 and 2.
      const std::size_t group = i / kPerCategory;
      // group rises by at most one at a time, so it equals the number of counters exactly when a
      // group's first channel comes up. That is when the category and its counter are made.
      if (group == positions.size()) {
        models::Category c;
        c.id = dice.uuid();
        c.name = fmt::format("Extra {:04}", group + 1);
        c.position = static_cast<std::int64_t>(world_.categories.size());
        c.created_at = timestamp(before_epoch(hours(24 * 28)));
        world_.categories.push_back(std::move(c));
        positions.push_back(0);
      }
      models::Channel c;
      c.id = dice.uuid();
      c.name = fmt::format("channel-{:06}", i + 1);
      // Pads to the exact length asked for: "channel-000001" has 14 characters, so a length of 20
      // adds "-" and five "n". The test keeps the subtraction from going below zero, and a shorter
      // length leaves the name as it is.
      if (c.name.size() < options_.channel_name_length)
        c.name += "-" + std::string(options_.channel_name_length - c.name.size() - 1, 'n');
      c.kind = "text";
      // One in ten has no category.
      if (i % 10 != 9) c.category_id = world_.categories[kCategories.size() + group].id;
      // Uncategorised channels start at 1 because "lobby" already has position 0 there. The
      // numbers have gaps but keep the order.
      c.position = c.category_id ? positions[group]++ : static_cast<std::int64_t>(1 + i);
      if (dice.chance(1, 3))
        c.description = fmt::format("Extra channel {} of {}", i + 1, options_.extra_channels);
      c.created_at = timestamp(before_epoch(hours(24 * 28)));
      world_.channels.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < options_.extra_members; ++i) {
      models::UserEntry u;
      u.id = dice.uuid();
      u.username = fmt::format("member-{:06}", i + 1);
      u.role = "member";
      u.created_at = timestamp(before_epoch(hours(24 * 25)));
      u.has_avatar = i % 4 != 3;
      u.online = dice.chance(1, 4);
      // A given number replaces the one-in-four draw: with 10, the first ten extra members are
      // online and the rest are not.
      if (options_.extra_online) u.online = i < *options_.extra_online;
      // The draw takes place only for online members, so the number of them also affects what the
      // dice give afterwards.
      u.status = u.online && dice.chance(1, 6) ? "away" : "online";
      if (dice.chance(1, 8)) u.status_text = dice.pick(kStatusTexts);
      u.role_ids = {role_id(3)};
      world_.users.push_back(std::move(u));
    }
    for (std::size_t i = 0; i < options_.extra_emojis; ++i) {
      models::CustomEmoji e;
      e.id = dice.uuid();
      e.name = fmt::format("extra_{:06}", i + 1);
      e.created_by = creator;
      e.created_at = timestamp(before_epoch(hours(24 * 19)));
      world_.emojis.push_back(std::move(e));
    }
    constexpr std::array kClipEmoji = {"🔊", "🎵", "🥁", "🎺", "🔔", "💥", "🎉", "👏"};
    for (std::size_t i = 0; i < options_.extra_clips; ++i) {
      models::SoundboardClip clip;
      clip.id = dice.uuid();
      clip.name = fmt::format("Clip {:06}", i + 1);
      clip.emoji = dice.pick(kClipEmoji);
      clip.file_path = "soundboard/" + clip.id + ".ogg";
      clip.uploaded_by = creator;
      clip.created_at = timestamp(before_epoch(hours(24 * 2)));
      world_.clips.push_back(std::move(clip));
    }
    // Handed on by reference, so the same sequence of draws continues there.
    more_extras(dice);
  }

  // The extras added since the first ones, drawn after them from the same
  // dice, so a seed's earlier extras stay as they were.
  void more_extras(Dice& dice) {
    for (std::size_t i = 0; i < options_.extra_categories; ++i) {
      models::Category c;
      c.id = dice.uuid();
      c.name = fmt::format("Group {:06}", i + 1);
      // Counts the standard and the earlier extra categories too, so these come last in the list.
      c.position = static_cast<std::int64_t>(world_.categories.size());
      c.created_at = timestamp(before_epoch(hours(24 * 27)));
      world_.categories.push_back(std::move(c));
    }
    for (std::size_t i = 0; i < options_.extra_invites; ++i) {
      models::Invite invite;
      invite.code = dice.invite_code();
      invite.created_at = timestamp(before_epoch(hours(24 * 5)));
      // Every third invite, starting with the first, has a limit of 25. The uses drawn below are 0
      // to 24, so none of the limited ones is used up.
      if (i % 3 == 0) invite.max_uses = 25;
      invite.uses = static_cast<std::int64_t>(dice.below(25));
      world_.invites.push_back(std::move(invite));
    }
    for (std::size_t i = 0; i < options_.extra_sticker_packs; ++i) {
      models::StickerPack pack;
      // As with the standard packs, the id has to exist before the stickers that refer to it.
      pack.id = dice.uuid();
      pack.name = fmt::format("Pack {:05}", i + 1);
      for (std::size_t k = 0; k < kExtraPackStickers; ++k)
        pack.stickers.push_back(
            models::Sticker{dice.uuid(), pack.id, fmt::format("sticker {:05}-{:02}", i + 1, k + 1), false});
      world_.sticker_packs.push_back(std::move(pack));
    }
    // Banned members go to the end of the list, after the ordinary extra ones, and are not counted
    // in extra_members.
    for (std::size_t i = 0; i < options_.extra_banned; ++i) {
      models::UserEntry u;
      u.id = dice.uuid();
      u.username = fmt::format("banned-{:06}", i + 1);
      u.role = "member";
      u.created_at = timestamp(before_epoch(hours(24 * 24)));
      u.has_avatar = i % 4 != 3;
      u.banned = true;
      u.role_ids = {role_id(3)};
      world_.users.push_back(std::move(u));
    }
  }

  void pictures() {
    // The picture seeds are computed from the option and the index, so this step draws nothing
    // from the dice. The bytes are held by shared_ptr, and each message that uses a picture points
    // to the same copy.
    for (std::size_t i = 0; i < kAttachmentPictures; ++i)
      attachment_pictures_.push_back(std::make_shared<const std::string>(
          png({320, 200, options_.seed * 1000 + i * 37, Motif::Landscape})));
    // Kept as data URLs, so a preview's image is part of the message and the client has nothing to
    // fetch for it.
    for (std::size_t i = 0; i < kPreviewPictures; ++i)
      preview_images_.push_back(
          data_url("image/png", png({160, 90, options_.seed * 2000 + i * 53, Motif::Landscape})));
  }

  // The draws follow one another: 5% go to the test account, 70% of the rest (66.5%) to members 1
  // to 12, and the remaining 28.5% to anyone except the test account, those regulars included.
  const models::UserEntry& author() {
    // A few regulars write most of it; the test account now and then.
    if (dice_.chance(1, 20)) return world_.users.front();
    if (dice_.chance(7, 10)) return world_.users[1 + dice_.below(12)];
    return world_.users[1 + dice_.below(world_.users.size() - 1)];
  }

  std::string mention_of(const models::UserEntry& user) const { return "<@" + user.id + ">"; }
  // The form in which a custom emoji stands in text and in reactions: <:name:id>.
  std::string emoji_token(const models::CustomEmoji& e) const { return "<:" + e.name + ":" + e.id + ">"; }

  // About seven in ten files are pictures, the others generated text. The message must already
  // have its id, which the stored path is made from, so each message has a path of its own.
  void attach(models::Message& m, const std::string& channel_name) {
    if (dice_.chance(7, 10)) {
      const std::size_t picture = dice_.below(attachment_pictures_.size());
      m.attachment_name = fmt::format("{}-{}.png", dice_.pick(kPictureNames), 100 + dice_.below(900));
      m.attachment_path = m.id + ".png";
      m.attachment_size = static_cast<std::int64_t>(attachment_pictures_[picture]->size());
      // Copies the pointer and not the bytes, so thousands of attachments still share a dozen
      // pictures.
      world_.files[*m.attachment_path] = File{"image/png", attachment_pictures_[picture]};
      return;
    }
    const TextFile& kind = dice_.pick(kTextFiles);
    std::string body;
    // 5 to 404 lines, so the sizes shown in a channel vary.
    const std::size_t lines = 5 + dice_.below(400);
    for (std::size_t i = 0; i < lines; ++i)
      body +=
          fmt::format("{} line {}: {} {}\n", channel_name, i + 1, dice_.pick(kSubjects), dice_.pick(kVerbs));
    const std::string name = kind.name;
    m.attachment_name = name;
    // The message id with the extension cut from the name, such as ".csv" for "results.csv".
    m.attachment_path = m.id + name.substr(name.find('.'));
    // Read before the body is moved into the file below.
    m.attachment_size = static_cast<std::int64_t>(body.size());
    world_.files[*m.attachment_path] =
        File{kind.content_type, std::make_shared<const std::string>(std::move(body))};
  }

  void link_preview(models::Message& m) {
    const Site& site = dice_.pick(kSites);
    models::LinkPreview p;
    p.url = fmt::format("https://{}/{}/{}", site.host, 2024 + dice_.below(2), 1000 + dice_.below(9000));
    p.title = dice_.pick(kTitles);
    if (dice_.chance(3, 4)) p.description = dice_.pick(kDescriptions);
    if (dice_.chance(1, 2)) p.image_url = dice_.pick(preview_images_);
    p.site_name = site.name;
    p.kind = site.kind;
    // The URL also goes into the text, with a space only when there is text before it. This has to
    // come before p is moved into the message.
    m.content += (m.content.empty() ? "" : " ") + p.url;
    m.link_preview = std::move(p);
  }

  void react(models::Message& m) {
    // One or two kinds of emoji as a rule, and up to five for one message in five, well under the
    // server's limit of 20.
    const std::size_t kinds = 1 + dice_.below(dice_.chance(1, 5) ? 5 : 2);
    std::set<std::string> used;
    for (std::size_t k = 0; k < kinds; ++k) {
      std::string emoji =
          dice_.chance(1, 4) ? emoji_token(dice_.pick(world_.emojis)) : dice_.pick(kReactionEmoji);
      // An emoji drawn twice is skipped, because a message has one entry per emoji. It may
      // therefore end up with fewer kinds than drawn.
      if (!used.insert(emoji).second) continue;
      models::Reaction r;
      r.emoji = std::move(emoji);
      const std::size_t count = 1 + dice_.below(dice_.chance(1, 6) ? 14 : 4);
      // A set, so a member counts once per emoji even when drawn several times. The ids then come
      // out in the order of the member list, not of the draws.
      std::set<std::size_t> who;
      for (std::size_t i = 0; i < count; ++i) who.insert(dice_.below(world_.users.size()));
      for (std::size_t i : who) r.user_ids.push_back(world_.users[i].id);
      m.reactions.push_back(std::move(r));
    }
  }

  void reply(models::Message& m, const std::vector<models::Message>& earlier) {
    models::ReplyPreview preview;
    // The empty test comes first: a channel's first message has nothing to quote, and the draw
    // below needs at least one to pick from.
    if (earlier.empty() || dice_.chance(1, 30)) {
      preview.id = dice_.uuid();  // a message deleted since: the preview keeps only its id
    } else {
      // Picks among the latest 40 messages, as replies mostly quote something recent. With 100
      // earlier ones the index is between 60 and 99.
      const models::Message& quoted =
          earlier[earlier.size() - 1 - dice_.below(std::min<std::size_t>(40, earlier.size()))];
      preview.id = quoted.id;
      preview.author_id = quoted.author_id;
      preview.author_name = quoted.author_name;
      preview.content = quoted.content;
      preview.attachment_name = quoted.attachment_name;
      if (quoted.sticker) preview.sticker_name = quoted.sticker->name;
    }
    m.reply_to = std::move(preview);
  }

  // Writes one text channel's messages in time order, then sets how far the test account has read.
  // The channel must come from kTextChannels.
  void history(const models::Channel& channel) {
    // The result is dereferenced without a check, which is why the channel's name must be in the
    // table.
    const ChannelPlan& plan = *std::find_if(kTextChannels.begin(), kTextChannels.end(),
                                            [&](const ChannelPlan& p) { return channel.name == p.name; });
    const std::size_t count = plan.messages == kLong ? options_.history : plan.messages;
    const bool announcements = channel.name == "announcements";
    auto& list = world_.messages[channel.id];
    // Leaves room for 64 more messages before the list has to grow and move the long history.
    list.reserve(count + 64);
    sys_seconds at = kEpoch + minutes(dice_.below(600));
    std::size_t pins = 0;
    for (std::size_t n = 0; n < count; ++n) {
      // Mostly a lively chat; now and then a quiet night.
      at += dice_.chance(1, 25) ? hours(dice_.between(3, 30)) : seconds(dice_.between(15, 2400));
      // News is always posted by the first member after the test account, and no author is drawn
      // for it.
      const models::UserEntry& who = announcements ? world_.users[1] : author();
      models::Message m;
      m.id = dice_.uuid();
      m.channel_id = channel.id;
      m.author_id = who.id;
      m.author_name = who.username;
      m.created_at = timestamp(at);
      if (announcements) {
        m.content = "@everyone " + chatter(dice_, world_);
        m.mentions_everyone = true;
      } else if (dice_.chance(1, 100) && !world_.sticker_packs.empty()) {
        const auto& pack = dice_.pick(world_.sticker_packs);
        const auto& sticker = dice_.pick(pack.stickers);
        // A sticker message has no text, and the tests below keep files, links and edits away from
        // it. It can still be a reply or have reactions.
        m.sticker = models::MessageSticker{sticker.id, sticker.name, false};
      } else {
        m.content = chatter(dice_, world_);
        // The unread end of a channel names the test account now and then, for mention badges.
        if (n + plan.unread >= count && dice_.chance(1, 8))
          m.content = mention_of(world_.users.front()) + " " + m.content;
      }
      if (!m.sticker && dice_.chance(plan.attachment_percent, 100)) {
        // A third of the messages with a file have no text, to show attachments on their own.
        if (dice_.chance(1, 3)) m.content.clear();
        attach(m, channel.name);
      } else if (!m.sticker && dice_.chance(1, 20)) {
        link_preview(m);
      }
      // Called before m joins the list, so a message cannot quote itself.
      if (dice_.chance(3, 25)) reply(m, list);
      if (dice_.chance(9, 50)) react(m);
      // Only the time of an edit is recorded; the text is not changed. It may be later than the
      // messages that follow.
      if (!m.sticker && dice_.chance(3, 100)) m.edited_at = timestamp(at + minutes(dice_.between(1, 90)));
      // Stops at 50 pins, the number at which pin() refuses more, so the seeded world keeps the
      // server's own rule.
      if (pins < 50 && dice_.chance(3, 1000)) {
        m.pinned_at = timestamp(at + hours(dice_.between(1, 48)));
        ++pins;
      }
      list.push_back(std::move(m));
    }
    // The number of messages read, counted from the oldest: 1000 with 37 unread gives 963.
    // std::min keeps a history shorter than the unread part at 0.
    world_.read[channel.id] = count - std::min(count, plan.unread);
  }

  const SeedOptions& options_;
  Dice dice_;
  World world_;
  // Filled by pictures() before any history is written. attach() and link_preview() pick from
  // these two lists and need them to have entries.
  std::vector<std::shared_ptr<const std::string>> attachment_pictures_;
  std::vector<std::string> preview_images_;
};

}  // namespace

// Makes one message's text, from a short sentence to a long paragraph, with an occasional mention
// or custom emoji. It needs only a world with members, and an empty list of emoji is allowed.
std::string chatter(Dice& dice, const World& world) {
  std::string text;
  // With the test account alone there would be no one else to draw, so such a world gets no
  // mentions.
  if (dice.chance(8, 100) && world.users.size() > 1) {
    // A quarter of the mentions name the test account, so it gets mention badges.
    const auto& who =
        dice.chance(1, 4) ? world.users.front() : world.users[1 + dice.below(world.users.size() - 1)];
    text += "<@" + who.id + "> ";
  }
  // The limits below add up from 0, so the gap between two of them is the share in percent: 55 for
  // a single sentence, 15 for a question, 10 for two sentences, 6 for several lines, 3 for a long
  // paragraph, 4 for emoji alone and 3 for code. The last 4 are single sentences again.
  const std::size_t form = dice.below(100);
  auto sentence = [&] {
    return std::string(dice.pick(kOpeners)) + dice.pick(kSubjects) + " " + dice.pick(kVerbs) +
           dice.pick(kClosers);
  };
  if (form < 55) {
    text += sentence();
  } else if (form < 70) {
    text += dice.pick(kQuestions);
  } else if (form < 80) {
    text += sentence() + ". " + sentence();
  } else if (form < 86) {
    // Two to four lines, with a line break before each one except the first.
    const std::size_t lines = 2 + dice.below(3);
    for (std::size_t i = 0; i < lines; ++i) text += (i ? "\n" : "") + sentence();
  } else if (form < 89) {
    // 8 to 15 sentences in one paragraph, long enough to wrap over several lines on screen.
    const std::size_t sentences = 8 + dice.below(8);
    for (std::size_t i = 0; i < sentences; ++i) text += (i ? ". " : "") + sentence();
    text += ".";
  } else if (form < 93) {
    text += dice.pick(kEmojiOnly);
  } else if (form < 96) {
    text += "try " + std::string(dice.pick(kCode)) + ", " + dice.pick(kSubjects) + " " + dice.pick(kVerbs);
  } else {
    text += sentence();
  }
  // The emoji list may be empty, and there would be nothing to pick from then.
  if (dice.chance(6, 100) && !world.emojis.empty()) {
    const auto& e = dice.pick(world.emojis);
    text += " <:" + e.name + ":" + e.id + ">";
  }
  return text;
}

// A linear search that gives null for an unknown id. The pointer leads into the users list and
// must not be kept across a change to that list; the same goes for the two functions below.
const models::UserEntry* World::user(std::string_view id) const {
  auto found = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.id == id; });
  return found == users.end() ? nullptr : &*found;
}

// Compares the exact spelling, upper and lower case included.
const models::UserEntry* World::user_named(std::string_view username) const {
  auto found =
      std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.username == username; });
  return found == users.end() ? nullptr : &*found;
}

const models::Channel* World::channel(std::string_view id) const {
  auto found = std::find_if(channels.begin(), channels.end(), [&](const auto& c) { return c.id == id; });
  return found == channels.end() ? nullptr : &*found;
}

// Joins the permissions of the member's roles, in the order of the world's roles, with each name
// once. A Moderator who is also a Member holds send_messages through both roles but gets it once,
// six names in all. Role ids the world does not know are passed over, and a member without roles
// gets an empty list.
std::vector<std::string> World::permissions_of(const models::UserEntry& member) const {
  std::vector<std::string> names;
  for (const auto& r : roles) {
    if (std::find(member.role_ids.begin(), member.role_ids.end(), r.id) == member.role_ids.end()) continue;
    for (const auto& p : r.permissions)
      if (std::find(names.begin(), names.end(), p) == names.end()) names.push_back(p);
  }
  return names;
}

// The Seeder lives until the end of this statement, so its reference to the options stays valid
// throughout the run.
World make_world(const SeedOptions& options) { return Seeder(options).run(); }

}  // namespace kestrune::testing::test_server
