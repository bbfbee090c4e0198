// How particular answers are judged: the sign-in sentence, the key login's
// status, the outcomes that are neither success nor failure, and the parts of
// every multipart upload in the order they go on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/call.hpp"
#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"

namespace kestrune::api {
namespace {

using testing::outcome;
using testing::Reply;

// Puts a canned reply on a route of the test server, runs one client call against it and compares
// the result, mostly as "ok" or the error's sentence. Setting a route again replaces its reply,
// which lets a test walk through several answers to the same call. The multipart test reads the
// recorded request instead of the answer. The last two tests occupy the blocking pool through
// HeldBlockingPool, so that whatever still arrives cannot have been decoded there; they must
// release it before a long answer can finish.
class Answers : public testing::ApiFixture {};

// The body is used only for some statuses and only below 300 bytes as received, spaces included.
// 297 letters and two spaces make 299 and are shown trimmed; 295 letters after ten spaces make 305
// and fall back to the status text. A body of nothing but white space counts as empty, and 409 and
// 401 keep their fixed sentences whatever the body says.
TEST_F(Answers, SignInSentence) {
  // Short enough once trimmed, too long as sent: this tells a limit on the raw body from one on
  // the trimmed text.
  const std::string letters295(295, 'x');
  struct Case {
    unsigned status;
    std::string body;
    std::string content_type;
    std::string sentence;
  } cases[] = {
      {409, "Name in use by a bot", "text/plain", "That username is already taken."},
      {401, "nope", "text/plain", "Wrong username or password."},
      {500, " \n\t ", "text/plain", "Login failed (500 Internal Server Error)."},
      {403, " " + std::string(297, 'b') + " ", "text/plain",
       std::string(297, 'b')},  // 299 bytes: used, trimmed
      {403, std::string(300, 'b'), "text/plain", "This account is banned."},
      {500, std::string(10, ' ') + letters295, "text/plain", "Login failed (500 Internal Server Error)."},
      {429, "", "text/plain", "Too many attempts. Wait a minute and try again."},
      {502, "", "text/plain", "Login failed (502 Bad Gateway)."},
      // 200 raw bytes that grow to 400 when decoded: the limit is on what was received.
      {400, std::string(200, '\xe9'), "text/plain; charset=ISO-8859-1",
       [] {
         std::string decoded;
         // One raw byte 0xE9 in ISO-8859-1 is the same letter as these two bytes in UTF-8, hence
         // 200 bytes in and 400 out.
         for (int i = 0; i < 200; ++i) decoded += "\xc3\xa9";
         return decoded;
       }()},
  };
  for (const Case& c : cases) {
    Reply reply = Reply::text(c.body, c.status);
    // Replaces the type that Reply::text set, so that a case can name its own charset.
    reply.content_type = c.content_type;
    server_.route("POST", "/api/v1/auth/login", reply);
    EXPECT_EQ(outcome(run(api().login("al", "pw"))), c.sentence) << c.status << " " << c.body.size();
  }
}

// Here the body of a 409 is shown, trimmed, and the fixed sentence is used only when it is empty;
// the password login ignores that body. The status travels beside the sentence. It is 0 when no
// usable answer came: a 200 whose record cannot be read, or a server that cannot be reached.
TEST_F(Answers, KeyLoginCarriesTheStatus) {
  auto key_login = [&](const Api& value) -> std::pair<std::string, unsigned> {
    nlohmann::json login = {
        {"public_key", "k"}, {"challenge", "c"}, {"fingerprint", "f"}, {"signature", "s"}};
    auto result = run(value.key_login(std::move(login), std::nullopt));
    if (result) return {"ok", 200};
    return {result.error().message, result.error().status};
  };
  struct Case {
    unsigned status;
    std::string body;
    std::pair<std::string, unsigned> expected;
  } cases[] = {
      {409, "", {"That name is already taken here.", 409}},
      {409, "  That ID name belongs to someone else.\n", {"That ID name belongs to someone else.", 409}},
      {401, "", {"Wrong username or password.", 401}},
      {404, "", {"Login failed (404 Not Found).", 404}},
      {200, "{}", {"error decoding response body", 0}},
  };
  for (const Case& c : cases) {
    server_.route("POST", "/api/v1/auth/key", Reply::text(c.body, c.status));
    EXPECT_EQ(key_login(api()), c.expected) << c.status;
  }
  // Only the status is compared, as the sentence for a failed connection is not this test's
  // subject.
  EXPECT_EQ(key_login(Api{"127.0.0.1:1", "t"}).second, 0u);
}

// A conflict, an expired sign-in and a missing avatar arrive as values in a successful result, so
// callers must look at the value and not just test for an error.
TEST_F(Answers, ThirdOutcomesAreNeitherSuccessNorFailure) {
  server_.route("PUT", "/api/v1/identity/vault", Reply::json(R"({"version":7})", 409));
  auto conflict = run(api().put_vault(3, "b"));
  ASSERT_TRUE(conflict) << conflict.error().message();
  // The 7 is the version the server reports, not the 3 that was sent as the base.
  EXPECT_EQ(*conflict, VaultPut(VaultConflict{7}));
  // The conflict is a value only if its version can be read. Without one the caller would have
  // nothing to go on, so the same status becomes a decode error.
  server_.route("PUT", "/api/v1/identity/vault", Reply::text("busy", 409));
  EXPECT_EQ(outcome(run(api().put_vault(3, "b"))), "error decoding response body");

  server_.route("POST", "/api/v1/auth/refresh", Reply::status_only(401));
  auto refreshed = run(api().refresh_token());
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(std::holds_alternative<NoLongerAuthorised>(*refreshed));

  server_.route("GET", "/api/v1/users/u1/avatar", Reply::text("no avatar", 404));
  auto avatar = run(api().get_user_avatar("u1"));
  ASSERT_TRUE(avatar);
  EXPECT_EQ(*avatar, std::nullopt);
}

// A JSON null is a valid answer that says there is no record. An empty body is not the same thing
// and fails, as does a record that lacks one of its required fields.
TEST_F(Answers, NullMeansNoneButAnIncompleteRecordFails) {
  server_.route("GET", "/api/v1/dm/keys/me", Reply::json("null"));
  auto none = run(api().get_my_dm_key());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  server_.route("GET", "/api/v1/dm/keys/me", Reply::json(R"({"public_key":"p"})"));
  EXPECT_EQ(outcome(run(api().get_my_dm_key())), "error decoding response body");
  // The text is the decode error although the status is 403: for this call the sentence does not
  // show the status.
  server_.route("GET", "/api/v1/users", Reply::text("Forbidden", 403));
  EXPECT_EQ(outcome(run(api().list_users())), "error decoding response body");

  server_.route("GET", "/api/v1/identity/vault", Reply::json("null"));
  auto no_vault = run(api().get_vault());
  ASSERT_TRUE(no_vault);
  EXPECT_EQ(*no_vault, std::nullopt);
  for (const char* body : {"", R"({"blob":"b"})", R"({"version":2})"}) {
    server_.route("GET", "/api/v1/identity/vault", Reply::json(body));
    EXPECT_EQ(outcome(run(api().get_vault())), "error decoding response body") << body;
  }
  // The vault download does name the status, and leaves the server's own sentence out.
  server_.route("GET", "/api/v1/identity/vault", Reply::text("the database is down", 503));
  EXPECT_EQ(outcome(run(api().get_vault())), "vault fetch failed: 503 Service Unavailable");
}

// Callers branch on the status an error carries, never on its sentence:
// every way an answer is judged keeps it, and an answer that is no record
// (the decode here) is the other side's fault, with no status.
TEST_F(Answers, AFailedStatusIsTheErrorsKind) {
  // A success is turned into a pair that no expectation below uses, so a call that wrongly
  // succeeds fails its comparison and error() is never read on a good result.
  auto kind_of = [](const auto& result) -> std::pair<ErrorKind, int> {
    if (result) return {ErrorKind::message, 200};
    return {result.error().kind(), result.error().code()};
  };
  const std::pair http404{ErrorKind::http_status, 404};
  server_.route("GET", "/api/v1/dm/conversations", Reply::text("no such route", 404));
  EXPECT_EQ(kind_of(run(api().list_dm_conversations())), http404);  // fixed text
  server_.route("DELETE", "/api/v1/emojis/e1", Reply::text("Emoji gone", 404));
  EXPECT_EQ(kind_of(run(api().delete_emoji("e1"))), http404);  // the body's sentence
  server_.route("GET", "/api/v1/admin/invites", Reply::status_only(404));
  EXPECT_EQ(kind_of(run(api().list_invites())), http404);  // the client's status text
  server_.route("GET", "/api/v1/dm/keys/me", Reply::json(R"({"public_key":"p"})"));
  // The outer parentheses are needed: the preprocessor would take the comma inside the braces as
  // one between macro arguments.
  EXPECT_EQ(kind_of(run(api().get_my_dm_key())), (std::pair{ErrorKind::protocol, 0}));
}

// A missing "skipped" field reads as an empty list, where other missing fields make the answer
// fail. A 413 gets a sentence that names the limit in place of the server's text.
TEST_F(Answers, ImportWithoutSkippedListAndZipTooLarge) {
  server_.route("POST", "/api/v1/sticker-packs/import", Reply::json(R"({"pack":{"id":"k","name":"p"}})"));
  auto imported = run(api().import_sticker_pack("p", "ZIP"));
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_TRUE(imported->skipped.empty());
  server_.route("POST", "/api/v1/sticker-packs/import", Reply::text("entity too large", 413));
  EXPECT_EQ(outcome(run(api().import_sticker_pack("p", "ZIP"))), "That zip is too large (64 MB max).");
}

// One part as the test expects it: name, file name (empty: a text part), content type, body.
struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string body;
  // Lets whole vectors of parts be compared at once, so order and number are checked together with
  // the contents.
  bool operator==(const Part&) const = default;
};

// GoogleTest prints a mismatch through this operator; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Part& p) {
  return out << p.name << "|" << p.filename << "|" << p.content_type << "|" << p.body;
}

