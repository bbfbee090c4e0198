// REST side of the fake server: routing, transports, health, scripted
// delivery (delays, streamed and cut bodies) and recorded uploads.

#include "clients.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// A transfer that got no answer leaves the status at 0, so tests that check only the status still
// notice it.
HttpResult get(const FakeServer& server, const std::string& path) { return perform(trusting(server, path)); }

TEST(FakeServerRoutes, PatternsLatestRouteAndUnrouted) {
  FakeServer server;
  server.route("GET", "/api/v1/servers/**", Reply::text("any"));
  server.route("GET", "/api/v1/channels/*/pins", Reply::text("pins"));
  server.route("GET", "/api/v1/channels/*/pins", Reply::json("[]"));  // replaces the previous one

  struct Case {
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"/api/v1/channels/c1/pins", 200, "[]"}, {"/api/v1/channels//pins", 404, ""},  // "*" needs a segment
      {"/api/v1/channels/c1/pins/x", 404, ""},                                       // and only one
      {"/api/v1/servers", 200, "any"},                                               // "**" takes nothing too
      {"/api/v1/servers/a/b/c", 200, "any"},   {"/api/v1/other", 404, ""},
  };
  for (const auto& c : cases) {
    HttpResult result = get(server, c.path);
    ASSERT_EQ(result.code, CURLE_OK) << c.path << ": " << result.error;
    EXPECT_EQ(result.status, c.status) << c.path;
    EXPECT_EQ(result.body, c.body) << c.path;
  }
  // Unrouted requests are recorded as well: six cases leave six records, and since indexes start
  // at 0 the last one is 5.
  EXPECT_EQ(server.requests().size(), std::size(cases));
  EXPECT_EQ(server.requests().back().index, std::size(cases) - 1);

  // The same path answered a GET above, so the 404 can only come from the verb.
  HttpCall post = trusting(server, "/api/v1/channels/c1/pins");
  post.method = "POST";
  EXPECT_EQ(perform(post).status, 404) << "routes are per verb";
}

