#pragma once
// The still picture behind a glass modal on a page drawn on the CPU, whose
// page side is assets/app/backdrop.js. The page asks for it with a request it
// waits on, as soon as the modal is in its tree and before that is drawn: the
// window draws the web view's last frame (the page without the modal) below
// the backdrop's rectangle, blurs it once on the blocking pool and answers
// with the pixels, so the modal's first frame already has its picture. To
// retake it while the modal shows, the page hides the modal for a frame or
// two: meanwhile the window's screen holds the frame it shows, so nobody sees
// the page without its modal.
//
// The request (ui::PagePath::backdrop_picture, a POST):
//   {x, y, w, h, vw, vh, blur}   the rect in CSS pixels of a vw x vh viewport
//                                 and the blur's standard deviation in them
// answered 200 {width, height, rgba} (rgba: ui::rgba_bytes in Base64), 204
// when there is no picture to give (the view not drawn yet), 400 for a request
// that does not read.
//
// The page's messages (script message handler "kestruneBackdrop"):
//   {hold: true} / {hold: false}    hold the screen still / let it go
//   false                           the modal closed: let go of the screen

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "base/scheme.hpp"

namespace kestrune::webview {

class BackdropPictures {
 public:
  // `window` is the toplevel holding `view`; both outlive this.
  BackdropPictures(GtkWidget* window, WebKitWebView* view);
  ~BackdropPictures();
  BackdropPictures(const BackdropPictures&) = delete;
  BackdropPictures& operator=(const BackdropPictures&) = delete;

  void on_message(JSCValue* message);
  // Answers the page's request for a picture, at once or from the blocking
  // pool (the responder may be called on any thread).
  void picture(std::string_view request, base::scheme::Responder answer);
  // The page is gone (its web process ended, say): nothing held.
  void reset();

  // The longest the screen holds still for one retake, whatever the page does.
  static constexpr unsigned kHoldLimitMs = 1000;

 private:
  void hold();
  void release();

  GtkWidget* window_;
  WebKitWebView* view_;
  GdkWindow* frozen_ = nullptr;  // held by a reference while frozen
  unsigned hold_timer_ = 0;
};

}  // namespace kestrune::webview
