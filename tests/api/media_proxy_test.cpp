/*
 * Checks how a server's pictures and files reach the page and the disk through media URLs. The
 * pure parts come first: building a URL, parsing it back to a target, and the bounded cache. The
 * fixture then sends whole requests through handle against a fake server, where a request is
 * parsed, looked up in the cache, fetched if need be and judged by size before it is answered. The
 * last tests save to files and look at what is left in the directory after success, refusal and a
 * broken transfer. Routes must be set before the request that needs them.
 */
#include "api/media_proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "api/api_fixture.hpp"
#include "api/call.hpp"
#include "api/download.hpp"
#include "base/file_write.hpp"
#include "net/http_client.hpp"

namespace kestrune::api::media_proxy {
namespace {

using testing::Reply;

// An empty content_type stands for a server that names none. The other reply fields keep their
// defaults, so a test that needs chunked or cut_after sets it on the returned value before routing
// it.
Reply answer(unsigned status, std::string body, std::string content_type, std::size_t chunk_size = 0) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  reply.chunk_size = chunk_size;
  return reply;
}

// The address is written as two lowercase hex digits a byte, so its colon can't be taken for part
// of the URL: "10" becomes 3130, "." becomes 2e and ":" becomes 3a. The path follows unchanged.
TEST(MediaUrl, HexAddressAndPath) {
  EXPECT_EQ(media_url("10.0.0.5:8443", "/api/v1/emojis/e/image"),
            "kestrune-media://m/31302e302e302e353a38343433/api/v1/emojis/e/image");
}

TEST(MediaParse, Rules) {
  const std::string hex = "6c6f63616c686f7374";  // localhost
  struct Case {
    std::string path;
    std::optional<std::string> query;
    std::optional<Target> target;
  };
  // The first segment must decode to a plain address, with hex digits of either case, and the rest
  // must lie under "/api/v1/", closing slash included: "/api/v1/" passes and "/api/v1" doesn't. A
  // query is joined back on with "?", so the first row gives "/api/v1/users/u/avatar?v=2". An
  // address that decodes to text with "/", "#" or "@" is refused, since it would change which host
  // or path the final URL means.
  const Case cases[] = {
      {"/" + hex + "/api/v1/users/u/avatar", "v=2", Target{"localhost", "/api/v1/users/u/avatar?v=2"}},
      {"/6C6F63616C686F7374/api/v1/x", std::nullopt, Target{"localhost", "/api/v1/x"}},
      {"/" + hex + "/api/v1/", std::nullopt, Target{"localhost", "/api/v1/"}},
      {"/" + hex + "/api/v1", std::nullopt, std::nullopt},
      {"/" + hex + "/other/x", std::nullopt, std::nullopt},
      {"/" + hex, std::nullopt, std::nullopt},
      {"/6c6/api/v1/x", std::nullopt, std::nullopt},  // odd digits
      {"/6g/api/v1/x", std::nullopt, std::nullopt},   // not hex
      {"/ff/api/v1/x", std::nullopt, std::nullopt},   // not UTF-8
      {"/" + std::string("6576696c2e6578616d706c652f78") + "/api/v1/x", std::nullopt,
       std::nullopt},                                                           // "evil.example/x"
      {"/" + std::string("682340") + "/api/v1/x", std::nullopt, std::nullopt},  // "h#@"
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse(c.path, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt), c.target)
        << c.path;
}

TEST(MediaCache, BoundsAndFirstInFirstOut) {
  Cache cache;
  // An entry one byte over the limit is dropped silently; one of exactly kMaxEntry bytes is kept.
  cache.store("big", "t", std::string(Cache::kMaxEntry + 1, 'x'));
  EXPECT_EQ(cache.size(), 0u);
  cache.store("exact", "t", std::string(Cache::kMaxEntry, 'x'));
  EXPECT_EQ(cache.size(), 1u);
  cache.store("exact", "other", "y");  // the first answer stays
  EXPECT_EQ(cache.find("exact")->content_type, "t");
  // With "exact" this offers 49 entries of the largest size, more than kMaxTotal holds, so storing
  // the later ones has to push out earlier ones.
  for (int i = 0; i < 48; ++i) cache.store("k" + std::to_string(i), "t", std::string(Cache::kMaxEntry, 'x'));
  EXPECT_LE(cache.total(), Cache::kMaxTotal);
  EXPECT_FALSE(cache.find("exact"));  // oldest went first, though read recently
  EXPECT_TRUE(cache.find("k47"));
  // Joined without a mark between address and path, both targets would read "a/api/v1/x" and one
  // server's answer could be served for another's. The key has to keep the boundary.
  EXPECT_NE(Cache::key({"a", "/api/v1/x"}), Cache::key({"a/api/v1", "/x"}));
}

class MediaScheme : public testing::ApiFixture {
 protected:
  // Turns the callback answer into a plain return value. The responder refers to the promise in
  // this frame, so the frame must outlive the answer: get() waits for it even when the expectation
  // on the time has failed. A second answer would make set_value throw.
  base::scheme::Response fetch(const std::string& uri) {
    std::promise<base::scheme::Response> answer;
    auto future = answer.get_future();
    handle(base::scheme::Request{"GET", uri, {}, {}},
           base::scheme::Responder([&answer](base::scheme::Response r) { answer.set_value(std::move(r)); }));
    // Only a guard against a hang: a capped answer is 25 MiB, which a
    // sanitizer build on a busy machine takes many seconds to move.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return future.get();
  }
  std::string url(const std::string& path) const { return media_url(server_.address(), path); }
  // Compares the path without its query, so requests for "?v=2" and "?v=3" of one avatar count
  // together.
  std::size_t hits(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }
};

TEST_F(MediaScheme, FetchesOnceThenServesFromTheCache) {
  server_.route("GET", "/api/v1/users/u/avatar", answer(200, "PNG", "image/png"));
  // The second round must give the same status, body and headers as the first while the server
  // sees one request.
  for (int round = 0; round < 2; ++round) {
    auto got = fetch(url("/api/v1/users/u/avatar?v=2"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "PNG");
    EXPECT_EQ(got.headers, (base::scheme::Headers{{"Content-Type", "image/png"}}));
  }
  EXPECT_EQ(hits("/api/v1/users/u/avatar"), 1u);
  // The scheme asks for pictures without the user's token.
  EXPECT_EQ(last_request().header("authorization"), std::nullopt);
  EXPECT_EQ(fetch(url("/api/v1/users/u/avatar?v=3")).status, 200);  // another version, another entry
  EXPECT_EQ(hits("/api/v1/users/u/avatar"), 2u);
}

// Both rounds reach the server, so a picture that was missing once can appear later without a
// restart.
TEST_F(MediaScheme, ErrorsPassThroughUncached) {
  server_.route("GET", "/api/v1/emojis/x/image", answer(404, "gone", "text/plain"));
  for (int round = 0; round < 2; ++round) {
    auto got = fetch(url("/api/v1/emojis/x/image"));
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, "gone");
  }
  EXPECT_EQ(hits("/api/v1/emojis/x/image"), 2u);
}

TEST_F(MediaScheme, MissingContentTypeIsOctetStream) {
  server_.route("GET", "/api/v1/raw", answer(200, "bytes", ""));
  EXPECT_EQ(fetch(url("/api/v1/raw")).headers,
            (base::scheme::Headers{{"Content-Type", "application/octet-stream"}}));
}

TEST_F(MediaScheme, BadUrlsAndUnreachableServers) {
  // "zz" is no hex, so the URL fails in parsing and gets an empty 404. A well-formed URL whose
  // server doesn't answer gets a 502 with a text body instead.
  auto bad = fetch("kestrune-media://m/zz/api/v1/x");
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.body, "");
  auto gone = fetch(media_url("127.0.0.1:1", "/api/v1/x"));
  EXPECT_EQ(gone.status, 502);
  EXPECT_EQ(gone.headers, (base::scheme::Headers{{"Content-Type", "text/plain"}}));
}

