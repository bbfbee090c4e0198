// REST records: main shapes, presence rules, exact errors, the array form and
// the role colour check, family by family.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "models/rest_records.hpp"

namespace {

using namespace kestrune::models;
using kestrune::json::from_str;

// Gives the error message of a read that should fail. A read that succeeds yields "(read)", so the
// caller's prefix comparison fails with a clear text and error() is not called on a good result.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from_str<T>(text);
  return r ? std::string("(read)") : r.error().message();
}

// Both members are plain pointers, so the text must outlive the check. A c_str() of a temporary
// string is fine inside the argument list of expect_failures, because the temporary lives until
// that whole call has ended.
struct Case {
  const char* text;
  const char* error;  // the message without its position
};

// T cannot be deduced and is named at each call. The expected text is compared as a prefix, and
// the second check asks only that some position follows, so the line and column themselves are not
// pinned.
template <class T>
void expect_failures(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string message = error_of<T>(c.text);
    EXPECT_TRUE(message.starts_with(c.error)) << c.text << "\n  got: " << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << c.text;
  }
}

// ---- channels, categories, roles, invites ----

TEST(ChannelRecords, MinimalChannelTakesDefaults) {
  // An absent category_id and an explicit null must read the same. The negative position shows
  // that the number is signed.
  for (const char* text :
       {R"({"id":"c","name":"general","kind":"forum","position":-3,"created_at":"t"})",
        R"({"id":"c","name":"general","kind":"forum","position":-3,"created_at":"t","category_id":null})"}) {
    auto c = from_str<Channel>(text);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->kind, "forum");
    EXPECT_EQ(c->position, -3);
    EXPECT_FALSE(c->category_id);
    EXPECT_FALSE(c->private_);
    EXPECT_FALSE(c->description);
  }
}

