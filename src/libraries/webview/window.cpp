/*
 * Puts the program's interface, a page served from a private URI scheme, into a GTK window through
 * one WebKitGTK view, and keeps page and window in step. GTK and WebKit signals arrive in
 * captureless lambdas that get the Impl as user data; the public Window methods mostly forward to
 * it. The constructor starts loading the page at its end, and the element tree is mounted once the
 * page has said it is ready and start() has given a root, whichever comes last. Requests of the
 * page go through serve_page, which answers at once or hands them to answer_later. When the web
 * process ends the page is loaded again, until it has ended too often and a plain GTK failure view
 * takes its place.
 */
#include "webview/window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/assets.hpp"
#include "base/error.hpp"
#include "rt/clock.hpp"
#include "ui/page_api.hpp"
#include "ui/page_protocol.hpp"
#include "ui/reactive.hpp"
#include "ui/renderer.hpp"
#include "webview/backdrop.hpp"
#include "webview/key_click_order.hpp"
#include "webview/log.hpp"
#include "webview/web_rendering.hpp"
#include "webview/webview_backend.hpp"

namespace kestrune::webview {

namespace {

constexpr const char* kPageScheme = "kestrune-ui";
constexpr const char* kPageOrigin = "kestrune-ui://app/";
// A web process that keeps dying would otherwise be restarted for ever.
constexpr std::size_t kEndsBeforeGivingUp = 3;
constexpr auto kEndsWithin = std::chrono::minutes(1);

// The phrases are written to follow "the page's web process" and "Its web process", in the log
// lines and in the failure view's text.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  // Reached for a reason the switch does not name, such as one a later WebKit adds.
  return "ended";
}

// GTK sizes are logical pixels; the physical ones are those times the scale.
ui::WindowMetrics physical_metrics(int width, int height, int scale) {
  // The clamp comes before the cast, because a negative int would turn into a huge unsigned
  // number. A window of 800 by 600 at scale 2 gives 1600 by 1200. Callers pass a scale of at least
  // 1.
  const auto times_scale = [scale](int logical) {
    return static_cast<std::uint32_t>(std::max(logical, 0)) * static_cast<std::uint32_t>(scale);
  };
  return ui::WindowMetrics{times_scale(width), times_scale(height), scale};
}

std::string mime_type(std::string_view path) {
  static const std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".webp", "image/webp"},
  };
  // Compares the end of the path, case included: "ui/page.html" matches ".html", "PAGE.HTML"
  // matches nothing. The order of ".js" and ".json" does not matter, as a name that ends in one
  // does not end in the other.
  for (auto [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

// Answers a scheme request on the main thread.
// Lists keep their place by correcting scrollTop when rows are put in front
// of the view (older messages arriving above). With overflow scrolling on
// WebKit's scrolling thread that correction is overridden by the thread's own
// position and the rest of a wheel turn is lost: the rows jump. Overflow
// scrollers therefore scroll on the page's thread.
void scroll_overflow_on_page_thread(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The list belongs to the caller and is released after the loop. A WebKit that has no feature of
  // the name looked for leaves the settings as they were.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "AsyncOverflowScrolling")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

void finish_request(WebKitURISchemeRequest* request, const base::scheme::Response& r) {
  // g_bytes_new copies the body, so the response may go away while WebKit still reads the stream.
  auto* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  // A status without a known phrase is passed as null rather than as an empty phrase.
  const std::string reason(base::reason_phrase(r.status));
  webkit_uri_scheme_response_set_status(response, r.status, reason.empty() ? nullptr : reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    // Header names compare without case. WebKit keeps the content type as a property of its own
    // beside the headers, so it is set in both places; without the setter the page's files would
    // arrive untyped.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are dropped here; what WebKit still needs of the response,
  // the stream and the bytes it holds itself.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads on the calling thread until the stream ends. A request without a body gives an empty
// string. The stream is used up by this, so a request's body can be read once only, either here
// directly or through to_request.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    // Zero is the end of the stream and a negative number an error; both end the loop with what
    // has arrived so far.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return body;
}

// Copies method, URI, headers and body out of WebKit's request, so that a handler can use them on
// any thread and after WebKit's callback has returned. Repeated headers stay separate entries in
// their order.
base::scheme::Request to_request(WebKitURISchemeRequest* request) {
  base::scheme::Request r;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) r.method = m;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
  }
  r.body = read_body(request);
  return r;
}

// Hands a request to `handle`, whose answer may come later from any thread;
// WebKit takes it on the main thread only.
void answer_later(WebKitURISchemeRequest* request, const base::scheme::Handler& handle) {
  // The answer may come after WebKit's callback has returned, so the request is kept alive until
  // then. One reference is taken here and each answer drops one, so the callback below must run no
  // more than once.
  g_object_ref(request);
  base::scheme::Responder responder([request](base::scheme::Response response) {
    struct Pending {
      WebKitURISchemeRequest* request;
      base::scheme::Response response;
    };
    // The null context is the main one. A handler that answers straight away on the main thread
    // has its request finished before this call returns; with the main loop running, an answer
    // from another thread is queued and sent from that loop.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* pending = static_cast<Pending*>(p);
          finish_request(pending->request, pending->response);
          return G_SOURCE_REMOVE;
        },
        new Pending{request, std::move(response)},
        [](gpointer p) {
          // This clean-up is the destroy notification, not part of the callback above, so the
          // request and the Pending are released even when the queued call is dropped before it
          // ran.
          auto* pending = static_cast<Pending*>(p);
          g_object_unref(pending->request);
          delete pending;
        });
  });
  handle(to_request(request), std::move(responder));
}