TEST(FakeServerRoutes, ContentTypeAndHeadersOfAReply) {
  FakeServer server;
  Reply reply = Reply::json(R"({"a":1})", 202);
  reply.headers = {{"x-extra", "1"}};
  server.route("GET", "/r", reply);
  std::string head;
  HttpCall call = trusting(server, "/r");
  // curl_easy_setopt is variadic and needs a plain function pointer, which the unary plus makes of
  // the lambda. The lambda cannot capture, so `head` reaches it through HEADERDATA.
  call.customise = [&head](CURL* curl) {
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
  };
  HttpResult result = perform(call);
  ASSERT_EQ(result.code, CURLE_OK) << result.error;
  EXPECT_EQ(result.status, 202);
  // The trailing "\r\n" in these checks ties the match to the end of the line, so extra text after
  // a value would fail. They also compare the case of the header names as sent.
  EXPECT_NE(head.find("HTTP/1.1 202 Accepted\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("x-extra: 1\r\n"), std::string::npos) << head;
}

TEST(FakeServerTransports, EachModeAnswersOnlyItsSchemes) {
  struct Case {
    Transport transport;
    bool plain_answers;
    bool tls_answers;
  } cases[] = {
      {Transport::Plain, true, false},
      {Transport::Tls, false, true},
      {Transport::PlainAndTls, true, true},
  };
  // Each mode gets its own server, so its list of requests starts empty.
  for (const auto& c : cases) {
    FakeServer::Options options;
    options.transport = c.transport;
    FakeServer server(options);
    HttpCall plain = trusting(server, "/health");
    // base_url() gives a single scheme, so both URLs are spelled out to try http and https on the
    // same port.
    plain.url = "http://" + server.address() + "/health";
    HttpCall secure = trusting(server, "/health");
    secure.url = "https://" + server.address() + "/health";

    HttpResult plain_result = perform(plain);
    HttpResult tls_result = perform(secure);
    const int mode = static_cast<int>(c.transport);
    // Both parts count: the transfer has to succeed and the status has to be 200, so an error page
    // on the wrong scheme would not pass for an answer.
    EXPECT_EQ(plain_result.code == CURLE_OK && plain_result.status == 200, c.plain_answers) << mode;
    EXPECT_EQ(tls_result.code == CURLE_OK && tls_result.status == 200, c.tls_answers) << mode;

    std::vector<bool> schemes;
    for (const auto& request : server.requests()) schemes.push_back(request.tls);
    // The order follows the calls above, plain first: the mode that takes both expects {false,
    // true}.
    std::vector<bool> expected;
    if (c.plain_answers) expected.push_back(false);
    if (c.tls_answers) expected.push_back(true);
    EXPECT_EQ(schemes, expected) << "a refused scheme leaves no request behind, mode " << mode;
  }
}

TEST(FakeServerHealth, ChosenStatusAndDelay) {
  FakeServer server;
  EXPECT_EQ(get(server, "/health").status, 200);

  server.set_health(503);
  EXPECT_EQ(get(server, "/health").status, 503);

  // The delay lies between the two time limits used next: 100 ms gives up before the 400 ms are
  // over, while the default of 5000 ms outlasts them.
  server.set_health(200, 400ms);
  HttpCall impatient = trusting(server, "/health");
  impatient.timeout_ms = 100;
  EXPECT_EQ(perform(impatient).code, CURLE_OPERATION_TIMEDOUT);
  HttpResult patient = get(server, "/health");
  EXPECT_EQ(patient.code, CURLE_OK);
  EXPECT_EQ(patient.status, 200);
}

TEST(FakeServerHealth, HangingReplyOnlyEndsByTheClientsTimeout) {
  FakeServer server;
  server.route("GET", "/slow", Reply::hang());
  HttpCall call = trusting(server, "/slow");
  call.timeout_ms = 150;
  EXPECT_EQ(perform(call).code, CURLE_OPERATION_TIMEDOUT);
  // The server still serves others while one reply hangs.
  EXPECT_EQ(get(server, "/health").status, 200);
}

// The letters repeat every 26 bytes, so pieces that arrive out of order show up: with chunks of
// 7,000 the first starts at "a" and the second at "g", as 7,000 % 26 is 6.
std::string pattern_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

TEST(FakeServerBodies, StreamedBodiesArriveWhole) {
  for (bool chunked : {false, true}) {
    FakeServer server;
    Reply reply = Reply::text(pattern_body(50'000));
    reply.chunked = chunked;
    // 50,000 bytes make seven full pieces and a last one of 1,000, so a short final piece is
    // covered too.
    reply.chunk_size = 7'000;
    reply.chunk_interval = 5ms;
    server.route("GET", "/file", reply);
    HttpResult result = get(server, "/file");
    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.body, reply.body) << "chunked " << chunked;
  }
}

TEST(FakeServerBodies, CutBodyFailsTheTransferAfterThePrefix) {
  struct Case {
    Transport transport;
    bool chunked;
    std::size_t chunk_size;
    std::size_t cut_after;
  } cases[] = {
      {Transport::Tls, false, 0, 4'000},      {Transport::Plain, false, 0, 4'000},
      {Transport::Tls, true, 3'000, 4'000},    // inside the second chunk
      {Transport::Plain, true, 2'000, 4'000},  // at a chunk boundary
      {Transport::Tls, false, 0, 0},           // head only
  };
  for (const auto& c : cases) {
    FakeServer::Options options;
    options.transport = c.transport;
    FakeServer server(options);
    Reply reply = Reply::text(pattern_body(10'000));
    reply.chunked = c.chunked;
    reply.chunk_size = c.chunk_size;
    reply.cut_after = c.cut_after;
    server.route("GET", "/file", reply);

    HttpResult result = get(server, "/file");
    // The client must be able to tell a cut body from a complete one. Only failure is required,
    // not a particular curl code, since the cases end under different transports and framings.
    EXPECT_NE(result.code, CURLE_OK) << "cut at " << c.cut_after << ", chunked " << c.chunked;
    // The head arrived before the cut, so the status is 200 although the transfer failed.
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, reply.body.substr(0, c.cut_after)) << "cut at " << c.cut_after;
    // The cut ends one connection, not the server.
    EXPECT_EQ(get(server, "/health").status, 200);
  }
}

TEST(FakeServerRecords, MultipartUploadPartsInOrder) {
  FakeServer server;
  server.route("POST", "/api/v1/emojis", Reply::json("{}", 201));
  curl_mime* mime = nullptr;
  HttpCall call = trusting(server, "/api/v1/emojis");
  call.method = "POST";
  // The explicit length is needed because the data holds a NUL after its first 8 bytes, where a
  // string built from the bare literal would end.
  const std::string image("\x89PNG\r\n\x1a\n\0binary", 16);
  // A mime body belongs to a curl handle, which exists only inside perform(), so it is built here.
  // The outer `mime` keeps it reachable for freeing later.
  call.customise = [&](CURL* curl) {
    mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "name");
    curl_mime_data(part, "party_parrot", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    curl_mime_filename(part, "parrot.png");
    curl_mime_type(part, "image/png");
    curl_mime_data(part, image.data(), image.size());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  };
  HttpResult result = perform(call);
  // curl uses the parts during the transfer, so they are freed only after perform() has returned.
  // It also comes before the first ASSERT, which could leave the test early.
  curl_mime_free(mime);
  ASSERT_EQ(result.code, CURLE_OK) << result.error;

  auto request = server.wait_for_request("POST", "/api/v1/emojis");
  ASSERT_TRUE(request);
  auto parts = request->multipart();
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "name");
  // A part without a file name has no value here, which is not the same as an empty name.
  EXPECT_EQ((*parts)[0].filename, std::nullopt);
  EXPECT_EQ((*parts)[0].body, "party_parrot");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "parrot.png");
  EXPECT_EQ((*parts)[1].content_type, "image/png");
  EXPECT_EQ((*parts)[1].body, image);
}

TEST(FakeServerRecords, WaitForRequestSeesEarlierAndLaterRequests) {
  FakeServer server;
  EXPECT_EQ(get(server, "/health").status, 200);
  // With no time to wait, only a request already on record can satisfy this.
  EXPECT_TRUE(server.wait_for_request("GET", "/health", 0ms)) << "already recorded";
  EXPECT_FALSE(server.wait_for_request("GET", "/later", 50ms));

  // The delay is there so that the wait below normally starts before the request arrives, which
  // covers the case of a record added during a wait.
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    get(server, "/later");
  });
  auto request = server.wait_for_request("GET", "/later");
  // Joined before the ASSERT, which returns from the test on failure: destroying a thread that is
  // still joinable ends the whole program.
  late.join();
  ASSERT_TRUE(request);
  // "/health" was record 0, and the wait that ran out added none. "/later" has no route, yet its
  // request is still recorded.
  EXPECT_EQ(request->index, 1u);
}

}  // namespace
}  // namespace kestrune::testing
