#pragma once
// The still picture behind a glass modal on a page drawn on the CPU, whose
// page side is assets/app/backdrop.js. The window draws the web view's last
// frame below the backdrop's rectangle, blurs it once on the blocking pool and
// serves it on the page's origin. To retake it while the modal shows, the page
// hides the modal for a frame or two: meanwhile the window's screen holds the
// frame it shows, so nobody sees the page without its modal.
//
// The page's messages (script message handler "kestruneBackdrop"):
//   {id, x, y, w, h, vw, vh, blur}  picture the rect (CSS pixels of a vw x vh
//                                    viewport); the answer is the page api's
//                                    backdrop picture(id, path)
//   {hold: true} / {hold: false}    hold the screen still / let it go
//   false                           the modal closed: drop all of it

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::webview {

class BackdropPictures {
 public:
  // `window` is the toplevel holding `view`; both outlive this.
  BackdropPictures(GtkWidget* window, WebKitWebView* view);
  ~BackdropPictures();
  BackdropPictures(const BackdropPictures&) = delete;
  BackdropPictures& operator=(const BackdropPictures&) = delete;

  void on_message(JSCValue* message);
  // The picture's BMP when `path` is the one the page was last given.
  [[nodiscard]] const std::string* find(std::string_view path) const;
  // The page is gone (its web process ended, say): nothing kept, nothing held.
  void reset();

  // The longest the screen holds still for one retake, whatever the page does.
  static constexpr unsigned kHoldLimitMs = 1000;

 private:
  void take(JSCValue* request);
  void hold();
  void release();

  GtkWidget* window_;
  WebKitWebView* view_;
  std::string path_, bmp_;
  // Counts the pictures dropped: one blurred for a page since gone is not kept.
  std::uint64_t generation_ = 0;
  GdkWindow* frozen_ = nullptr;  // held by a reference while frozen
  unsigned hold_timer_ = 0;
  // Work finished on the blocking pool comes back only while this lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune::webview