// Text parts come before the file, and an empty text value is still sent: the soundboard clip
// without an emoji keeps its "emoji" part with an empty body.
TEST_F(Answers, MultipartPartsInOrder) {
  struct Upload {
    const char* name;
    std::function<rt::Task<std::string>(const Api&)> call;
    std::string path;
    std::string answer;
    std::vector<Part> parts;
  };
  // The calls return tasks of different types. Turning each into a task of a string lets them
  // share one table. The task is taken by value, so the coroutine owns it while it waits.
  auto done = [](auto task) -> rt::Task<std::string> { co_return outcome(co_await std::move(task)); };
  const std::vector<Upload> uploads = {
      {"upload_attachment",
       [&](const Api& a) { return done(a.upload_attachment("c1", "report.pdf", "application/pdf", "%PDF")); },
       "/api/v1/channels/c1/attachments",
       R"({"path":"p","name":"n"})",
       {{"file", "report.pdf", "application/pdf", "%PDF"}}},
      {"upload_user_avatar",
       [&](const Api& a) { return done(a.upload_user_avatar("PNG", "image/png")); },
       "/api/v1/me/avatar",
       "",
       {{"file", "avatar", "image/png", "PNG"}}},
      {"upload_emoji",
       [&](const Api& a) { return done(a.upload_emoji("blob", "GIF", "image/gif")); },
       "/api/v1/emojis",
       R"({"id":"e1","name":"blob","created_at":"t"})",
       {{"name", "", "", "blob"}, {"file", "emoji", "image/gif", "GIF"}}},
      {"upload_sticker",
       [&](const Api& a) { return done(a.upload_sticker("k", "wave", "WEBP", "image/webp")); },
       "/api/v1/sticker-packs/k/stickers",
       R"({"id":"s1","pack_id":"k","name":"wave"})",
       {{"name", "", "", "wave"}, {"file", "sticker", "image/webp", "WEBP"}}},
      {"import_sticker_pack",
       [&](const Api& a) { return done(a.import_sticker_pack("pack", "ZIP")); },
       "/api/v1/sticker-packs/import",
       R"({"pack":{"id":"k","name":"p"},"skipped":[]})",
       {{"name", "", "", "pack"}, {"file", "pack.zip", "application/zip", "ZIP"}}},
      {"upload_soundboard_clip",
       [&](const Api& a) { return done(a.upload_soundboard_clip("horn", "", "OGG", "audio/ogg")); },
       "/api/v1/soundboard",
       R"({"id":"c","name":"horn","emoji":"","file_path":"f","uploaded_by":"u","created_at":"t"})",
       {{"name", "", "", "horn"}, {"emoji", "", "", ""}, {"file", "clip", "audio/ogg", "OGG"}}},
      {"upload_server_avatar",
       [&](const Api& a) { return done(a.upload_server_avatar("JPG", "image/jpeg")); },
       "/api/v1/settings/avatar",
       "",
       {{"file", "avatar", "image/jpeg", "JPG"}}},
  };
  for (const Upload& u : uploads) {
    SCOPED_TRACE(u.name);
    // An empty answer in the table stands for a call that expects no record, and is sent as a 204.
    server_.route("POST", u.path, Reply::json(u.answer, u.answer.empty() ? 204 : 200));
    // The temporary from api() lives until the end of this statement, and so through the whole
    // run, which matters because the table's functions take it by reference.
    ASSERT_EQ(run(u.call(api())), "ok");
    const testing::Request sent = last_request();
    EXPECT_EQ(sent.path, u.path);
    auto parts = sent.multipart();
    ASSERT_TRUE(parts) << parts.error().message();
    std::vector<Part> got;
    // A part without a file name gets the empty string that the table uses for text parts.
    for (const auto& p : *parts) got.push_back({p.name, p.filename.value_or(""), p.content_type, p.body});
    EXPECT_EQ(got, u.parts);
  }
}

