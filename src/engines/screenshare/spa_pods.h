#pragma once
/* The SPA parameters the capture streams offer and read, built and parsed in
 * C: SPA's pod builder and parser are C macros. The builders write into the
 * caller's buffer and return the number of bytes written or a negative errno
 * (-ENOSPC when it is too small); the readers return 0, a negative errno when the pod does not read,
 * or 1 for a pod of another media type. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct spa_pod;

/* The capture's EnumFormat: video/raw in RGBA (the default), RGBx, BGRA,
 * BGRx, RGB or BGR, 1x1 to 8192x8192 (1280x720 by default), 0/1 to 1000/1
 * frames a second (fps/1 by default); with `dmabuf`, a sixth, mandatory and
 * unfixated property offering the linear modifier alone. */
int kestrune_video_format_pod(uint8_t* buffer, size_t size, uint32_t fps, bool dmabuf, struct spa_pod** out);

/* The application-audio capture's EnumFormat: audio/raw F32LE, 48000 Hz, 2 channels. */
int kestrune_audio_format_pod(uint8_t* buffer, size_t size, struct spa_pod** out);

/* Whether `size` bytes hold one whole pod as its header declares it. */
bool kestrune_pod_is_whole(const uint8_t* bytes, size_t size);

struct kestrune_video_info {
  uint32_t format; /* an SPA video format number */
  uint32_t width;
  uint32_t height;
};
int kestrune_read_video_format(const struct spa_pod* format, struct kestrune_video_info* info);

struct kestrune_audio_info {
  uint32_t format;
  uint32_t rate;
  uint32_t channels;
};
int kestrune_read_audio_format(const struct spa_pod* format, struct kestrune_audio_info* info);

#ifdef __cplusplus
}
#endif