// `colour` as an opaque "rgb(...)" over `under`, or nothing when either does not read.
std::optional<std::string> opaque_over(const std::string& colour, const GdkRGBA& under) {
  GdkRGBA c{};
  if (colour.empty() || !gdk_rgba_parse(&c, colour.c_str())) return std::nullopt;
  // Ordinary alpha blending per channel, with 0.5 added because the cast cuts the fraction off.
  // White at alpha 0.2 over black gives 0.2 * 255 + 0.5 = 51.5, thus 51. An alpha of 1 gives the
  // colour itself.
  auto mix = [&](double top, double bottom) {
    return static_cast<int>((top * c.alpha + bottom * (1 - c.alpha)) * 255 + 0.5);
  };
  return fmt::format("rgb({}, {}, {})", mix(c.red, under.red), mix(c.green, under.green),
                     mix(c.blue, under.blue));
}

// The rules for the web view's own popups: GTK hangs them below the web view
// in its style tree, so nothing else of the program matches them.
std::string toolkit_css(const ToolkitColours& c) {
  // Without a readable base there is nothing to blend over, so the whole text stays empty, which
  // set_toolkit_colours takes as a refusal.
  GdkRGBA base{};
  if (!gdk_rgba_parse(&base, c.base.c_str())) return {};
  base.alpha = 1.0;
  std::string css;
  // A colour that does not parse leaves out its own rule alone, and the toolkit's colour stays for
  // that part.
  auto rule = [&](std::string_view selector, std::string_view property, const std::string& colour) {
    if (auto value = opaque_over(colour, base))
      css += fmt::format("webkitwebview {} {{ {}: {}; }}\n", selector, property, *value);
  };
  // The lambda puts "webkitwebview" in front of the first selector of the list only, so the others
  // carry it themselves. Without it they would match scrolled windows and tree views all over the
  // program, as these rules apply to the whole screen.
  rule("window, webkitwebview scrolledwindow, webkitwebview treeview.view", "background-color", c.background);
  rule("scrolledwindow", "border-color", c.border);
  rule("treeview.view", "color", c.text);
  rule("treeview.view:hover", "background-color", c.hover);
  // Comes after the hover rule on purpose: both selectors weigh the same, so for a row that is
  // selected and under the pointer the later one wins.
  rule("treeview.view:selected", "background-color", c.selected);
  rule("treeview.view:selected", "color", c.selected_text);
  return css;
}

// A press on the failure view's title row: where, in the row and on the
// screen, and when.
struct TitlePress {
  // x and y serve the drag threshold; x_root and y_root serve the double-click distance and the
  // start of the move, as they do not shift when the window does. The time is GDK's event time in
  // milliseconds.
  double x = 0, y = 0, x_root = 0, y_root = 0;
  guint32 time = 0;
};

}  // namespace

// Its address goes as a raw pointer to the signals, the page scheme's callback and the idle timer,
// so it must stay in one place on the heap. ~Window removes the timer and destroys the widgets
// before the Impl itself goes.
struct Window::Impl {
  WindowOptions options;
  GtkWidget* window = nullptr;
  GtkCssProvider* toolkit_colours = nullptr;  // on the screen while set
  std::unique_ptr<KeyClickOrder> key_click_order;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<WebViewBackend> backend;
  std::unique_ptr<ui::Renderer> renderer;
  std::optional<ui::Element> root;
  // WebKit gets a raw pointer to each handler. Through unique_ptr the handlers keep their
  // addresses when the vector grows.
  std::vector<std::unique_ptr<base::scheme::Handler>> handlers;
  std::function<void()> ready, close_request;
  // The still picture behind a glass modal; drawn on the CPU only.
  std::unique_ptr<BackdropPictures> backdrop;

  // The one way out for the window manager's close, the failure view's button and request_close().
  // With a listener set the window does not even hide by itself: the listener decides.
  void close() {
    if (close_request)
      close_request();
    else
      gtk_widget_hide(window);
  }
  std::function<void(bool)> focus_changed, visibility_changed;
  std::function<void(int, int)> resized;
  // The last state GDK reported. Being minimised and being full screen are read from it.
  GdkWindowState state = GdkWindowState(0);
  // Mapped and not minimised, as last computed by the map, unmap and window-state handlers.
  bool visible = false;
  bool focused = false;
  // What the page was last told, so that focus churn sends nothing new.
  std::optional<bool> page_active;

  // No input for options.hold_animations_after: nobody is watching closely.
  bool input_idle = false;
  gint64 last_input_us = 0;
  // The timer's source id, or 0 while none is armed.
  guint idle_timer = 0;

