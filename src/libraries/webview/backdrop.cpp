#include "webview/backdrop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "rt/runtime.hpp"
#include "ui/backdrop_picture.hpp"
#include "ui/page_api.hpp"

namespace kestrune::webview {
namespace {

double number_of(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  const double d = jsc_value_is_number(v) ? jsc_value_to_double(v) : NAN;
  g_object_unref(v);
  return d;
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

}  // namespace

BackdropPictures::BackdropPictures(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {}

BackdropPictures::~BackdropPictures() { release(); }

void BackdropPictures::on_message(JSCValue* message) {
  if (!jsc_value_is_object(message)) {
    reset();  // the modal closed: the page needs the picture no more
    return;
  }
  if (const auto held = flag_of(message, "hold")) {
    if (*held)
      hold();
    else
      release();
    return;
  }
  take(message);
}

const std::string* BackdropPictures::find(std::string_view path) const {
  return !path_.empty() && path == path_ ? &bmp_ : nullptr;
}

void BackdropPictures::reset() {
  release();
  path_.clear();
  bmp_ = std::string();
  ++generation_;
}

// The page's pixels as the window holds them, below the request's rect: WebKit
// draws the last frame it received, and the web process paints nothing.
void BackdropPictures::take(JSCValue* request) {
  const double serial = number_of(request, "id"), x = number_of(request, "x"), y = number_of(request, "y"),
               w = number_of(request, "w"), h = number_of(request, "h"), vw = number_of(request, "vw"),
               vh = number_of(request, "vh"), blur = number_of(request, "blur");
  for (double d : {serial, x, y, w, h, vw, vh, blur})
    if (!std::isfinite(d)) return;
  if (vw <= 0 || vh <= 0 || serial < 0) return;
  GtkWidget* widget = GTK_WIDGET(view_);
  if (!gtk_widget_get_mapped(widget)) return;  // nothing drawn to picture: the live blur shows
  const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
  const int pw = gtk_widget_get_allocated_width(widget) * scale;
  const int ph = gtk_widget_get_allocated_height(widget) * scale;
  const double kx = pw / vw, ky = ph / vh;  // device pixels per CSS pixel: scale and zoom
  const int x0 = std::clamp(static_cast<int>(std::lround(x * kx)), 0, pw);
  const int y0 = std::clamp(static_cast<int>(std::lround(y * ky)), 0, ph);
  const int x1 = std::clamp(static_cast<int>(std::lround((x + w) * kx)), x0, pw);
  const int y1 = std::clamp(static_cast<int>(std::lround((y + h) * ky)), y0, ph);
  if (x1 == x0 || y1 == y0) return;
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

  rt::Runtime* runtime = rt::Runtime::try_current();
  if (!runtime) return;
  runtime->blocking().post([ui_thread = runtime->ui(), weak = std::weak_ptr<bool>(alive_), self = this,
                            generation = generation_, id = static_cast<std::size_t>(serial),
                            sigma = blur * kx, picture = std::move(picture)]() mutable {
    // The web view draws opaque pixels only: a hole means it had no frame
    // to give, and the page keeps its live blur rather than show black.
    if (std::ranges::any_of(picture.pixels, [](std::uint32_t p) { return (p >> 24) != 0xff; })) return;
    // The page scales the picture to the backdrop: a blur this wide hides
    // the smaller picture, and each halving makes it a quarter of the work.
    while (sigma >= 8 && picture.width >= 2 && picture.height >= 2) {
      picture = ui::halved(picture);
      sigma /= 2;
    }
    ui::blur_picture(picture, sigma);
    ui_thread.post([weak, self, generation, id, bmp = ui::encode_bmp(picture)]() mutable {
      if (weak.expired() || self->generation_ != generation) return;
      self->path_ = fmt::format("/backdrop/{}.bmp", id);
      self->bmp_ = std::move(bmp);
      const std::string script = ui::page_api::backdrop_picture(id, self->path_) + ";";
      webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  });
}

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
