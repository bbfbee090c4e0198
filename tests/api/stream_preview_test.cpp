// The stream preview: the JPEG bytes as sent, none for a 404 (a stream that
// has no preview yet is no failure), an error for any other status, and a
// producer id that stays one path segment.
#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace kestrune::api {
namespace {

using testing::Reply;

class StreamPreview : public testing::ApiFixture {};

TEST_F(StreamPreview, BytesNoneOrError) {
  const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\xff\xd9", 12);
  server_.route("GET", "/api/v1/streams/p1/preview", Reply::text(jpeg));
  auto got = run(api().get_stream_preview("p1"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::optional<std::string>(jpeg));
  EXPECT_EQ(last_request().header("authorization"), "Bearer tok");

  server_.route("GET", "/api/v1/streams/p1/preview", Reply::text("gone", 404));
  got = run(api().get_stream_preview("p1"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, std::nullopt);

  server_.route("GET", "/api/v1/streams/p1/preview", Reply::status_only(403));
  got = run(api().get_stream_preview("p1"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "HTTP status client error (403 Forbidden) for url (" + server_.base_url() +
                                       "/api/v1/streams/p1/preview)");
}

TEST_F(StreamPreview, TheProducerIdIsOneSegment) {
  server_.route("GET", "/api/v1/streams/*/preview", Reply::status_only(404));
  EXPECT_TRUE(run(api().get_stream_preview("../../users/me?x#y")));
  EXPECT_EQ(last_request().target, "/api/v1/streams/..%2F..%2Fusers%2Fme%3Fx%23y/preview");
}

}  // namespace
}  // namespace kestrune::api