  // WebKit presents a whole frame for every animation tick, however small
  // the change, so nobody looking means no animations: the page's root
  // carries "window-inactive" while the window is hidden, minimised,
  // unfocused or left without input, and the stylesheets pause on it.
  void tell_page_activity() {
    const bool active = visible && focused && !input_idle;
    // An empty page_active equals neither true nor false, so the first call after a reset gets
    // through whichever the state is.
    if (page_active == active) return;
    page_active = active;
    // The class marks the inactive page, hence the reversed words: an active page gets toggle(...,
    // false), which removes the class.
    const std::string script = fmt::format(
        "document.documentElement.classList.toggle('window-inactive', {});", active ? "false" : "true");
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  int width = 0, height = 0, scale = 1;

  // The native-event handlers, by registration, in the order they were added.
  std::uint64_t id = 0;
  // Numbers are not used again, so removing a registration a second time cannot hit a handler
  // added later.
  std::uint64_t next_registration = 1;
  std::vector<std::pair<std::uint64_t, ui::WindowEventHandler>> event_handlers;

  // Sends the event to the handlers registered when it happened that are
  // still registered when their turn comes (a handler may remove others).
  void dispatch(const ui::WindowEvent& event) {
    // Works from copied numbers instead of iterators, which a handler could invalidate by adding
    // or removing. With 1, 2 and 3 registered, if 1 removes 2 and adds 4, then 2 is skipped, 3
    // still runs and 4 waits for the next event.
    std::vector<std::uint64_t> registrations;
    registrations.reserve(event_handlers.size());
    for (const auto& [registration, handler] : event_handlers) registrations.push_back(registration);
    for (std::uint64_t registration : registrations) {
      auto found =
          std::ranges::find(event_handlers, registration, &decltype(event_handlers)::value_type::first);
      if (found == event_handlers.end()) continue;
      ui::WindowEventHandler handler = found->second;  // it may remove itself while it runs
      handler(event);
    }
  }
  // The size or scale read from GTK now; tells the handlers of a change.
  void update_size() {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    const int s = std::max(gtk_widget_get_scale_factor(window), 1);
    const bool logical_changed = w != width || h != height;
    // Configure events also come when the window merely moves; those end here.
    if (!logical_changed && s == scale) return;
    // Stored before anyone is told, so that a listener that leads back into this method finds
    // nothing changed and does not loop.
    width = w;
    height = h;
    scale = s;
    // The resized listener gets logical pixels and hears nothing of a change of scale alone; the
    // event handlers get physical ones. Going from scale 1 to 2 at 800 by 600 skips the listener
    // and sends the handlers 1600 by 1200.
    if (logical_changed && resized) resized(w, h);
    dispatch(ui::WindowEvent{
        .window_id = id, .kind = ui::WindowEvent::Kind::resized, .metrics = physical_metrics(w, h, s)});
  }

  // Looks at the fixed paths first, then at the prefixes of the options, then at the built-in
  // assets. The backend can be used without a check, since the constructor makes it before it
  // loads the page.
  void serve_page(WebKitURISchemeRequest* request) {
    // Takes the URI alone and leaves the body unread: the branch that answers needs it and the
    // stream can be read only once.
    base::scheme::Request r;
    r.uri = webkit_uri_scheme_request_get_uri(request);
    const std::string path = r.path();
    if (path == wire_name(ui::PagePath::backdrop_picture) && backdrop) {
      // The page waits: a modal's first frame is drawn with its picture.
      answer_later(request, [this](const base::scheme::Request& r, base::scheme::Responder answer) {
        if (backdrop) backdrop->picture(r.body, std::move(answer));
      });
      return;
    }
    if (path == wire_name(ui::PagePath::event_request)) {
      // Synchronous: the page waits for the listener's decision.
      const std::string answer = backend->on_event(read_body(request));
      finish_request(request, {200, {{"Content-Type", "application/json"}}, answer});
      return;
    }
    // The first prefix that fits takes the request, so with "/a" listed ahead of "/a/b" the second
    // is not reached. A prefix also goes before a built-in asset of the same path.
    for (const auto& [prefix, handler] : options.assets) {
      if (path.starts_with(prefix)) {
        answer_later(request, handler);
        return;
      }
    }
    // Asset names have no leading slash: "/ui/interpreter.js" is looked up as "ui/interpreter.js",
    // and the bare origin that load_page asks for is the page itself.
    const std::string asset = path == "/" ? "ui/page.html" : path.substr(1);
    if (auto found = base::assets::find(asset)) {
      finish_request(request, {200, {{"Content-Type", mime_type(asset)}}, std::string(found->text())});
      return;
    }
    finish_request(request, {404, {{"Content-Type", "text/plain"}}, "not found"});
  }

  // Runs for each pointer motion, so it does little: it notes the time and leaves a running timer
  // alone. The page hears of it only when it had been idle.
  void on_input() {
    last_input_us = g_get_monotonic_time();
    if (input_idle) {
      input_idle = false;
      tell_page_activity();
    }
    const auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(options.hold_animations_after);
    // A hold of zero or less arms no timer, and the page then does not go idle for want of input.
    if (idle_timer == 0 && hold.count() > 0) arm_idle_timer(hold.count());
  }
  // One timer at a time, armed again for what is left when input came since.
  void arm_idle_timer(gint64 ms) {
    idle_timer = g_timeout_add(
        static_cast<guint>(ms),
        +[](gpointer self) -> gboolean {
          auto& impl = *static_cast<Impl*>(self);
          // Cleared before arm_idle_timer may store a new id below. Cleared afterwards, the new
          // timer would be lost to ~Window, and on_input would arm a second one.
          impl.idle_timer = 0;
          const gint64 hold =
              std::chrono::duration_cast<std::chrono::milliseconds>(impl.options.hold_animations_after)
                  .count();
          // With a hold of 10000 ms, a timer armed at 0 and the last input at 4000, it fires at
          // 10000, finds 6000 gone by and arms again for the 4000 left, so the page goes idle at
          // 14000.
          const gint64 since = (g_get_monotonic_time() - impl.last_input_us) / 1000;
          // The division cuts off part of a millisecond, so one millisecond short counts as done:
          // 9999 of 10000 goes idle instead of arming a timer for 1 ms.
          if (since + 1 < hold) {
            impl.arm_idle_timer(hold - since);
          } else {
            // No timer runs from here on; the next on_input ends the idle state and arms one.
            impl.input_idle = true;
            impl.tell_page_activity();
          }
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The page said it is ready; the root may come later (start()).
  bool page_ready = false;

  // Runs for each page that reports ready, so also after a reload. The activity goes out ahead of
  // the tree, so a window nobody looks at has its animations paused before there is anything to
  // animate.
  void on_ready() {
    page_ready = true;
    page_active.reset();  // a new page starts without the class
    tell_page_activity();
    show_root();
  }

  // Mounts the root on a ready page, or shows the mounted tree on a new one.
  void show_root() {
    // Called from both on_ready and start(); the first of the two to come returns here, and the
    // second does the work.
    if (!root || !page_ready) return;
    if (!renderer) {
      renderer = std::make_unique<ui::Renderer>(ui::Runtime::current(), *backend);
      // Must come before the mount: until the backend knows a renderer, its flushes run memos and
      // effects alone.
      backend->set_renderer(renderer.get());
      renderer->mount(*root);
    } else {
      // The tree and its state outlive the page: a new page shows them as they are.
      renderer->page_reloaded();
    }
    // Called after the first mount and again after each later page has been given the tree.
    if (ready) ready();
  }

  // What the window shows instead of a page that keeps failing.
  GtkWidget* stack = nullptr;
  GtkWidget* failure_text = nullptr;
  // When the web process ended, cut down to the last kEndsWithin at each further end.
  std::vector<rt::Instant> process_ends;
  // A press on the failure view's title row that may become a move, and the
  // first of a double-click there.
  std::optional<TitlePress> title_press, first_title_click;

  void load_page() {
    // Set back before the load begins, so that a start() coming in between waits for the new
    // page's ready message instead of mounting on the page that is going away.
    page_ready = false;
    if (backdrop) backdrop->reset();  // nothing held for a page that went
    webkit_web_view_load_uri(view, kPageOrigin);
  }

  void on_web_process_ended(WebKitWebProcessTerminationReason reason) {
    const char* what = termination_reason(reason);
    page_ready = false;
    // Nothing on the page answers any more, nor sees the keys it was handed.
    if (renderer) renderer->page_calls()->fail_all("the page's web process ended");
    if (key_click_order) key_click_order->page_gone();
    const rt::Instant now = rt::clock()->now();
    // Drops ends that are a full minute old or older. Ends at 0, 30 and 50 seconds leave three and
    // the page is given up; at 0, 30 and 60 seconds the first is dropped, two are left and the
    // page loads again.
    std::erase_if(process_ends, [&](rt::Instant at) { return now - at >= kEndsWithin; });
    process_ends.push_back(now);
    if (process_ends.size() < kEndsBeforeGivingUp) {
      logger.error("ui: the page's web process {}; loading the page again", what);
      load_page();
      return;
    }
    logger.error("ui: the page's web process {}, {} times within a minute; the page is not loaded again",
                 what, process_ends.size());
    const std::string text = fmt::format(
        "Its web process {} {} times within a minute, so the page is not loaded again. Your servers stay "
        "connected.",
        what, process_ends.size());
    gtk_label_set_text(GTK_LABEL(failure_text), text.c_str());
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "failure");
  }

  void reload_after_failure() {
    logger.info("ui: loading the page again on request");
    // Gives the page a fresh allowance. With the old ends kept, a single further one within the
    // minute would bring the failure view straight back.
    process_ends.clear();
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "page");
    load_page();
  }

  void toggle_maximised() {
    GtkWindow* w = GTK_WINDOW(window);
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  }

  // The title row's presses are paired into double-clicks here: GDK takes a
  // third press within twice the double-click time for a triple click, and
  // would not report a second double-click that comes soon after the first.
  void on_title_press(GtkWidget* row, const GdkEventButton& e) {
    // GDK sends a plain press for each press of the button and its double and triple events in
    // addition, so counting the plain ones misses nothing.
    if (e.type != GDK_BUTTON_PRESS) return;  // GDK's own double and triple presses
    const TitlePress press{e.x, e.y, e.x_root, e.y_root, e.time};
    // Read from the settings at each press, so that a change by the user counts at once: the time
    // is in milliseconds, the distance in pixels for each axis.
    gint time = 400, distance = 5;
    g_object_get(gtk_widget_get_settings(row), "gtk-double-click-time", &time, "gtk-double-click-distance",
                 &distance, nullptr);
    // The times are subtracted as unsigned 32-bit numbers, so the result holds when the event time
    // wraps: from 4294967290 to 10 is 16 ms.
    const bool second = first_title_click &&
                        press.time - first_title_click->time <= static_cast<guint32>(time) &&
                        std::abs(press.x_root - first_title_click->x_root) <= distance &&
                        std::abs(press.y_root - first_title_click->y_root) <= distance;
    // Both are forgotten before the outcome is acted on, so a press that completed a pair cannot
    // begin the next one. Four quick presses make two double-clicks, not three.
    title_press.reset();
    first_title_click.reset();
    if (second) {
      toggle_maximised();
      return;
    }
    // A press that completes nothing may turn into either: the first half of a double-click, or
    // the start of a drag in on_title_motion.
    first_title_click = press;
    title_press = press;
  }

  // The move starts once the held pointer has moved past the drag threshold,
  // as a title bar's does: begun at the press, the window manager's move
  // would take the double-click's second press.
  void on_title_motion(GtkWidget* row, const GdkEventMotion& e) {
    // Empty after a release and after a double-click's second press, so moving the pointer then
    // drags nothing.
    if (!title_press) return;
    const TitlePress at = *title_press;
    if (!gtk_drag_check_threshold(row, static_cast<gint>(at.x), static_cast<gint>(at.y),
                                  static_cast<gint>(e.x), static_cast<gint>(e.y)))
      return;
    // The window manager takes the pointer over from here and the release may not reach this row,
    // so the press is cleared now. The first click goes too, or a press soon after a drag would
    // count as its second half.
    title_press.reset();
    first_title_click.reset();
    // From where the press was, so that the window keeps its place under the pointer.
    gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, static_cast<gint>(at.x_root),
                               static_cast<gint>(at.y_root), e.time);
  }

  // The window has no decorations of its own: the page draws its title bar.
  // Without the page, this row takes its place, so that the window can still
  // be moved (drag the title), maximised (double-click it) and closed.
  GtkWidget* make_failure_title_bar() {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(bar, "failure-title-bar");
    // A label has no input window of its own and gets no button events; the event box around it
    // does.
    GtkWidget* grip = gtk_event_box_new();
    gtk_widget_set_name(grip, "failure-title");
    // Takes the width the buttons leave, which pushes them to the far end and makes the whole rest
    // of the row draggable.
    gtk_widget_set_hexpand(grip, TRUE);
    GtkWidget* title = gtk_label_new(options.title.c_str());
    gtk_widget_set_margin_start(title, 12);
    gtk_widget_set_margin_top(title, 6);
    gtk_widget_set_margin_bottom(title, 6);
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(grip), title);
    // Motion is asked for only while the first button is held, the one case on_title_motion has a
    // use for.
    gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(grip, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* e, gpointer self) -> gboolean {
                       // FALSE passes other buttons on to GTK; TRUE below ends the event's
                       // handling here.
                       if (e->button != GDK_BUTTON_PRIMARY) return FALSE;
                       static_cast<Impl*>(self)->on_title_press(widget, *e);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(grip, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventMotion* e, gpointer self) -> gboolean {
                       if (!(e->state & GDK_BUTTON1_MASK)) return FALSE;
                       static_cast<Impl*>(self)->on_title_motion(widget, *e);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(grip, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       if (e->button != GDK_BUTTON_PRIMARY) return FALSE;
                       // Ends the possible drag but keeps first_title_click, since the release
                       // between the two presses of a double-click comes through here.
                       static_cast<Impl*>(self)->title_press.reset();
                       return TRUE;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(bar), grip);
    struct Control {
      const char* label;
      const char* name;
      void (*act)(Impl&);
    };
    // Static, because each button keeps a pointer to its entry for as long as it lives. The
    // lambdas capture nothing, so they fit plain function pointers and get the Impl when clicked.
    static constexpr Control kControls[] = {
        {"\u2013", "Minimise", [](Impl& impl) { gtk_window_iconify(GTK_WINDOW(impl.window)); }},
        {"\u25a1", "Maximise", [](Impl& impl) { impl.toggle_maximised(); }},
        {"\u2715", "Close", [](Impl& impl) { impl.close(); }},
    };
    for (const Control& control : kControls) {
      GtkWidget* button = gtk_button_new_with_label(control.label);
      gtk_widget_set_name(button, control.name);
      gtk_widget_set_tooltip_text(button, control.name);
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      gtk_widget_set_can_focus(button, FALSE);
      // One clicked handler serves the buttons and finds its entry here. The cast only satisfies
      // the void pointer of the GObject call; the entry is read back as const.
      g_object_set_data(G_OBJECT(button), "kestrune-control", const_cast<Control*>(&control));
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         static_cast<const Control*>(g_object_get_data(G_OBJECT(b), "kestrune-control"))
                             ->act(*static_cast<Impl*>(self));
                       }),
                       this);
      gtk_container_add(GTK_CONTAINER(bar), button);
    }
    return bar;
  }

  // Also sets failure_text, which on_web_process_ended writes to, so this must have run before a
  // page is loaded. The local "view" hides the member of that name, which is the web view.
  GtkWidget* make_failure_view() {
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(view), make_failure_title_bar());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    // Takes the height below the title row, in which the alignment above then centres the text and
    // the button.
    gtk_widget_set_vexpand(box, TRUE);
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading),
                         "<span size='large' weight='bold'>This window's page stopped working</span>");
    failure_text = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(failure_text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(failure_text), 60);
    gtk_label_set_justify(GTK_LABEL(failure_text), GTK_JUSTIFY_CENTER);
    GtkWidget* button = gtk_button_new_with_label("Reload");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<Impl*>(self)->reload_after_failure();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(box), heading);
    gtk_container_add(GTK_CONTAINER(box), failure_text);
    gtk_container_add(GTK_CONTAINER(box), button);
    gtk_container_add(GTK_CONTAINER(view), box);
    return view;
  }

  // The theme's colour from the first frame: the window (GTK's own light
  // background otherwise shows until the web view draws) and the web view
  // (under the page until its styles arrive).
  void apply_background() {
    const std::string& colour = options.background;
    if (colour.empty()) return;
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour.c_str())) {
      logger.warn("ui: the window background \"{}\" is not a colour; the toolkit's shows", colour);
      return;
    }
    rgba.alpha = 1.0;  // the web view paints opaque colours only
    // Needs the web view and the window to exist already, so the constructor calls this after
    // making both.
    webkit_web_view_set_background_color(view, &rgba);
    char* text = gdk_rgba_to_string(&rgba);
    // The weighted sum is the colour's brightness from 0 to 1, and below one half the text is
    // light. Pure red gives 0.2126 and light text, pure green 0.7152 and dark text. The text
    // colour is for the failure view, which stands on this background.
    const bool dark = 0.2126 * rgba.red + 0.7152 * rgba.green + 0.0722 * rgba.blue < 0.5;
    const std::string css =
        fmt::format("window {{ background-color: {}; color: {}; }}", text, dark ? "#dbdee1" : "#1e1f22");
    g_free(text);
    // Added to this window's style context alone, so other windows keep their background. The
    // context holds its own reference, and a text that does not load leaves the provider unused
    // and freed.
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
};

