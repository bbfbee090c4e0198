// An attachment sent from an open file: the part the server receives, the
// same refusal sentences as an upload from memory, and a file that changed
// size named in the error.
#include <unistd.h>

#include <fstream>

#include "api_fixture.hpp"

namespace kestrune::testing {
namespace {

// Uploads a real file through the client to a fake server and checks both the request that arrives
// and the errors that come back. Each test writes report.pdf in the fixture's directory, opens it
// as a FileBody and passes that to upload_attachment. The route has to be set first, and its
// status decides which outcome is tested.
class UploadFileTest : public ApiFixture {
 protected:
  net::FileBody file_with(const std::string& bytes) {
    // The stream is a temporary and closes at the end of this statement, so all bytes are in the
    // file before it is opened below.
    std::ofstream(dir_ / "report.pdf", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto file = net::FileBody::open(dir_ / "report.pdf");
    EXPECT_TRUE(file);
    return std::move(*file);
  }
};

TEST_F(UploadFileTest, TheFileGoesAsTheFilePartAndTheAnswerIsRead) {
  server_.route("POST", "/api/v1/channels/c1/attachments",
                Reply::json(R"({"path":"stored/r","name":"report.pdf"})"));
  const std::string bytes = "%PDF-1.7\n" + std::string(300'000, '\x07') + "%%EOF";
  auto stored = run(api().upload_attachment("c1", "report.pdf", "application/pdf", file_with(bytes)));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->path, "stored/r");
  const auto sent = last_request();
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  auto parts = sent.multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].filename, "report.pdf");
  EXPECT_EQ((*parts)[0].content_type, "application/pdf");
  // Compared inside EXPECT_TRUE so that a failure doesn't print two bodies of 300,014 bytes.
  EXPECT_TRUE((*parts)[0].body == bytes);
}

TEST_F(UploadFileTest, RefusalsAndAChangedFileAreToldForTheFile) {
  struct Case {
    unsigned status;
    bool shrink;
    std::string sentence;
  };
  // The marks U+2068 and U+2069 around the name isolate its text direction, so a right-to-left
  // name can't reorder the sentence. The last row's server would accept the upload, so its error
  // has to come from the sending side.
  const Case cases[] = {
      {413, false, "\u201c\u2068report.pdf\u2069\u201d is larger than this server's upload limit."},
      {403, false, "You don't have permission to send files here."},
      {500, false, "Couldn't upload \u201c\u2068report.pdf\u2069\u201d: 500 Internal Server Error"},
      {200, true,
       "Couldn't upload \u201c\u2068report.pdf\u2069\u201d: the file changed while it was being sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    server_.route("POST", "/api/v1/channels/c1/attachments",
                  Reply::json(R"({"path":"p","name":"n"})", c.status));
    net::FileBody file = file_with(std::string(100'000, 'a'));
    // Cut after opening: the body was opened at 100,000 bytes and only 10 are left to read.
    if (c.shrink) ASSERT_EQ(::truncate((dir_ / "report.pdf").c_str(), 10), 0);
    auto stored = run(api().upload_attachment("c1", "report.pdf", "application/pdf", file));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), c.sentence);
  }
}

}  // namespace
}  // namespace kestrune::testing
