#pragma once
// A local socket through which a test driver outside the process reads the
// window's page, as a person's eyes would: the journeys of the test suite
// drive the real program with real X input and ask here where an element is
// on screen and what the page shows. It exists only when KESTRUNE_PAGE_PROBE
// names a socket path; the socket is readable by its owner only and answers
// only processes of the same user, who could run any code as us anyway.
//
// One JSON request per line, one JSON answer per line, in order:
//   {"script": "return document.title;"}  ->  {"ok": true, "value": "Kestrune"}
//   {"geometry": true}                    ->  {"ok": true, "value": {"x": .., "y": .., "zoom": .., "scale":
//   ..}}
// A script is the body of an async function in the page (ui::eval); the
// geometry is the web view's top-left corner on the screen in device pixels,
// the page zoom and the display's scale factor.

#include <memory>
#include <string>

namespace kestrune::webview {

class Window;

class PageProbe {
 public:
  // Listens when KESTRUNE_PAGE_PROBE is set; null otherwise or when the socket
  // cannot be made (logged).
  [[nodiscard]] static std::unique_ptr<PageProbe> from_env(Window& window);
  ~PageProbe();
  PageProbe(const PageProbe&) = delete;
  PageProbe& operator=(const PageProbe&) = delete;

  struct Impl;

 private:
  explicit PageProbe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::webview