// The order is bound by what needs what: the web context and the content manager can be given to
// the view only when it is made, the backend and the backdrop need the view, and the page is
// loaded last, when everything that answers it is in place.
Window::Window(WindowOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  static std::atomic<std::uint64_t> next_window_id{1};
  // Counted across the windows of the process, from 1 on; atomic, so two windows cannot draw the
  // same number.
  m.id = next_window_id++;
  m.options = std::move(options);
  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m.window), m.options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(m.window), m.options.decorated);
  // One limit above zero is enough to set the hints; the other is passed on as given.
  if (m.options.min_width > 0 || m.options.min_height > 0) {
    GdkGeometry g{};
    g.min_width = m.options.min_width;
    g.min_height = m.options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m.window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (!m.options.icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader &&
        gdk_pixbuf_loader_write(loader, m.options.icon_png.data(), m.options.icon_png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the picture and the window takes its own reference, so the loader can be
      // released below.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
        gtk_window_set_icon(GTK_WINDOW(m.window), icon);
    } else {
      logger.warn("ui: the window icon does not decode; the window has none");
    }
    if (loader) g_object_unref(loader);
  }

  // A context for this window alone: the page scheme's callback is tied to this Impl, and in a
  // shared context a second window's pages would have to go through the first one's.
  m.context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(
      m.context, kPageScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve_page(request); },
      &m, nullptr);
  for (auto& [name, handler] : m.options.schemes) {
    // The page comes from another origin than these schemes, so its requests to them are
    // cross-origin and the scheme has to admit CORS.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    // Moves the handler out of the options. From here on m.handlers holds the usable one and the
    // entry in options.schemes does not.
    m.handlers.push_back(std::make_unique<base::scheme::Handler>(std::move(handler)));
    webkit_web_context_register_uri_scheme(
        m.context, name.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          answer_later(request, *static_cast<base::scheme::Handler*>(data));
        },
        m.handlers.back().get(), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& script : m.options.head_scripts) {
    // Injected at the start of the document, so these scripts have run before the page's own, and
    // in the top frame only.
    WebKitUserScript* s =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
    webkit_user_script_unref(s);
  }
  // A channel of its own that carries a bare number, so key counts do not pass through the
  // interpreter's JSON messages.
  webkit_user_content_manager_register_script_message_handler(content, "kestruneKeys");
  g_signal_connect(content, "script-message-received::kestruneKeys",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     auto& impl = *static_cast<Impl*>(self);
                     // How many key events the page saw since it last told.
                     const gint32 n = jsc_value_to_int32(webkit_javascript_result_get_js_value(result));
                     // The object is made later in this constructor and dropped early in ~Window,
                     // hence the check. A count of zero or less is ignored.
                     if (impl.key_click_order && n > 0) impl.key_click_order->page_saw_keys(n);
                   }),
                   &m);
  webkit_user_content_manager_register_script_message_handler(content, "kestrune");
  g_signal_connect(content, "script-message-received::kestrune",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     auto& impl = *static_cast<Impl*>(self);
                     // The string is allocated for the caller and freed right after use; null is
                     // handed on as an empty message.
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     // on_ready waits until the backend has returned, so the mount does not run
                     // inside its handling of the message.
                     const bool ready = impl.backend->on_page_message(text ? text : "");
                     g_free(text);
                     if (ready) impl.on_ready();
                   }),
                   &m);

  // Drawn on the CPU the page cannot keep a blur apart from what repaints over
  // it: the window hands it a still picture of what lies behind a modal.
  if (web_rendering().mode == WebRendering::cpu) {
    webkit_user_content_manager_register_script_message_handler(content, "kestruneBackdrop");
    g_signal_connect(
        content, "script-message-received::kestruneBackdrop",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
          auto& impl = *static_cast<Impl*>(self);
          if (impl.backdrop) impl.backdrop->on_message(webkit_javascript_result_get_js_value(result));
        }),
        &m);
  }

  WebKitSettings* settings = webkit_settings_new();
  if (web_rendering().mode == WebRendering::cpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The new view has a floating reference, which the stack takes over further down. From then on
  // m.view is valid for as long as the window's widgets are.
  m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context,
                                        "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references to the settings and the content manager.
  g_object_unref(settings);
  g_object_unref(content);
  scroll_overflow_on_page_thread(m.view);
  webkit_web_view_set_zoom_level(m.view, m.options.zoom);
  m.backend = std::make_unique<WebViewBackend>(reinterpret_cast<_WebKitWebView*>(m.view));
  if (web_rendering().mode == WebRendering::cpu)
    m.backdrop = std::make_unique<BackdropPictures>(m.window, m.view);

  // The page is the program: navigation elsewhere would replace the whole interface.
  g_signal_connect(m.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     // Other decisions, such as those on responses, go to WebKit's default
                     // handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // Only a navigation in place to the page's own origin goes on. A request for
                     // a new window is refused whatever its address, and so is a navigation
                     // without one.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                         std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0)
                       return FALSE;
                     logger.warn("ui: blocked a navigation away from the interface to {}", uri ? uri : "");
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);

  g_signal_connect(m.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<Impl*>(self)->on_web_process_ended(reason);
                   }),
                   &m);
  m.apply_background();

  // Holds the page and the failure view side by side, so that giving up and reloading merely
  // switch which one shows; the web view stays the same widget throughout.
  m.stack = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(m.stack), GTK_WIDGET(m.view), "page");
  GtkWidget* failure = m.make_failure_view();
  gtk_stack_add_named(GTK_STACK(m.stack), failure, "failure");
  // A stack switches only to a child that is itself visible, so both are shown before one is
  // chosen, and on_web_process_ended can later switch by name alone. The window stays hidden until
  // show().
  gtk_widget_show(GTK_WIDGET(m.view));
  gtk_widget_show_all(failure);
  gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "page");
  gtk_container_add(GTK_CONTAINER(m.window), m.stack);
  gtk_widget_show(m.stack);

  // The callback captures the view and not the Impl, as the view is all it needs to run the
  // script.
  m.key_click_order = std::make_unique<KeyClickOrder>(m.window, GTK_WIDGET(m.view), [view = m.view](bool on) {
    const std::string script = ui::page_api::page_tell_keys(on) + ";";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
  g_signal_connect(m.view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* e, gpointer self) -> gboolean {
                     // Releases, crossings and focus changes do not count as input. Events on the
                     // failure view do not come here, as the signal is the web view's.
                     switch (e->type) {
                       case GDK_MOTION_NOTIFY:
                       case GDK_BUTTON_PRESS:
                       case GDK_KEY_PRESS:
                       case GDK_SCROLL:
                       case GDK_TOUCH_BEGIN:
                         static_cast<Impl*>(self)->on_input();
                         break;
                       default:
                         break;
                     }
                     // The handler only watches; TRUE would keep the event from the page.
                     return FALSE;
                   }),
                   &m);
  g_signal_connect(m.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->close();
                     return TRUE;  // the window itself stays
                   }),
                   &m);
  g_signal_connect(m.window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& impl = *static_cast<Impl*>(self);
                     // Set before on_input, which may tell the page itself when it ends an idle
                     // spell and must then see the focus. The call after it covers the case
                     // without one, and page_active keeps the two from sending the same thing
                     // twice.
                     impl.focused = true;
                     impl.on_input();  // coming back to the window is looking at it
                     impl.tell_page_activity();
                     if (impl.focus_changed) impl.focus_changed(true);
                     return FALSE;
                   }),
                   &m);
  g_signal_connect(m.window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto& impl = *static_cast<Impl*>(self);
                     impl.focused = false;
                     impl.tell_page_activity();
                     if (impl.focus_changed) impl.focus_changed(false);
                     return FALSE;
                   }),
                   &m);
  auto visibility = +[](GtkWidget* w, gpointer self) {
    auto& impl = *static_cast<Impl*>(self);
    // A minimised window can stay mapped, so being mapped is not enough. The window-state handler
    // computes the same, and whichever comes second finds nothing changed and returns.
    const bool now = gtk_widget_get_mapped(w) && !(impl.state & GDK_WINDOW_STATE_ICONIFIED);
    if (now == impl.visible) return;
    impl.visible = now;
    impl.tell_page_activity();
    if (impl.visibility_changed) impl.visibility_changed(now);
  };
  // Connected after the default handler, so that the mapped flag already has its new value when it
  // is read.
  g_signal_connect_after(m.window, "map", G_CALLBACK(visibility), &m);
  g_signal_connect_after(m.window, "unmap", G_CALLBACK(visibility), &m);
  g_signal_connect(m.window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* e, gpointer self) -> gboolean {
                     auto& impl = *static_cast<Impl*>(self);
                     // Stored first: the visibility below and is_fullscreen() are read from it.
                     impl.state = e->new_window_state;
                     const bool now = gtk_widget_get_mapped(w) && !(impl.state & GDK_WINDOW_STATE_ICONIFIED);
                     if (now != impl.visible) {
                       impl.visible = now;
                       impl.tell_page_activity();
                       if (impl.visibility_changed) impl.visibility_changed(now);
                     }
                     return FALSE;
                   }),
                   &m);
  g_signal_connect(m.window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->update_size();
                     // GTK's own configure handler has to run as well, so the event is not
                     // claimed.
                     return FALSE;
                   }),
                   &m);
  // Moving to a monitor of another scale changes the physical size alone.
  g_signal_connect(
      m.window, "notify::scale-factor",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<Impl*>(self)->update_size(); }), &m);

  // The page loads from here on: its web process takes a good part of the
  // start-up to launch, and the program builds the rest of itself meanwhile.
  m.load_page();
}