// Answers are held whole until the page gets them: a server cannot make the
// program hold more than the cap, whether it announces the length or not.
TEST_F(MediaScheme, AnswersLongerThanTheCapAreRefused) {
  // The limit is inclusive: kMaxBody bytes pass and one more is refused. With a length announced,
  // the excess can be known from the headers; in the chunked row it shows only as the body is
  // read.
  struct Case {
    const char* path;
    std::size_t size;
    bool chunked;
    unsigned status;
  } cases[] = {
      {"/api/v1/attachments/exact.png", kMaxBody, false, 200},
      {"/api/v1/attachments/announced.png", kMaxBody + 1, false, 502},
      {"/api/v1/attachments/unannounced.png", kMaxBody + 1, true, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reply reply = answer(200, std::string(c.size, 'x'), "image/png", 1 << 20);
    reply.chunked = c.chunked;
    server_.route("GET", c.path, reply);
    const auto got = fetch(url(c.path));
    EXPECT_EQ(got.status, c.status);
    // A refused answer has no body at all, not the first part of it.
    EXPECT_EQ(got.body.size(), c.status == 200 ? c.size : 0u);
  }
}

// An avatar, icon, emoji or sticker that announces more pixels than a
// picture of its kind can need is refused before the page decodes it; an
// attachment is a photo and keeps its size.
TEST_F(MediaScheme, SmallPicturesThatAnnounceTooManyPixelsAreRefused) {
  // A PNG signature and IHDR chunk: all the scheme reads of the picture.
  const auto png = [](std::uint32_t width, std::uint32_t height) {
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. Eight bytes of signature, four of chunk length and four of chunk type make 16.
    std::string p("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores both sizes with the high byte first: 2048 is 0x800 and is written as 00 00 08 00.
    for (std::uint32_t v : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8) p += static_cast<char>((v >> shift) & 0xff);
    return p + std::string("\x08\x06\0\0\0", 5);
  };
  struct Case {
    const char* path;
    std::uint32_t side;
    unsigned status;
  } cases[] = {
      {"/api/v1/users/u1/avatar?v=1", 2048, 200}, {"/api/v1/users/u2/avatar?v=1", 8000, 422},
      {"/api/v1/settings/avatar?v=4", 8000, 422}, {"/api/v1/emojis/e1/image", 4096, 422},
      {"/api/v1/stickers/s1/image", 4096, 422},   {"/api/v1/attachments/photo.png", 8000, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path(c.path);
    // The fake server's route is set without the query, while the request keeps it. For a path
    // with no "?", find returns npos and substr takes the whole path.
    server_.route("GET", path.substr(0, path.find('?')), answer(200, png(c.side, c.side), "image/png"));
    const auto got = fetch(url(path));
    EXPECT_EQ(got.status, c.status);
    if (c.status != 200) EXPECT_TRUE(got.body.empty());
  }
  // Exactly one non-empty segment may stand for the id: "u" matches, while "u/x" and an empty id
  // don't.
  EXPECT_TRUE(is_small_picture("/api/v1/users/u/avatar"));
  EXPECT_FALSE(is_small_picture("/api/v1/users/u/x/avatar"));
  EXPECT_FALSE(is_small_picture("/api/v1/users//avatar"));
}

// Unlike handle, which passes a 404 on as an answer, get turns it into an error. No route is set
// for files/b, and a URL of another scheme fails too.
TEST_F(MediaScheme, GetJudgesTheStatus) {
  server_.route("GET", "/api/v1/files/a", Reply::text("A"));
  auto ok = run(get(url("/api/v1/files/a")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status(), 200);
  auto missing = run(get(url("/api/v1/files/b")));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("HTTP status client error (404 Not Found)"));
  EXPECT_FALSE(run(get("ftp://example.invalid/x")));
}

TEST_F(MediaScheme, DownloadsNeverLeavePartialFilesOrEraseOldOnes) {
  const auto destination = dir_ / "saved.bin";
  const auto bystander = dir_ / "saved.bin.part";  // the user's own file, not ours to touch
  // This is the name a download might choose for its temporary file, so the test fails if the
  // download writes to it or removes it.
  ASSERT_TRUE(base::files::replace(bystander, "mine", base::files::Access::ordinary));
  server_.route("GET", "/api/v1/files/a",
                answer(200, std::string(10000, 'a'), "application/octet-stream", 1000));
  std::vector<std::uint64_t> progress;
  auto done = run(api().download_to_file(url("/api/v1/files/a"), destination,
                                         [&](std::uint64_t n, std::optional<std::uint64_t> total) {
                                           // The callback gets the running count, not the size of
                                           // the piece, so its last value is the full 10000.
                                           progress.push_back(n);
                                           EXPECT_EQ(total, 10000u);
                                         }));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(base::files::read(destination)->size(), 10000u);
  EXPECT_EQ(progress.back(), 10000u);

  Reply cut = answer(200, std::string(10000, 'b'), "application/octet-stream", 1000);
  // The connection ends after 4000 of the 10000 bytes. The body is made of "b" so that any of it
  // reaching the destination would differ from the "a" file saved before.
  cut.cut_after = 4000;
  server_.route("GET", "/api/v1/files/a", cut);
  auto broken = run(api().download_to_file(url("/api/v1/files/a"), destination, nullptr));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "request or response body error");
  EXPECT_EQ(*base::files::read(destination), std::string(10000, 'a'));  // the earlier file is untouched
  EXPECT_EQ(*base::files::read(bystander), "mine");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    if (entry.path().filename().string().starts_with("saved.bin"))
      left.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"saved.bin", "saved.bin.part"}));  // no temporary file left behind
}

