/* The SPA parameters of the test video source (video_source.cpp), built in C
 * as SPA's pod builder is a set of C macros. */
#include <errno.h>
#include <spa/buffer/buffer.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "support/video_source_pods.h"

/* Each property holds a single value instead of a choice, so a consumer can accept this format or
   none. The pod is built inside `buffer`, and `*out` points into it, so the buffer must outlive
   its use. */
int kestrune_fixed_video_format_pod(uint8_t* buffer, size_t size, uint32_t format, uint32_t width,
                                    uint32_t height, uint32_t fps, struct spa_pod** out) {
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, (uint32_t)size);
  *out = (struct spa_pod*)spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&SPA_RECTANGLE(width, height)), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&SPA_FRACTION(fps, 1)));
  /* The builder keeps advancing its offset past the end when space runs out, which is how an
     overflow shows here. */
  if (b.state.offset > b.size) return -ENOSPC;
  return *out ? 0 : -EINVAL;
}

/* Asks for 4 buffers, accepting 2 to 8, each with one block. The data type is a bit mask, so
   either memfd or plain memory may be chosen. A negative `stride` is passed on for bottom-up rows. */
int kestrune_shm_buffers_pod(uint8_t* buffer, size_t size, uint32_t buffer_size, int32_t stride,
                             struct spa_pod** out) {
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, (uint32_t)size);
  *out = (struct spa_pod*)spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int((int32_t)buffer_size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  if (b.state.offset > b.size) return -ENOSPC;
  return *out ? 0 : -EINVAL;
}