// Takes things down against the order of their use: first what calls into the view or the window,
// then the renderer, then the widgets, then the backend, and the web context last.
Window::~Window() {
  Impl& m = *impl_;
  if (m.toolkit_colours) {
    // The provider applies to the whole screen, so left in place it would go on colouring the
    // popups of other windows.
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(m.toolkit_colours));
    g_object_unref(m.toolkit_colours);
  }
  if (m.idle_timer) g_source_remove(m.idle_timer);
  m.backdrop.reset();
  m.key_click_order.reset();
  // The renderer holds a reference to the backend and has to go first. The backend lives on until
  // the widgets are destroyed, so it is told to forget the renderer.
  m.renderer.reset();
  if (m.backend) m.backend->set_renderer(nullptr);
  // Destroying a window that is shown unmaps it, so the visibility handler and its listener can
  // still run here, with the renderer already gone.
  if (m.window) gtk_widget_destroy(m.window);
  m.backend.reset();
  if (m.context) g_object_unref(m.context);
}

// May be called before or after the page is ready; the root is kept, and show_root mounts it as
// soon as both are there.
void Window::start(ui::Element root) {
  impl_->root = std::move(root);
  impl_->show_root();
}

// Only stores the listener. Set after the tree was first shown, it is not called for that page but
// for the next one.
void Window::on_ready(std::function<void()> fn) { impl_->ready = std::move(fn); }
void Window::show() { gtk_widget_show(impl_->window); }
void Window::hide() { gtk_widget_hide(impl_->window); }
void Window::present() { gtk_window_present(GTK_WINDOW(impl_->window)); }
void Window::minimise() { gtk_window_iconify(GTK_WINDOW(impl_->window)); }

