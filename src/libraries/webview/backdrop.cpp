#include "webview/backdrop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "base/base64.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "rt/runtime.hpp"
#include "ui/backdrop_picture.hpp"

namespace kestrune::webview {
namespace {

// What the page asks to be pictured, in CSS pixels of its viewport.
struct BackdropRequest {
  double x = 0, y = 0, w = 0, h = 0, vw = 0, vh = 0, blur = 0;
};

constexpr auto describe(json::Type<BackdropRequest>) {
  return json::record<BackdropRequest>(
      "BackdropRequest", json::required("x", &BackdropRequest::x), json::required("y", &BackdropRequest::y),
      json::required("w", &BackdropRequest::w), json::required("h", &BackdropRequest::h),
      json::required("vw", &BackdropRequest::vw), json::required("vh", &BackdropRequest::vh),
      json::required("blur", &BackdropRequest::blur));
}

// The property `name` when it is a boolean.
std::optional<bool> flag_of(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<bool> b;
  if (jsc_value_is_boolean(v)) b = jsc_value_to_boolean(v) != FALSE;
  g_object_unref(v);
  return b;
}

// The page's pixels as the window holds them, below `rect` of a `vw` x `vh`
// viewport: WebKit draws the last frame it received, and the web process
// paints nothing. None when the view has nothing drawn to give.
std::optional<ui::Picture> draw_below(GtkWidget* widget, const BackdropRequest& r, double& device_per_css) {
  if (!gtk_widget_get_mapped(widget)) return std::nullopt;
  const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
  const int pw = gtk_widget_get_allocated_width(widget) * scale;
  const int ph = gtk_widget_get_allocated_height(widget) * scale;
  const double kx = pw / r.vw, ky = ph / r.vh;  // device pixels per CSS pixel: scale and zoom
  device_per_css = kx;
  const int x0 = std::clamp(static_cast<int>(std::lround(r.x * kx)), 0, pw);
  const int y0 = std::clamp(static_cast<int>(std::lround(r.y * ky)), 0, ph);
  const int x1 = std::clamp(static_cast<int>(std::lround((r.x + r.w) * kx)), x0, pw);
  const int y1 = std::clamp(static_cast<int>(std::lround((r.y + r.h) * ky)), y0, ph);
  if (x1 == x0 || y1 == y0) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, -x0 / static_cast<double>(scale), -y0 / static_cast<double>(scale));
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  ui::Picture picture{x1 - x0, y1 - y0, {}};
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < picture.height; ++row)
    std::memcpy(
        picture.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.width),
        data + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(picture.width) * 4);
  cairo_surface_destroy(surface);
  return picture;
}

// Blurred and put in the answer's form; none for a picture with a hole.
std::optional<std::string> blurred_answer(ui::Picture picture, double sigma) {
  // The web view draws opaque pixels only: a hole means it had no frame to
  // give, and the page keeps its live blur rather than show black.
  if (std::ranges::any_of(picture.pixels, [](std::uint32_t p) { return (p >> 24) != 0xff; }))
    return std::nullopt;
  // The page scales the picture to the backdrop: a blur this wide hides the
  // smaller picture, and each halving makes it a quarter of the work.
  while (sigma >= 8 && picture.width >= 2 && picture.height >= 2) {
    picture = ui::halved(picture);
    sigma /= 2;
  }
  ui::blur_picture(picture, sigma);
  return fmt::format(R"({{"width":{},"height":{},"rgba":"{}"}})", picture.width, picture.height,
                     base::base64::encode(ui::rgba_bytes(picture)));
}

void answer_with(base::scheme::Responder& answer, std::optional<std::string> json) {
  if (json)
    answer.respond(200, "application/json", std::move(*json));
  else
    answer.respond(204, "text/plain", "");
}

}  // namespace

BackdropPictures::BackdropPictures(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {}

BackdropPictures::~BackdropPictures() { release(); }

void BackdropPictures::on_message(JSCValue* message) {
  if (!jsc_value_is_object(message)) {
    reset();  // the modal closed
    return;
  }
  if (const auto held = flag_of(message, "hold")) {
    if (*held)
      hold();
    else
      release();
  }
}

void BackdropPictures::picture(std::string_view request, base::scheme::Responder answer) {
  auto r = json::from_str<BackdropRequest>(request);
  const auto usable = [](const BackdropRequest& q) {
    for (double d : {q.x, q.y, q.w, q.h, q.vw, q.vh, q.blur})
      if (!std::isfinite(d)) return false;
    return q.vw > 0 && q.vh > 0;
  };
  if (!r || !usable(*r)) {
    answer.respond(400, "text/plain",
                   r ? "the rect or the viewport is not a finite size" : r.error().message());
    return;
  }
  double device_per_css = 1;
  auto picture = draw_below(GTK_WIDGET(view_), *r, device_per_css);
  if (!picture) {
    answer_with(answer, std::nullopt);  // nothing drawn to picture: the live blur shows
    return;
  }
  const double sigma = std::max(r->blur, 0.0) * device_per_css;
  rt::Runtime* runtime = rt::Runtime::try_current();
  if (!runtime) {
    answer_with(answer, blurred_answer(std::move(*picture), sigma));
    return;
  }
  // The page waits meanwhile; the window's own loop does not.
  runtime->blocking().post([picture = std::move(*picture), sigma, answer = std::move(answer)]() mutable {
    answer_with(answer, blurred_answer(std::move(picture), sigma));
  });
}

void BackdropPictures::reset() { release(); }

void BackdropPictures::hold() {
  GdkWindow* toplevel = gtk_widget_get_window(window_);
  if (frozen_ || !toplevel) return;
  frozen_ = GDK_WINDOW(g_object_ref(toplevel));
  gdk_window_freeze_updates(frozen_);
  // A page that never lets go (it was reloaded, it hung) does not keep the
  // screen still for longer.
  hold_timer_ = g_timeout_add(
      kHoldLimitMs,
      +[](gpointer self) -> gboolean {
        auto& pictures = *static_cast<BackdropPictures*>(self);
        pictures.hold_timer_ = 0;
        pictures.release();
        return G_SOURCE_REMOVE;
      },
      this);
}

void BackdropPictures::release() {
  if (hold_timer_) g_source_remove(hold_timer_);
  hold_timer_ = 0;
  if (!frozen_) return;
  gdk_window_thaw_updates(frozen_);
  g_object_unref(std::exchange(frozen_, nullptr));
}

}  // namespace kestrune::webview
