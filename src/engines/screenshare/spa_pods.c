/*
 * Builds the format offers for video and audio capture as SPA pods in a caller's buffer, and reads
 * negotiated formats back into plain structs. The builders use no heap, so the pod they return
 * through `out` points into that buffer and lives only as long as it does. Bytes from elsewhere
 * can be measured with kestrune_pod_is_whole before a reader walks them as a pod.
 */
#include "screenshare/spa_pods.h"

#include <errno.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

/* Adds to the object the caller has already pushed and leaves it open, so that the modifier can
   still follow. The closing 0 ends the variadic list. */
static void video_common(struct spa_pod_builder* b, uint32_t fps) {
  spa_pod_builder_add(
      b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(6, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR),
      SPA_FORMAT_VIDEO_size,
      SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1280, 720), &SPA_RECTANGLE(1, 1),
                                     &SPA_RECTANGLE(8192, 8192)),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(fps, 1), &SPA_FRACTION(0, 1), &SPA_FRACTION(1000, 1)), 0);
}

int kestrune_video_format_pod(uint8_t* buffer, size_t size, uint32_t fps, bool dmabuf, struct spa_pod** out) {
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, (uint32_t)size);
  struct spa_pod_frame f;
  /* An error here returns before `out` is written. */
  int res = spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  if (res < 0) return res;
  video_common(&b, fps);
  if (dmabuf) {
    /* Only the linear modifier, DRM_FORMAT_MOD_LINEAR (0). */
    struct spa_pod_frame choice;
    /* Mandatory rules out a peer that knows no modifiers; the other flag keeps the negotiation
       from settling the choice by itself. */
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier,
                         SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
    /* In an Enum choice the first value is the default and the alternatives follow, so the single
       modifier is written twice. */
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_long(&b, 0);
    spa_pod_builder_long(&b, 0);
    spa_pod_builder_pop(&b, &choice);
  }
  *out = (struct spa_pod*)spa_pod_builder_pop(&b, &f);
  /* The builder keeps advancing its offset past the end without writing there. If the pod needs
     300 bytes and the buffer has 256, 300 > 256 gives -ENOSPC; testing `out` first would report
     -EINVAL instead. */
  if (b.state.offset > b.size) return -ENOSPC;
  return *out ? (int)b.state.offset : -EINVAL;
}

int kestrune_audio_format_pod(uint8_t* buffer, size_t size, struct spa_pod** out) {
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, (uint32_t)size);
  *out = (struct spa_pod*)spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_audio), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_AUDIO_format, SPA_POD_Id(SPA_AUDIO_FORMAT_F32_LE), SPA_FORMAT_AUDIO_rate, SPA_POD_Int(48000),
      SPA_FORMAT_AUDIO_channels, SPA_POD_Int(2));
  if (b.state.offset > b.size) return -ENOSPC;
  return *out ? (int)b.state.offset : -EINVAL;
}

/* The header must fit before its size field may be read. */
bool kestrune_pod_is_whole(const uint8_t* bytes, size_t size) {
  if (size < sizeof(struct spa_pod)) return false;
  const struct spa_pod* pod = (const struct spa_pod*)bytes;
  /* The header's size counts the body alone, and bodies are padded to 8 bytes. A body of 12 takes
     16, plus 8 for the header: 24 bytes pass, 20 do not. */
  return SPA_ROUND_UP_N((size_t)pod->size, 8) + sizeof(struct spa_pod) <= size;
}

/* `info` is written only when the result is 0; on 1 or an error it keeps its old contents. */
int kestrune_read_video_format(const struct spa_pod* format, struct kestrune_video_info* info) {
  uint32_t media_type = 0, media_subtype = 0;
  int res = spa_format_parse(format, &media_type, &media_subtype);
  if (res < 0) return res;
  if (media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) return 1;
  struct spa_video_info_raw raw;
  /* Zeroed because the parser leaves optional properties the pod lacks untouched; they then read
     as 0, not as stack garbage. */
  spa_zero(raw);
  res = spa_format_video_raw_parse(format, &raw);
  if (res < 0) return res;
  info->format = raw.format;
  info->width = raw.size.width;
  info->height = raw.size.height;
  return 0;
}

/* Works as the video reader does, with the same three kinds of result. */
int kestrune_read_audio_format(const struct spa_pod* format, struct kestrune_audio_info* info) {
  uint32_t media_type = 0, media_subtype = 0;
  int res = spa_format_parse(format, &media_type, &media_subtype);
  if (res < 0) return res;
  if (media_type != SPA_MEDIA_TYPE_audio || media_subtype != SPA_MEDIA_SUBTYPE_raw) return 1;
  struct spa_audio_info_raw raw;
  spa_zero(raw);
  res = spa_format_audio_raw_parse(format, &raw);
  if (res < 0) return res;
  info->format = raw.format;
  info->rate = raw.rate;
  info->channels = raw.channels;
  return 0;
}