void Window::toggle_maximised() {
  if (is_maximised())
    gtk_window_unmaximize(GTK_WINDOW(impl_->window));
  else
    gtk_window_maximize(GTK_WINDOW(impl_->window));
}

void Window::set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(impl_->window));
  else
    gtk_window_unfullscreen(GTK_WINDOW(impl_->window));
}

void Window::set_urgent(bool on) { gtk_window_set_urgency_hint(GTK_WINDOW(impl_->window), on); }
bool Window::is_maximised() const { return gtk_window_is_maximized(GTK_WINDOW(impl_->window)); }
// Taken from the last window-state event, so it changes when the window manager has acted and not
// when set_fullscreen asks.
bool Window::is_fullscreen() const { return (impl_->state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool Window::is_visible() const { return impl_->visible; }
bool Window::has_focus() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(impl_->window)); }

namespace {
// Gives the position on the screen. Returns false and leaves x and y alone when there is no
// display, seat or pointer, and the callers then start nothing.
bool pointer_position(GtkWidget* window, int& x, int& y) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}
}  // namespace

// There is no GDK event to take the details from, so the position is asked for, and the first
// button and the current time are assumed.
void Window::begin_move() {
  int x = 0, y = 0;
  if (pointer_position(impl_->window, x, y))
    gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), 1, x, y, GDK_CURRENT_TIME);
}

