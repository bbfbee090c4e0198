#pragma once
// Ownership of GStreamer's reference-counted objects for the share's
// pipelines, and the one way they are parsed from launch texts.

#include <gst/gst.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"

namespace kestrune::screenshare::gst {

template <class T, void (*Release)(T*)>
struct Releaser {
  void operator()(T* p) const { Release(p); }
};

// A reference released by `Release` (gst_sample_unref, gst_caps_unref...).
template <class T, void (*Release)(T*)>
using Owned = std::unique_ptr<T, Releaser<T, Release>>;

template <class T>
struct ObjectReleaser {
  void operator()(T* p) const { gst_object_unref(p); }
};
// A GstObject reference (elements, pads, buses).
template <class T>
using Object = std::unique_ptr<T, ObjectReleaser<T>>;

struct FreeText {
  void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, FreeText>;

// Parses a launch text, failing on any error (a missing element too) with
// `outer_error`; the parser's own text is logged at debug as its cause.
[[nodiscard]] inline Result<Object<GstElement>> parse_launch(const std::string& launch,
                                                             const char* outer_error) {
  static const base::log::Logger logger("screenshare");
  GError* err = nullptr;
  GstElement* element = gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (err) {
    logger.debug("screenshare (gst): {}: {}", outer_error, err->message);
    g_error_free(err);
    if (element) gst_object_unref(gst_object_ref_sink(element));
    return fail(outer_error);
  }
  if (!element) return fail(outer_error);
  return Object<GstElement>(GST_ELEMENT(gst_object_ref_sink(element)));
}

// Sets the pipeline to NULL when it goes out of scope, so that no streaming
// thread outlives what its callbacks use.
class StopOnExit {
 public:
  explicit StopOnExit(GstElement* pipeline) : pipeline_(pipeline) {}
  ~StopOnExit() { gst_element_set_state(pipeline_, GST_STATE_NULL); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  GstElement* pipeline_;
};

}  // namespace kestrune::screenshare::gst