// Holds one thread of the blocking pool until `release` is set.
rt::Task<void> hold_a_blocking_thread(std::shared_future<void> release, std::atomic<int>* holding) {
  // The future is passed by value, so the coroutine and the job each keep their own copy. The
  // counter is a plain pointer and must outlive the job.
  co_await rt::spawn_blocking([release, holding] {
    // Counted before the wait, so a count of two means that two threads are taken and not merely
    // that two jobs are queued.
    ++*holding;
    release.wait();
  });
}

// Both threads of the blocking pool held until `release()`: what is decoded on
// the pool waits meanwhile, and what is read at once does not.
class HeldBlockingPool {
 public:
  explicit HeldBlockingPool(rt::Executor ui) {
    for (int i = 0; i < 2; ++i) holds_.push_back(rt::spawn(ui, hold_a_blocking_thread(released_, &holding_)));
  }
  // The running jobs hold the address of holding_, so the object must stay where it is.
  HeldBlockingPool(const HeldBlockingPool&) = delete;
  HeldBlockingPool& operator=(const HeldBlockingPool&) = delete;
  // A failed ASSERT leaves the test early. Releasing here keeps the pool's threads from waiting
  // for ever and the jobs from outliving the counter they point to.
  ~HeldBlockingPool() { release(); }