void Window::begin_resize(ResizeEdge edge) {
  // Indexed by the value of ResizeEdge, so the order must match that enum: 0 is the top left
  // corner, 7 the bottom right. A change to one needs the same change to the other.
  static constexpr GdkWindowEdge kEdges[] = {GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH,
                                             GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_WEST,
                                             GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_SOUTH_WEST,
                                             GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_SOUTH_EAST};
  int x = 0, y = 0;
  if (pointer_position(impl_->window, x, y))
    gtk_window_begin_resize_drag(GTK_WINDOW(impl_->window), kEdges[static_cast<int>(edge)], 1, x, y,
                                 GDK_CURRENT_TIME);
}

void Window::on_close_request(std::function<void()> fn) { impl_->close_request = std::move(fn); }
void Window::request_close() { impl_->close(); }
void Window::on_focus_changed(std::function<void(bool)> fn) { impl_->focus_changed = std::move(fn); }
void Window::on_visibility_changed(std::function<void(bool)> fn) {
  impl_->visibility_changed = std::move(fn);
}
void Window::on_resized(std::function<void(int, int)> fn) { impl_->resized = std::move(fn); }

std::uint64_t Window::add_event_handler(ui::WindowEventHandler handler) {
  // The number is what remove_event_handler takes. A handler added while an event is being sent
  // gets the next event first.
  const std::uint64_t registration = impl_->next_registration++;
  impl_->event_handlers.emplace_back(registration, std::move(handler));
  return registration;
}

