// Multipart parts streamed from an open file: the bytes arrive unchanged
// over plain HTTP and HTTPS with the announced length, a body sent again
// rewinds the file, and a file that changes size is never sent under the
// length it announced.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "net/file_body.hpp"
#include "net/http_await.hpp"
#include "net/io.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;
using testing::TempDir;
using testing::Transport;

using testing::random_bytes;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// caller opens it. An existing file is replaced.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Over HTTPS the client accepts the fake server by its pinned fingerprint; the plain client needs
// no trust settings.
HttpClient client_for(const FakeServer& server) {
  if (server.transport() == Transport::Plain) return HttpClient(io_executor());
  return tls::build_client(server.address(), tls::Trust(tls::Pinned{server.fingerprint()}));
}

// The file stands between two text parts, so a wrong count of file bytes would also damage the
// part after it.
HttpRequest upload_request(const FakeServer& server, FileBody file) {
  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/upload";
  request.form = std::vector<FormPart>{
      {"note", "before the file", {}, {}, {}},
      {"file", {}, "data.bin", "application/octet-stream", std::move(file)},
      {"after", "and after it", {}, {}, {}},
  };
  return request;
}

// The client and request are taken by value so that they live in the coroutine's frame across each
// suspension. A failed send ends the exchange with its error, and the answer is read with a limit
// of 65536.
rt::Task<Result<std::string>> exchange(HttpClient client, HttpRequest request) {
  KESTRUNE_CO_TRY(auto response, co_await send(client, std::move(request)));
  co_return co_await read_all(response, 1 << 16);
}

class FileBodyTest : public ::testing::Test {
 protected:
  // Two results are nested: the outer one reports the 30 second timeout and the inner one the
  // exchange. They are flattened so a test sees a single error.
  Result<std::string> run(rt::Task<Result<std::string>> task) {
    auto result = rt::block_on_ui(rt::timeout(30s, std::move(task)));
    if (!result) return std::unexpected(result.error());
    return *result;
  }
  // With the default name, each call overwrites the previous file, so the cases of a loop can
  // share one path.
  FileBody open(const std::string& bytes, const std::string& name = "data.bin") {
    write_file(dir_ / name, bytes);
    auto file = FileBody::open(dir_ / name);
    EXPECT_TRUE(file) << (file ? "" : file.error().message());
    return std::move(*file);
  }

  // Members are destroyed in reverse order, so the runtime stops before the directory is removed.
  TempDir dir_;
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
};

TEST_F(FileBodyTest, AFileArrivesByteForByteInItsPartWithTheAnnouncedLength) {
  struct Case {
    const char* name;
    Transport transport;
    std::size_t size;
  };
  // The large sizes are not round, so the last read is a partial one: (5 << 20) + 12345 is 5255225
  // bytes. Zero and one byte cover the other end.
  const Case cases[] = {
      {"plain, many send buffers", Transport::Plain, (5u << 20) + 12345},
      {"HTTPS, many send buffers", Transport::Tls, (3u << 20) + 7},
      {"plain, empty file", Transport::Plain, 0},
      {"HTTPS, one byte", Transport::Tls, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FakeServer::Options{c.transport, std::nullopt});
    server.route("POST", "/upload", Reply::json(R"({"ok":true})"));
    // The size doubles as the random seed, so a failing case repeats with the same bytes.
    const std::string bytes = random_bytes(c.size, static_cast<unsigned>(c.size));
    FileBody file = open(bytes);
    EXPECT_EQ(file.size(), c.size);
    auto answer = run(exchange(client_for(server), upload_request(server, file)));
    ASSERT_TRUE(answer) << answer.error().message();

    const auto sent = server.requests().back();
    // The length must match the body the server received, and with no transfer encoding the
    // request was not sent in chunks.
    EXPECT_EQ(sent.header("content-length"), std::to_string(sent.body.size()));
    EXPECT_EQ(sent.header("transfer-encoding"), std::nullopt);
    auto parts = sent.multipart();
    ASSERT_TRUE(parts) << parts.error().message();
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "note");
    EXPECT_EQ((*parts)[0].body, "before the file");
    EXPECT_EQ((*parts)[1].name, "file");
    EXPECT_EQ((*parts)[1].filename, "data.bin");
    EXPECT_EQ((*parts)[1].content_type, "application/octet-stream");
    EXPECT_EQ((*parts)[1].body.size(), bytes.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE((*parts)[1].body == bytes) << "the file's bytes changed on the way";
    EXPECT_EQ((*parts)[2].body, "and after it");
  }
}