  // The jobs are started by tasks on the UI executor, so it has to be run for the count to rise.
  // Check this before sending a request; otherwise a free thread could decode the answer.
  [[nodiscard]] bool held() {
    return rt::run_ui_until([&] { return holding_ == 2; }, std::chrono::seconds(5));
  }
  // Lets the threads go, and waits until both are back in the pool.
  void release() {
    // The destructor calls this again after an explicit release, and setting a promise twice would
    // throw.
    if (std::exchange(let_go_, true)) return;
    release_.set_value();
    rt::run_ui_until([&] { return holds_[0].ended() && holds_[1].ended(); }, std::chrono::seconds(5));
  }

 private:
  std::promise<void> release_;
  // Must be declared after release_, since members are initialised in that order and this one is
  // taken from it.
  std::shared_future<void> released_ = release_.get_future().share();
  // Raised on the pool's threads and read on the UI thread, hence atomic.
  std::atomic<int> holding_ = 0;
  bool let_go_ = false;
  std::vector<rt::JoinHandle<void>> holds_;
};

// Doubled braces are literal ones in fmt. The numbers are padded to six digits, so entry 4999 is
// "Role 004999"; one entry takes at least 85 bytes, and 5000 of them come to more than 400,000.
std::string roles_answer(int count) {
  std::string body = "[";
  for (int i = 0; i < count; ++i)
    body += fmt::format(
        R"({}{{"id":"r{:06}","name":"Role {:06}","color":"#99aab5","position":{},"permissions":[]}})",
        i ? "," : "", i, i, i);
  return body + "]";
}