void Window::remove_event_handler(std::uint64_t registration) {
  // An unknown number removes nothing. A handler may call this on itself while it runs, since
  // dispatch works on a copy of it.
  std::erase_if(impl_->event_handlers,
                [registration](const auto& entry) { return entry.first == registration; });
}

std::uint64_t Window::id() const { return impl_->id; }

// Asks GTK afresh instead of using the Impl's width, height and scale, which change only when
// update_size runs.
ui::WindowMetrics Window::metrics() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
  return physical_metrics(w, h, std::max(gtk_widget_get_scale_factor(impl_->window), 1));
}
void Window::set_zoom(double level) { webkit_web_view_set_zoom_level(impl_->view, level); }
double Window::zoom() const { return webkit_web_view_get_zoom_level(impl_->view); }

void Window::set_toolkit_colours(const ToolkitColours& colours) {
  Impl& m = *impl_;
  // Made before anything is touched, so a base that does not parse leaves the colours set earlier
  // in force.
  const std::string css = toolkit_css(colours);
  if (css.empty()) {
    logger.warn("ui: the theme's base colour \"{}\" is not a colour; the toolkit's popups keep its own",
                colours.base);
    return;
  }
  // Made and put on the screen once; later calls load new rules into the same provider, which
  // replaces the old ones instead of piling up providers.
  if (!m.toolkit_colours) {
    m.toolkit_colours = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(m.toolkit_colours),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(m.toolkit_colours, css.c_str(), -1, &error)) {
    logger.warn("ui: the toolkit's popups keep their own colours: {}", error ? error->message : "no reason");
    if (error) g_error_free(error);
  }
}

std::uint64_t Window::native_id() const {
  // Null until the window is realised, so the id is 0 before that, and also where GDK does not run
  // on X11.
  GdkWindow* w = gtk_widget_get_window(impl_->window);
#ifdef GDK_WINDOWING_X11
  if (w && GDK_IS_X11_WINDOW(w)) return gdk_x11_window_get_xid(w);
#endif
  return 0;
}

_GtkWindow* Window::gtk_window() const { return GTK_WINDOW(impl_->window); }
_GtkWidget* Window::web_view() const { return GTK_WIDGET(impl_->view); }
// Null until show_root has mounted the tree for the first time; after that the same renderer stays
// through page reloads.
ui::Renderer* Window::renderer() const { return impl_->renderer.get(); }

// Blocks until quit_main_loop() is called. The signals, timers and queued answers above are
// delivered from inside it.
void run_main_loop() { gtk_main(); }
void quit_main_loop() { gtk_main_quit(); }

}  // namespace kestrune::webview
