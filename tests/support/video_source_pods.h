#pragma once
/* A fixed video/raw format and the Buffers parameter of shared-memory
 * buffers of `buffer_size` bytes; 0, or a negative errno. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct spa_pod;

int kestrune_fixed_video_format_pod(uint8_t* buffer, size_t size, uint32_t format, uint32_t width,
                                    uint32_t height, uint32_t fps, struct spa_pod** out);
int kestrune_shm_buffers_pod(uint8_t* buffer, size_t size, uint32_t buffer_size, int32_t stride,
                             struct spa_pod** out);

#ifdef __cplusplus
}
#endif