// A whole-valued 2.0 is still refused for an integer field. The private flag may be missing from
// an object, but a null is an error there and in the array form alike, since null does not mean
// "use the default".
TEST(ChannelRecords, Failures) {
  expect_failures<Channel>({
      {R"({"name":"n","kind":"text","position":1,"created_at":"t"})", "missing field `id`"},
      {R"({"id":"c","name":"n","kind":"text","created_at":"t"})", "missing field `position`"},
      {R"({"id":"c","name":"n","kind":"text","position":2.0,"created_at":"t"})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"id":"c","name":"n","kind":"text","position":1,"created_at":"t","private":null})",
       "invalid type: null, expected a boolean"},
      {R"(["c","n","text",1,null,false,null])", "invalid length 7, expected struct Channel with 8 elements"},
      {R"(["c","n","text",1,null,null,null,"t"])", "invalid type: null, expected a boolean"},
  });
  // The array form is positional: id, name, kind, position, category_id, private, description,
  // created_at. As created_at comes last and is required, an array of seven elements cannot be
  // read.
  auto array = from_str<Channel>(R"(["c","n","voice",1,"cat",true,"d","t"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->category_id, "cat");
  EXPECT_TRUE(array->private_);
  EXPECT_EQ(array->created_at, "t");
  expect_failures<Category>(
      {{R"(["c","n",1])", "invalid length 3, expected struct Category with 4 elements"}});
}

// A colour is kept, letter case included, when it is a # with exactly three or six ASCII hex
// digits. Any other string is replaced by #99aab5 and the role still reads. Only a missing key or
// a value that is not a string makes the read fail.
TEST(RoleRecords, ColourCheck) {
  struct ColourCase {
    const char* json_color;
    const char* stored;
  };
  const std::vector<ColourCase> cases = {
      {R"("#abc")", "#abc"},
      {R"("#1ABc9C")", "#1ABc9C"},
      {R"("#FFFFFF")", "#FFFFFF"},
      {R"("")", "#99aab5"},
      {R"("red")", "#99aab5"},
      {R"("#abcd")", "#99aab5"},
      {R"("#12345")", "#99aab5"},
      {R"("#1234567")", "#99aab5"},
      {R"("#ggg")", "#99aab5"},
      {R"("abcdef")", "#99aab5"},
      {R"("#abc ")", "#99aab5"},
      {R"("#\u00e9\u00e9\u00e9")", "#99aab5"},
      {R"("#\u0661\u0662\u0663")", "#99aab5"},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string(R"({"id":"r","name":"n","position":0,"permissions":[],"color":)") + c.json_color + "}";
    auto role = from_str<Role>(text);
    ASSERT_TRUE(role) << text << ": " << role.error().message();
    EXPECT_EQ(role->color, c.stored) << c.json_color;
  }
  expect_failures<Role>({
      {R"({"id":"r","name":"n","position":0,"permissions":[],"color":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"r","name":"n","position":0,"permissions":[]})", "missing field `color`"},
      {R"({"id":"r","name":"n","color":"#fff","position":0,"permissions":null})",
       "invalid type: null, expected a sequence"},
  });
}

// Array order is code, created_at, expires_at, max_uses, uses. The two limits may be null or, in
// an object, absent; uses is always required.
TEST(InviteRecords, LimitsAndArrayForm) {
  auto open = from_str<Invite>(R"({"code":"x","created_at":"t","uses":0})");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->expires_at);
  EXPECT_FALSE(open->max_uses);
  auto limited = from_str<Invite>(R"(["x","t",null,0,0])");
  ASSERT_TRUE(limited) << limited.error().message();
  // A limit of 0 must stay a present value. Comparing the optional with 0 fails if it is empty, so
  // zero cannot be mistaken for no limit.
  EXPECT_EQ(limited->max_uses, 0);
  expect_failures<Invite>({
      {R"(["x","t",null,null])", "invalid length 4, expected struct Invite with 5 elements"},
      {R"({"code":"x","created_at":"t"})", "missing field `uses`"},
  });
}

// ---- messages ----

constexpr const char* minimal_message =
    R"({"id":"m","channel_id":"c","author_id":"u","author_name":"A","content":"","created_at":"2024-01-02 03:04:05"})";

// The six keys in minimal_message are all that a message needs. Empty content is a valid value,
// whereas leaving the key out is an error.
TEST(MessageRecords, MinimalMessage) {
  auto m = from_str<Message>(minimal_message);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->content, "");
  EXPECT_FALSE(m->attachment_path);
  EXPECT_FALSE(m->link_preview);
  EXPECT_TRUE(m->reactions.empty());
  EXPECT_FALSE(m->reply_to);
  EXPECT_FALSE(m->mentions_everyone);
  EXPECT_FALSE(m->pinned_at);
  EXPECT_FALSE(m->sticker);
}

// Objects and arrays may be mixed: the sticker is given as a one-element array inside an object
// and only its id is filled. The attachment size is signed and not range-checked, so -1 is kept.
TEST(MessageRecords, NestedRecords) {
  auto m = from_str<Message>(
      R"({"id":"m","channel_id":"c","author_id":"u","author_name":"A","content":"hi <@u2>","created_at":"t",)"
      R"("attachment_path":"f.PNG","attachment_size":-1,"link_preview":{"url":"https://x","kind":"article"},)"
      R"("reactions":[{"emoji":"👍","user_ids":["a","b"]}],"reply_to":{"id":"q"},"sticker":["s"],"pinned_at":null})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->attachment_size, -1);
  ASSERT_TRUE(m->link_preview);
  EXPECT_EQ(m->link_preview->kind, "article");
  EXPECT_FALSE(m->link_preview->title);
  ASSERT_EQ(m->reactions.size(), 1u);
  EXPECT_EQ(m->reactions[0].user_ids, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(m->reply_to);
  EXPECT_FALSE(m->reply_to->author_name);
  ASSERT_TRUE(m->sticker);
  EXPECT_FALSE(m->sticker->name);
  EXPECT_FALSE(m->sticker->animated);
}

TEST(MessageRecords, Failures) {
  // Drops the closing brace, so that each case can append one more key and close the object again:
  // base plus ,"reply_to":{}} is a complete message with a faulty reply.
  const std::string base = std::string(minimal_message).substr(0, std::string(minimal_message).size() - 1);
  // Errors inside nested records come out with the inner field's own message, without naming the
  // outer key. A repeated key is refused instead of the last one winning.
  expect_failures<Message>({
      {R"({"id":"m","channel_id":"c","author_id":"u","author_name":"A","created_at":"t"})",
       "missing field `content`"},
      {(base + R"(,"link_preview":{}})").c_str(), "missing field `url`"},
      {(base + R"(,"link_preview":{"url":"u"}})").c_str(), "missing field `kind`"},
      {(base + R"(,"reactions":null})").c_str(), "invalid type: null, expected a sequence"},
      {(base + R"(,"reactions":[{"emoji":"x"}]})").c_str(), "missing field `user_ids`"},
      {(base + R"(,"mentions_everyone":null})").c_str(), "invalid type: null, expected a boolean"},
      {(base + R"(,"attachment_size":1.5})").c_str(), "invalid type: floating point `1.5`, expected i64"},
      {(base + R"(,"reply_to":{}})").c_str(), "missing field `id`"},
      {(base + R"(,"content":"again"})").c_str(), "duplicate field `content`"},
      {R"(["m","c","u","A","x"])", "invalid length 5, expected struct Message with 16 elements"},
      {R"(["m","c","u","A","x",null,null,null])",
       "invalid length 8, expected struct Message with 16 elements"},
      {R"({"url":"u","kind":"k"})", "missing field `id`"},
  });
  // Nine elements are the shortest array that reads, because created_at is the ninth; the seven
  // after it take their defaults. The attachment fields before it can be null but must hold their
  // places, although an object may leave them out.
  auto nine = from_str<Message>(R"(["m","c","u","A","x",null,null,null,"t"])");
  ASSERT_TRUE(nine) << nine.error().message();
  EXPECT_EQ(nine->created_at, "t");
  // The four nulls are accepted in their places, so the failure comes from the sixth element that
  // is not there.
  auto preview = from_str<LinkPreview>(R"(["u",null,null,null,null])");
  ASSERT_FALSE(preview);
  EXPECT_TRUE(
      preview.error().message().starts_with("invalid length 5, expected struct LinkPreview with 6 elements"));
}

// All sixteen places are filled, mostly with values that differ from each other, so two fields of
// the same type swapped in the reading order would show up.
TEST(MessageRecords, ArrayFormFollowsTheKeyOrder) {
  auto m = from_str<Message>(R"(["m","c","u","A","x","path","name",7,"t","e",{"url":"l","kind":"k"},)"
                             R"([{"emoji":"e","user_ids":["a"]}],{"id":"q"},true,"p",{"id":"s"}])");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->content, "x");
  EXPECT_EQ(m->attachment_path, "path");
  EXPECT_EQ(m->attachment_name, "name");
  EXPECT_EQ(m->attachment_size, 7);
  EXPECT_EQ(m->created_at, "t");
  EXPECT_EQ(m->edited_at, "e");
  ASSERT_TRUE(m->link_preview);
  EXPECT_EQ(m->link_preview->url, "l");
  ASSERT_EQ(m->reactions.size(), 1u);
  ASSERT_TRUE(m->reply_to);
  EXPECT_EQ(m->reply_to->id, "q");
  EXPECT_TRUE(m->mentions_everyone);
  EXPECT_EQ(m->pinned_at, "p");
  ASSERT_TRUE(m->sticker);
  EXPECT_EQ(m->sticker->id, "s");
}

// One bad element fails the whole list; the good message before it is not handed out. With only an
// id given, the error names channel_id, the first required key found missing.
TEST(MessageRecords, ListFailsAsAWhole) {
  auto ok = from_str<std::vector<Message>>(std::string("[") + minimal_message + "," + minimal_message + "]");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  auto bad = from_str<std::vector<Message>>(std::string("[") + minimal_message + R"(,{"id":"m"}])");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("missing field `channel_id`"));
}

// ---- users and member rows ----

TEST(UserRecords, MinimalEntryAndRows) {
  // The first entry has only the four required keys, to show the defaults. The second sets banned
  // and two role ids, to show that they carry over into the row.
  auto users = from_str<std::vector<UserEntry>>(
      R"([{"id":"u","username":"n","role":"member","online":false},)"
      R"({"id":"b","username":"x","role":"admin","online":true,"banned":true,"role_ids":["r1","r2"]}])");
  ASSERT_TRUE(users) << users.error().message();
  const UserEntry& u = (*users)[0];
  EXPECT_TRUE(u.role_ids.empty());
  EXPECT_EQ(u.created_at, "");
  // The status text defaults to "online" even though this entry's online flag is false: the two
  // fields are independent, and the status is not derived from the flag.
  EXPECT_EQ(u.status, "online");
  EXPECT_FALSE(u.has_avatar || u.muted || u.deafened || u.banned || u.mobile || u.voice_link_lost);
  EXPECT_FALSE(u.voice_channel_id || u.status_text || u.dm_public_key || u.tagline || u.bio || u.id_name ||
               u.id_key);

  // The rows keep the order and number of the entries, and each is what from_entry makes of its
  // entry.
  const auto rows = member_rows(*users);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].banned);
  EXPECT_EQ(rows[1], OnlineUser::from_entry((*users)[1]));
  // Role order is part of a row's equality: the same two ids the other way round make a different
  // row.
  OnlineUser swapped = rows[1];
  std::swap(swapped.role_ids[0], swapped.role_ids[1]);
  EXPECT_NE(swapped, rows[1]);

  // No status or role list is passed in, so a freshly announced user starts with the status
  // "online" and without roles.
  const OnlineUser fresh = OnlineUser::announced("n", "name", "member", true);
  EXPECT_TRUE(fresh.online);
  EXPECT_TRUE(fresh.mobile);
  EXPECT_EQ(fresh.status, "online");
  EXPECT_TRUE(fresh.role_ids.empty());
}

TEST(UserRecords, Failures) {
  // The fields with a default, status and role_ids, refuse null; leaving the key out is the way to
  // get the default. An array of four values is too short although an object with the same four
  // fields is enough.
  expect_failures<UserEntry>({
      {R"({"id":"u","username":"n","role":"member"})", "missing field `online`"},
      {R"({})", "missing field `id`"},
      {R"({"id":"u","username":"n","role":"m","online":true,"status":null})",
       "invalid type: null, expected a string"},
      {R"({"id":"u","username":"n","role":"m","online":true,"role_ids":null})",
       "invalid type: null, expected a sequence"},
      {R"(["u","n","m",true])", "invalid length 4, expected struct UserEntry with 20 elements"},
  });
  // The fifth place has to be there but may be null. Everything after it can be left off and takes
  // its default.
  auto five = from_str<UserEntry>(R"(["u","n","m",true,null])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->status, "online");
  // Unlike status, status_text is optional, so here a null reads as absent.
  auto text = from_str<UserEntry>(R"({"id":"u","username":"n","role":"m","online":true,"status_text":null})");
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->status_text);
}

// ---- custom emoji, stickers, soundboard ----

TEST(EmojiRecords, ShapesAndFailures) {
  for (const char* text : {R"({"id":"e","name":"n","created_at":"t"})",
                           R"({"id":"e","name":"n","created_at":"t","created_by":null})"}) {
    auto e = from_str<CustomEmoji>(text);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->animated);
    EXPECT_FALSE(e->created_by);
  }
  // The last field, animated, can be left off the array, giving false. In the same way a pack
  // without its third element equals one with an empty sticker list.
  auto sticker = from_str<Sticker>(R"(["s","p","n"])");
  ASSERT_TRUE(sticker);
  EXPECT_FALSE(sticker->animated);
  auto pack = from_str<StickerPack>(R"(["p","n"])");
  ASSERT_TRUE(pack);
  EXPECT_EQ(*pack, *from_str<StickerPack>(R"({"id":"p","name":"n","stickers":[]})"));

  // The length in the message is not always the number of elements given. The third case passes
  // two, yet 4 is reported: the third and fourth have defaults and are passed over, and the fifth
  // is the first one that must be present.
  expect_failures<CustomEmoji>({
      {R"({"id":"e","name":"n","created_at":"t","animated":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"e","name":"n"})", "missing field `created_at`"},
      {R"(["e","n"])", "invalid length 4, expected struct CustomEmoji with 5 elements"},
  });
  expect_failures<Sticker>({
      {R"({"id":"s","name":"n"})", "missing field `pack_id`"},
      {R"(["s","p"])", "invalid length 2, expected struct Sticker with 4 elements"},
  });
  // The pack itself has a name; the missing one belongs to its second sticker. A fault that deep
  // still fails the whole list of packs.
  expect_failures<std::vector<StickerPack>>({
      {R"([{"id":"p","name":"n","stickers":[{"id":"a","pack_id":"p","name":"x"},{"id":"b","pack_id":"p"}]}])",
       "missing field `name`"},
  });
  // All six keys of a clip are required. Each round builds an object with every key but one and
  // expects the error to name exactly that one.
  const char* keys[] = {"id", "name", "emoji", "file_path", "uploaded_by", "created_at"};
  for (const char* missing : keys) {
    std::string text = "{";
    // The comma depends on the text built so far, not on the loop index, so it is right even when
    // the first key is the one left out: the text is still just "{" and "name" gets no comma
    // before it.
    for (const char* key : keys)
      if (std::string_view(key) != missing)
        text += std::string(text.size() > 1 ? "," : "") + "\"" + key + "\":\"v\"";
    text += "}";
    EXPECT_TRUE(error_of<SoundboardClip>(text).starts_with(std::string("missing field `") + missing + "`"))
        << text;
  }
}

// ---- server info and the sign-in answer ----

TEST(ServerInfoRecords, DefaultsAndTransfers) {
  auto info = from_str<ServerInfo>(R"({"name":"S","has_avatar":false})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->registration_mode, "open");
  // Each of these optionals converts to whether it holds a value, so one check covers all four
  // being absent.
  EXPECT_FALSE(info->max_upload_bytes || info->server_version || info->public_address || info->transfers);

  auto t = from_str<ServerInfo>(
      R"({"name":"S","has_avatar":true,"max_upload_bytes":0,"transfers":{"enabled":true,"relay_only":false}})");
  ASSERT_TRUE(t) << t.error().message();
  // Zero must come through as a present limit; an empty optional would not compare equal to 0u.
  EXPECT_EQ(t->max_upload_bytes, 0u);
  ASSERT_TRUE(t->transfers);
  EXPECT_FALSE(t->transfers->batches);

  // 18446744073709551615 is 2^64 - 1, the largest value of the field. It has to be read as an
  // unsigned integer throughout, as a signed type or a double could not hold it exactly.
  auto array = from_str<ServerInfo>(R"(["S",true,18446744073709551615])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->max_upload_bytes, UINT64_MAX);

  // A -1 is an integer outside the range, hence "invalid value", while 1e3 counts as floating
  // point even though it is whole, hence "invalid type", and is printed as 1000.0.
  expect_failures<ServerInfo>({
      {R"({"name":"S","has_avatar":true,"transfers":{}})", "missing field `enabled`"},
      {R"({"name":"S","has_avatar":true,"max_upload_bytes":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"name":"S","has_avatar":true,"max_upload_bytes":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"name":"S","has_avatar":true,"registration_mode":null})", "invalid type: null, expected a string"},
      {R"({"name":"S","has_avatar":true,"transfers":{"enabled":true,"relay_only":true,"batches":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"name":"S"})", "missing field `has_avatar`"},
      {R"(["S"])", "invalid length 1, expected struct ServerInfo with 7 elements"},
  });
  expect_failures<ServerTransferInfo>(
      {{R"([true])", "invalid length 1, expected struct ServerTransferInfo with 3 elements"}});
}

TEST(AuthResponseRecords, ReadWriteRoundTrip) {
  // The keys arrive in another order than they are written. Output follows the fixed order token,
  // user_id, username, role, and the role is written even when it is empty, so reading the text
  // back gives an equal record.
  auto auth = from_str<AuthResponse>(R"({"user_id":"u","token":"t","username":"n"})");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->role, "");
  const std::string written = kestrune::json::to_string(*auth);
  EXPECT_EQ(written, R"({"token":"t","user_id":"u","username":"n","role":""})");
  EXPECT_EQ(*from_str<AuthResponse>(written), *auth);

  // The quote and the newline need escaping and the other letters are not ASCII, so this checks
  // that writing and reading agree on both. An empty user_id is a valid value.
  const AuthResponse odd{"tök\"\n", "", "ü", "admin"};
  EXPECT_EQ(*from_str<AuthResponse>(kestrune::json::to_pretty_string(odd)), odd);
  expect_failures<AuthResponse>({
      {R"({"token":"t","user_id":"u"})", "missing field `username`"},
      {R"({"token":"t","user_id":"u","username":"n","role":null})", "invalid type: null, expected a string"},
      {R"(["t","u"])", "invalid length 2, expected struct AuthResponse with 4 elements"},
  });
  // Only role may be left off the array, being last and having a default; with two elements the
  // required username would be missing.
  EXPECT_TRUE(from_str<AuthResponse>(R"(["t","u","n"])"));
}

}  // namespace