TEST_F(FileBodyTest, ABodySentAgainAfterARedirectRewindsTheFile) {
  FakeServer server(FakeServer::Options::plain());
  // A 307 keeps the method and the body, so the client has to send the same file twice. A read
  // position left at the end by the first request would give the second an empty or short part.
  Reply moved = Reply::status_only(307);
  moved.headers.emplace_back("Location", "/upload-here");
  server.route("POST", "/upload", moved);
  server.route("POST", "/upload-here", Reply::json("{}"));
  const std::string bytes = random_bytes((1u << 20) + 9, 7);
  auto answer = run(exchange(client_for(server), upload_request(server, open(bytes))));
  ASSERT_TRUE(answer) << answer.error().message();
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    SCOPED_TRACE(r.path);
    auto parts = r.multipart();
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_TRUE((*parts)[1].body == bytes);
  }
}

TEST_F(FileBodyTest, AFileThatChangesSizeAfterItWasOpenedFailsTheRequest) {
  const std::size_t size = (2u << 20) + 3;
  struct Case {
    const char* name;
    Transport transport;
    std::function<void(const std::filesystem::path&)> change;
  };
  // Shrinking leaves fewer bytes than announced. Growing is harder to notice, since the announced
  // number can still be read in full, so the size itself has to be checked. An ASSERT inside a
  // lambda leaves the lambda alone, not the test.
  const Case cases[] = {
      {"shrunk to half, plain", Transport::Plain,
       [&](const auto& p) { ASSERT_EQ(::truncate(p.c_str(), size / 2), 0); }},
      {"shrunk to half, HTTPS", Transport::Tls,
       [&](const auto& p) { ASSERT_EQ(::truncate(p.c_str(), size / 2), 0); }},
      {"grown by a byte", Transport::Plain,
       [](const auto& p) { std::ofstream(p, std::ios::binary | std::ios::app).put('x'); }},
      {"emptied", Transport::Plain, [](const auto& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(FakeServer::Options{c.transport, std::nullopt});
    server.route("POST", "/upload", Reply::json("{}"));
    FileBody file = open(random_bytes(size, 3));
    // The body is read only while it is sent, so the change is met on the way.
    c.change(dir_ / "data.bin");
    auto answer = run(exchange(client_for(server), upload_request(server, file)));
    ASSERT_FALSE(answer);
    // The caller must receive this particular error, not a general connection failure.
    EXPECT_EQ(answer.error(), file_changed_error());
    // Nothing reached the server as a whole request of another length.
    for (const auto& r : server.requests()) EXPECT_NE(r.path, "/upload");
  }
}

TEST_F(FileBodyTest, OnlyARegularFileOpens) {
  EXPECT_FALSE(FileBody::open(dir_ / "missing"));
  // POSIX lets a directory be opened for reading, so a successful open proves nothing and the kind
  // of file must be checked.
  EXPECT_EQ(FileBody::open(dir_.path()).error().message(), "not a regular file");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Opening a fifo with no writer must not hang.
  EXPECT_EQ(FileBody::open(dir_ / "fifo").error().message(), "not a regular file");
}

TEST(FileBodyRead, ReadsAtOffsetsAndSeesTheFileChange) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  auto file = FileBody::open(dir / "f");
  ASSERT_TRUE(file);
  char buffer[4];
  // Two of the ten bytes remain at offset 8, so a four-byte buffer is filled in part. Reading at
  // offset 10 gives 0, which marks the end and is not an error.
  EXPECT_EQ(file->read_at(8, buffer), 2u);
  EXPECT_EQ(std::string_view(buffer, 2), "89");
  EXPECT_EQ(file->read_at(10, buffer), 0u);
  // Going back after the end was reached shows that the offset passed in decides the place, not a
  // position left by earlier reads.
  EXPECT_EQ(file->read_at(3, buffer), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "3456");
  // A copy shares the descriptor: the file renamed over stays the one opened.
  const FileBody copy = *file;
  // The new file has the same ten-byte length, so the content must tell them apart. The rename
  // changes what the name f refers to, while the open descriptor stays with the old file: "0123"
  // and not "abcd".
  write_file(dir / "g", "abcdefghij");
  std::filesystem::rename(dir / "g", dir / "f");
  EXPECT_EQ(copy.read_at(0, buffer), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "0123");
}

}  // namespace
}  // namespace kestrune::net