TEST_F(MediaScheme, ADownloadPastItsBoundIsRefusedAndLeavesNothing) {
  const auto destination = dir_ / "bounded.bin";
  // Lists by prefix, so a temporary file named after the destination with something added is found
  // too.
  auto left_behind = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("bounded.bin"))
        names.push_back(entry.path().filename().string());
    return names;
  };
  // The bound is inclusive: 10000 bytes pass a bound of 10000 and fail one of 9999, whether or not
  // the length is known beforehand.
  struct Case {
    std::size_t chunk_size;  // 0: the length is announced; else the body comes in chunks
    std::uint64_t bound;
    bool saved;
  } cases[] = {{0, 9999, false}, {1000, 9999, false}, {1000, 10000, true}, {0, 10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << c.chunk_size << ", bound " << c.bound);
    // Clears what an earlier row saved, so that a file found afterwards comes from this row.
    std::filesystem::remove(destination);
    server_.route("GET", "/api/v1/files/big",
                  answer(200, std::string(10000, 'z'), "application/zip", c.chunk_size));
    auto got = run(download::media_to_file(url("/api/v1/files/big"), destination, c.bound, nullptr));
    EXPECT_EQ(got.has_value(), c.saved);
    if (!got) EXPECT_EQ(got.error().message(), "the server sent more than 9999 bytes");
    EXPECT_EQ(left_behind(), c.saved ? std::vector<std::string>{"bounded.bin"} : std::vector<std::string>{});
  }

  // A sticker pack export stops where its import does.
  std::filesystem::remove(destination);
  server_.route("GET", "/api/v1/sticker-packs/p1/export",
                answer(200, std::string(call::kMaxPackArchive + 1, 'z'), "application/zip", 1 << 20));
  auto exported = run(api().export_sticker_pack_to("p1", destination));
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().message(), "the server sent more than 64 MB");
  EXPECT_TRUE(left_behind().empty());
}

TEST_F(MediaScheme, BackupDownload) {
  const auto destination = dir_ / "backup.db";
  server_.route("GET", "/api/v1/admin/backup", Reply::status_only(403));
  // A 403 gets a sentence of its own, and the destination isn't created.
  auto refused = run(api().download_backup(destination));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "only admins can download backups");
  EXPECT_FALSE(std::filesystem::exists(destination));
  server_.route("GET", "/api/v1/admin/backup", answer(200, "SQLITE", "application/octet-stream"));
  auto written = run(api().download_backup(destination));
  ASSERT_TRUE(written);
  // The result is the number of bytes written, six for "SQLITE".
  EXPECT_EQ(*written, 6u);
  EXPECT_EQ(*base::files::read(destination), "SQLITE");
  // The backup request carries the token, unlike the pictures fetched through the scheme.
  EXPECT_EQ(last_request().header("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace kestrune::api::media_proxy
