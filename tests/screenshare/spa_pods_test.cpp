// The SPA parameters the capture streams offer: built whole, refused when
// the buffer is too small, and read back.

#include "screenshare/spa_pods.h"

#include <gtest/gtest.h>
#include <spa/param/audio/raw.h>

#include <array>
#include <cerrno>

namespace {

// Builds the audio and video format parameters into one reused buffer, reads them back, and
// repeats each build with too little room. A positive return is the size in bytes, which the later
// checks cut down.
TEST(ScreenshareSpaPods, BuiltWholeOrRefused) {
  std::array<std::uint8_t, 1024> buffer{};
  spa_pod* pod = nullptr;
  const int audio = kestrune_audio_format_pod(buffer.data(), buffer.size(), &pod);
  ASSERT_GE(audio, 8);
  EXPECT_TRUE(kestrune_pod_is_whole(buffer.data(), std::size_t(audio)));
  EXPECT_FALSE(kestrune_pod_is_whole(buffer.data(), std::size_t(audio) - 8));
  // Seven bytes cannot hold even the 8-byte header of a pod.
  EXPECT_FALSE(kestrune_pod_is_whole(buffer.data(), 7));
  kestrune_audio_info info{};
  ASSERT_EQ(kestrune_read_audio_format(pod, &info), 0);
  EXPECT_EQ(info.format, std::uint32_t(SPA_AUDIO_FORMAT_F32_LE));
  EXPECT_EQ(info.rate, 48000u);
  EXPECT_EQ(info.channels, 2u);

  for (bool dmabuf : {false, true}) {
    const int video = kestrune_video_format_pod(buffer.data(), buffer.size(), 30, dmabuf, &pod);
    ASSERT_GE(video, 8);
    EXPECT_TRUE(kestrune_pod_is_whole(buffer.data(), std::size_t(video)));
    EXPECT_EQ(kestrune_read_audio_format(pod, &info), 1);  // video, not audio
    // Pods are padded to 8 bytes, so this is the nearest smaller aligned size.
    EXPECT_EQ(kestrune_video_format_pod(buffer.data(), std::size_t(video) - 8, 30, dmabuf, &pod), -ENOSPC);
  }
  EXPECT_EQ(kestrune_audio_format_pod(buffer.data(), 16, &pod), -ENOSPC);
}

}  // namespace
