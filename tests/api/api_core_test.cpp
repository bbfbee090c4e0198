/*
 * Checks how the REST client behaves across its methods: headers, path escaping, the wording of
 * failures, size caps, trust and concurrent calls. A test sets an answer with server_.route,
 * drives the call's task through run(), then reads the string from outcome() or the request the
 * server recorded. The route has to be in place before run(), and last_request() makes sense only
 * after it. Routing the same verb and path again replaces the earlier answer, which several tests
 * use to step through cases.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api/api_fixture.hpp"
#include "models/channel.hpp"
#include "models/message.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"

namespace kestrune::api {
namespace {

using testing::outcome;
using testing::Reply;

class ApiCore : public testing::ApiFixture {};

TEST_F(ApiCore, BearerHeaderAndJsonBody) {
  server_.route("POST", "/api/v1/categories",
                Reply::json(R"({"id":"c","name":"n","position":1,"created_at":"t"})"));
  auto created = run(api().create_category("Games"));
  ASSERT_TRUE(created) << created.error().message();
  // The value comes from the answer ("n") and not from the argument ("Games"), so this shows that
  // the reply was decoded.
  EXPECT_EQ(created->name, "n");
  const auto request = last_request();
  EXPECT_TRUE(request.tls);
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body, R"({"name":"Games"})");
}

TEST_F(ApiCore, NoTokenStillSendsBearer) {
  server_.route("DELETE", "/api/v1/channels/x", Reply::status_only(204));
  // The temporary Api lives until the end of the full expression and run() blocks until the task
  // is done, so the task cannot outlive it.
  EXPECT_EQ(outcome(run(Api::create(server_.address()).delete_channel("x"))), "ok");
  // "Bearer " on the wire; header parsers drop the trailing space.
  EXPECT_EQ(last_request().header("authorization"), "Bearer");
  EXPECT_EQ(last_request().header("content-type"), std::nullopt);
}

TEST_F(ApiCore, IdsCannotLeaveTheirPathSegment) {
  server_.route("DELETE", "/api/v1/channels/*", Reply::status_only(204));
  EXPECT_EQ(outcome(run(api().delete_channel("../admin/invites/x?y#z"))), "ok");
  EXPECT_EQ(last_request().target, "/api/v1/channels/..%2Fadmin%2Finvites%2Fx%3Fy%23z");
  // Two bare dots hold none of the characters escaped above, so a segment made of them alone has
  // its dots escaped. In "..%2Fadmin" the dots stay as they are, since more text follows in the
  // same segment.
  EXPECT_EQ(outcome(run(api().delete_channel(".."))), "ok");
  EXPECT_EQ(last_request().target, "/api/v1/channels/%2E%2E");
}

TEST_F(ApiCore, CheckedForm) {
  auto checked = [&](unsigned status, std::string body) {
    server_.route("DELETE", "/api/v1/emojis/e", Reply::text(std::move(body), status));
    return outcome(run(api().delete_emoji("e")));
  };
  EXPECT_EQ(checked(404, ""), "delete failed: 404 Not Found");
  // Only an empty body selects the fallback wording: two spaces count as a server text, and the
  // newline in the next case is kept, so nothing is trimmed.
  EXPECT_EQ(checked(404, "  "), "  ");
  EXPECT_EQ(checked(400, "Emoji in use\n"), "Emoji in use\n");
  EXPECT_EQ(checked(204, ""), "ok");
}

TEST_F(ApiCore, CheckedDecodesTheNamedCharset) {
  Reply reply = Reply::text("caf\xe9", 400);
  reply.content_type = "text/plain; charset=ISO-8859-1";
  server_.route("DELETE", "/api/v1/emojis/e", reply);
  // Byte E9 is U+00E9 in ISO-8859-1, which takes two bytes in UTF-8, C3 A9.
  EXPECT_EQ(outcome(run(api().delete_emoji("e"))), "caf\xc3\xa9");
}

TEST_F(ApiCore, ALongErrorTextInAnotherCharsetIsDecodedWhole) {
  Reply reply = Reply::text(std::string(10'000, '\xe9'), 400);
  reply.content_type = "text/plain; charset=ISO-8859-1";
  server_.route("DELETE", "/api/v1/emojis/e", reply);
  std::string expected;
  // 10,000 input bytes become 20,000 in UTF-8, so output sized by the input would come out short.
  for (int i = 0; i < 10'000; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(outcome(run(api().delete_emoji("e"))), expected);
}

TEST_F(ApiCore, AnErrorTextPastItsCapCountsAsUnreadable) {
  server_.route("DELETE", "/api/v1/emojis/e", Reply::text(std::string(64 << 10, 'e'), 404));
  // The cap includes its limit: 65,536 bytes arrive whole, and one byte more drops the text
  // entirely in favour of the status wording.
  EXPECT_EQ(outcome(run(api().delete_emoji("e"))).size(), size_t{64 << 10});
  server_.route("DELETE", "/api/v1/emojis/e", Reply::text(std::string((64 << 10) + 1, 'e'), 404));
  EXPECT_EQ(outcome(run(api().delete_emoji("e"))), "delete failed: 404 Not Found");
}

TEST_F(ApiCore, EachKindOfAnswerHasItsCapAndACutAnswerIsToldInWords) {
  const std::string record_cut = "The server's answer is too large to read (more than 8 MiB).";
  const std::string list_cut = "The server's answer is too large to read (more than 64 MiB).";
  // Builds an empty JSON array of exactly `size` bytes, so a refusal comes from the length and not
  // from the parser. `size` must be at least 2, or the unsigned subtraction wraps.
  auto padded = [](std::size_t size) { return "[" + std::string(size - 2, ' ') + "]"; };

  // A record or a page: 8 MiB, with a declared length or without one.
  Reply reply = Reply::json(R"({"name":"S")" + std::string(8 << 20, ' ') + "}");
  server_.route("GET", "/api/v1/settings", reply);
  EXPECT_EQ(outcome(run(api().get_server_info())), record_cut);
  server_.route("GET", "/api/v1/channels/c/messages", Reply::json(padded((8 << 20) + 1)));
  EXPECT_EQ(outcome(run(api().list_messages("c", std::nullopt))), record_cut);
  server_.route("GET", "/api/v1/streams/p/preview", Reply::text(std::string((8 << 20) + 1, 'j')));
  EXPECT_EQ(outcome(run(api().get_stream_preview("p"))), record_cut);

  // A whole list of the server may pass 8 MiB (the members of a large server)
  // up to its own cap of 64 MiB.
  std::string users = "[";
  // At over 250 bytes a record, 40,000 members make more than 10,000,000 bytes, which lies between
  // the caps of 8,388,608 and 67,108,864.
  const int members = 40'000;
  for (int i = 0; i < members; ++i)
    users += fmt::format(R"({}{{"id":"{:036}","username":"member-{}","role":"member","online":false,)"
                         R"("status_text":"{}","created_at":"2026-01-01 00:00:00"}})",
                         i == 0 ? "" : ",", i, i, std::string(120, 's'));
  users += "]";
  // Without this check a shorter record could slip under 8 MiB, and the test would pass without
  // proving the larger cap.
  ASSERT_GT(users.size(), std::size_t{8 << 20});
  server_.route("GET", "/api/v1/users", Reply::json(users));
  auto listed = run(api().list_users());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->size(), std::size_t{members});
  reply = Reply::json(padded((64 << 20) + 1));
  reply.chunked = true;  // no declared length: refused once it grows past the cap
  reply.chunk_size = 1 << 20;
  server_.route("GET", "/api/v1/users", reply);
  EXPECT_EQ(outcome(run(api().list_users())), list_cut);
  server_.route("GET", "/api/v1/channels", Reply::json(padded((8 << 20) + 1)));
  EXPECT_EQ(outcome(run(api().list_channels())), "ok");

  // A sticker pack's archive may be as large as the server takes one.
  server_.route("GET", "/api/v1/sticker-packs/p/export", Reply::text(std::string(9 << 20, 'z')));
  auto archive = run(api().export_sticker_pack("p"));
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(archive->size(), size_t{9 << 20});
}

TEST_F(ApiCore, UncheckedFormDecodesWhateverTheStatus) {
  server_.route("GET", "/api/v1/channels", Reply::text("<html>oops</html>", 500));
  EXPECT_EQ(outcome(run(api().list_channels())), "error decoding response body");
  // The status is ignored: a 404 with a valid list is a success, and the 500 above fails only
  // through its HTML.
  server_.route("GET", "/api/v1/channels", Reply::json("[]", 404));
  auto empty = run(api().list_channels());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ApiCore, ClientStatusForm) {
  server_.route("GET", "/api/v1/channels/mentions", Reply::text("no", 500));
  EXPECT_EQ(outcome(run(api().list_unread_mentions())),
            "HTTP status server error (500 Internal Server Error) for url (https://" + server_.address() +
                "/api/v1/channels/mentions)");
}

TEST_F(ApiCore, SendFailureNamesTheUrl) {
  const Api gone{"127.0.0.1:1", "t"};
  EXPECT_EQ(outcome(run(gone.list_channels())),
            "error sending request for url (https://127.0.0.1:1/api/v1/channels)");
}

TEST_F(ApiCore, CutBodyIsABodyError) {
  Reply reply = Reply::json(R"([{"id":"1"}, {"id":"2"}])");
  reply.cut_after = 5;
  server_.route("GET", "/api/v1/roles", reply);
  // A body that ends early is reported apart from one that arrives whole but does not parse, which
  // reads "error decoding response body".
  EXPECT_EQ(outcome(run(api().list_roles())), "request or response body error");
}

TEST_F(ApiCore, BadMultipartTypeIsABuilderError) {
  EXPECT_EQ(outcome(run(api().upload_user_avatar("png", "not a type"))), "builder error");
  // Nothing reached the server, so the bad type is rejected before sending.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiCore, TrustChangesApplyToTheNextCallOfTheSameValue) {
  const Api value = api();
  server_.route("GET", "/api/v1/roles", Reply::json("[]"));
  // Succeeding first with the pin shows that the refusal below comes from forgetting it and not
  // from the route.
  ASSERT_TRUE(run(value.list_roles()));
  tls::forget(server_.address());  // no pin any more: CA-only trust refuses the self-signed server
  EXPECT_EQ(outcome(run(value.list_roles())),
            "error sending request for url (https://" + server_.address() + "/api/v1/roles)");
  ASSERT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
  EXPECT_TRUE(run(value.list_roles()));
}

TEST_F(ApiCore, ConcurrentCallsShareOneClient) {
  server_.route("GET", "/api/v1/roles", Reply::json("[]"));
  const Api value = api();
  std::vector<rt::JoinHandle<Result<std::vector<models::Role>>>> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(rt::spawn(runtime_.ui(), value.list_roles()));
  rt::run_ui_until(
      [&] { return std::all_of(handles.begin(), handles.end(), [](auto& h) { return h.ended(); }); });
  // take() comes after the wait above has seen ended() on the eight handles.
  for (auto& handle : handles) EXPECT_TRUE(handle.take());
}

}  // namespace
}  // namespace kestrune::api