// A long answer is decoded on the blocking pool, so that the window's thread
// draws meanwhile; a short one is read at once. With the pool's threads held,
// a short list arrives and a long one waits for a thread.
TEST_F(Answers, ALongAnswerIsDecodedOnTheBlockingPoolAndAShortOneAtOnce) {
  HeldBlockingPool pool(runtime_.ui());
  ASSERT_TRUE(pool.held());

  server_.route("GET", "/api/v1/roles", Reply::json(roles_answer(2)));
  auto short_list = rt::spawn(runtime_.ui(), api().list_roles());
  // Both threads are held, so a list that ends now was read without the pool.
  EXPECT_TRUE(rt::run_ui_until([&] { return short_list.ended(); }, std::chrono::seconds(5)));

  const std::string long_answer = roles_answer(5000);
  // Guards the test itself: if the threshold rose above this size, the list would be read at once
  // and the checks below would say nothing about the pool.
  ASSERT_GT(long_answer.size(), api::call::kDecodeAsideFrom);
  server_.route("GET", "/api/v1/roles", Reply::json(long_answer));
  auto long_list = rt::spawn(runtime_.ui(), api().list_roles());
  // Waits the full 500 ms when all is well, since it looks for something that must not happen.
  EXPECT_FALSE(rt::run_ui_until([&] { return long_list.ended(); }, std::chrono::milliseconds(500)));

  pool.release();
  ASSERT_TRUE(rt::run_ui_until([&] { return long_list.ended(); }, std::chrono::seconds(5)));
  auto roles = long_list.take();
  ASSERT_TRUE(roles) << roles.error().message();
  EXPECT_EQ(roles->size(), 5000u);
  EXPECT_EQ(roles->back().name, "Role 004999");
  auto two = short_list.take();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

// The tail goes in just before the closing bracket and must bring its own comma. An entry such as
// {"code":"x"} there is valid JSON but lacks fields, so it spoils the whole list and leaves the
// head readable.
std::string invites_answer(int count, std::string_view tail = "") {
  std::string body = "[";
  for (int i = 0; i < count; ++i)
    body +=
        fmt::format(R"({}{{"code":"c{:06}","created_at":"t","expires_at":null,"max_uses":null,"uses":0}})",
                    i ? "," : "", i);
  return body + std::string(tail) + "]";
}

// A long list's head reaches its reader before the whole is decoded: it
// comes with the pool's threads all held, when the whole cannot be read.
// The whole then still decides the outcome; a short list and one whose head
// does not read give no head.
TEST_F(Answers, ALongListsHeadComesBeforeTheWholeIsDecoded) {
  struct Case {
    const char* what;
    std::string answer;
    std::size_t head;   // invites in the head given, 0: none given
    std::size_t whole;  // invites in the outcome, 0: it fails
  };
  // The broken head is made by cutting the "[" off a good list and putting an entry with a numeric
  // code in front. The broken tail shows that a reader may be given a head and then see the call
  // fail.
  const Case cases[] = {
      {"long", invites_answer(5000), 3, 5000},
      {"long, a broken tail", invites_answer(5000, R"(,{"code":"x"})"), 3, 0},
      {"long, a broken head", R"([{"code":1},)" + invites_answer(5000).substr(1), 0, 0},
      {"short", invites_answer(5), 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeldBlockingPool pool(runtime_.ui());
    ASSERT_TRUE(pool.held());

    server_.route("GET", "/api/v1/admin/invites", Reply::json(c.answer));
    std::vector<std::vector<models::Invite>> heads;
    // The last argument asks for a head of three entries. The callback stores into heads by
    // reference, so heads is declared before the call that uses it.
    auto list = rt::spawn(runtime_.ui(), api().list_invites(
                                             [&](std::vector<models::Invite> head) -> rt::Task<void> {
                                               heads.push_back(head);
                                               co_return;
                                             },
                                             3));
    if (c.head) {
      ASSERT_TRUE(rt::run_ui_until([&] { return !heads.empty(); }, std::chrono::seconds(5)));
      EXPECT_FALSE(list.ended()) << "the whole was decoded first";
    } else if (c.answer.size() > api::call::kDecodeAsideFrom) {
      EXPECT_FALSE(rt::run_ui_until([&] { return !heads.empty(); }, std::chrono::milliseconds(300)));
    }
    pool.release();
    ASSERT_TRUE(rt::run_ui_until([&] { return list.ended(); }, std::chrono::seconds(5)));
    auto whole = list.take();
    // Counted after the call has ended, so a head that comes late or is given twice is caught as
    // well.
    ASSERT_EQ(heads.size(), c.head ? 1u : 0u);
    if (c.head) {
      ASSERT_EQ(heads[0].size(), c.head);
      // The first and third codes show that the head is the start of the list, in its order.
      EXPECT_EQ(heads[0][0].code, "c000000");
      EXPECT_EQ(heads[0][2].code, "c000002");
    }
    if (c.whole) {
      ASSERT_TRUE(whole) << whole.error().message();
      EXPECT_EQ(whole->size(), c.whole);
    } else {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().message(), "error decoding response body");
    }
  }
}

}  // namespace
}  // namespace kestrune::api
