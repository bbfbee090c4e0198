/*
 * Starts a private Xvfb screen with its own bus and openbox, then works it as a person would:
 * XTest events go in, and pixels come back through one shared-memory image. The constructor does
 * all the setup and sets DISPLAY for the whole process, so programs under test have to be started
 * after it. Input calls sync with the X server before they return, which says nothing about
 * whether the program has reacted yet. Tests therefore pair input with the waiting calls, which
 * capture an area repeatedly and compare the pictures.
 */
#include "support/journey/desktop.hpp"

// Before Xlib, whose macros (Bool, None, Status) would break its templates.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace kestrune::testing::journey {

using namespace std::chrono_literals;

// Uses the X geometry notation, so a 640 by 480 area at 10, 20 reads "640x480+10+20".
std::string describe(const Rect& r) {
  std::ostringstream out;
  out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return out.str();
}

std::size_t Picture::changed_pixels(const Picture& other) const {
  // Pictures of different sizes count as wholly changed: 100 pixels against 120 gives 120, never
  // 0.
  if (pixels.size() != other.pixels.size()) return std::max(pixels.size(), other.pixels.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) n += pixels[i] != other.pixels[i];
  return n;
}

// Counts distinct pixel values, so an evenly filled area gives 1 and an empty picture 0.
std::size_t Picture::colours() const { return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(); }

// `r` is in the same coordinates as `area`, not relative to this picture. Cutting {250, 120, 100,
// 100} from a picture at {100, 50, 200, 100} keeps the overlap, {250, 120, 50, 30}. Without an
// overlap the result has no pixels.
Picture Picture::part(const Rect& r) const {
  Picture out;
  const int x0 = std::max(r.x, area.x), y0 = std::max(r.y, area.y);
  const int x1 = std::min(r.x + r.width, area.x + area.width),
            y1 = std::min(r.y + r.height, area.y + area.height);
  out.area = {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  out.pixels.reserve(static_cast<std::size_t>(out.area.width) * out.area.height);
  for (int y = y0; y < y1; ++y) {
    // Pixels lie row by row without padding. In the example above the first row starts at (120 -
    // 50) * 200 + (250 - 100) = 14150.
    const auto row = pixels.begin() + static_cast<std::ptrdiff_t>(y - area.y) * area.width + (x0 - area.x);
    out.pixels.insert(out.pixels.end(), row, row + out.area.width);
  }
  return out;
}

// One shared-memory image as large as the screen, reused by every capture.
struct Desktop::Shm {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  Display* display = nullptr;
  // Needs the display connection still open, since the server is told to detach first. The image
  // struct goes next and this process's own mapping last.
  ~Shm() {
    if (!image) return;
    XShmDetach(display, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
  }
};

namespace {

// The display number Xvfb printed through -displayfd.
std::optional<std::string> display_number(const ChildProcess& server) {
  // Rereads the whole output on each call and skips lines that are not purely digits, so other
  // messages do no harm. A line "99" becomes ":99".
  std::istringstream lines(server.output());
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) return ":" + line;
  return std::nullopt;
}

// Polls every 20 ms for up to 20 s; no value means no display number was seen in that time.
std::optional<std::string> wait_for_display(ChildProcess& server) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (auto name = display_number(server)) return name;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The key a character is typed with.
unsigned long keysym_of(char32_t c) {
  if (c == '\n') return XK_Return;
  if (c == '\t') return XK_Tab;
  if (c >= 0x20 && c < 0x7f) return c;  // Latin-1 keysyms are their code points
  // X gives other Unicode characters the keysym 0x01000000 plus the code point, so U+00E9 becomes
  // 0x010000E9.
  return 0x01000000UL | c;
}

// Expects valid UTF-8; a sequence cut off at the end of the text is not read past its last byte.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1f,
    // leaving 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
    char32_t c = n == 1 ? b : b & (0x3f >> (n - 1));
    for (int k = 1; k < n && i + k < text.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.push_back(c);
    i += n;
  }
  return out;
}

const std::unordered_map<std::string_view, unsigned long> kModifiers = {
    {"shift", XK_Shift_L}, {"ctrl", XK_Control_L}, {"alt", XK_Alt_L}, {"super", XK_Super_L}};

}  // namespace

Desktop::Desktop(std::optional<std::string> display) {
  const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
  // With a display named, the server still writes its number once it listens.
  std::vector<std::string> command{"/usr/bin/Xvfb"};
  if (display) command.push_back(*display);
  command.insert(command.end(), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  server_.emplace(std::move(command));
  const auto name = wait_for_display(*server_);
  if (!name) {
    ADD_FAILURE() << "Xvfb did not start:\n" << server_->output();
    return;
  }
  name_ = *name;
  ::setenv("DISPLAY", name_.c_str(), 1);
  // Nothing of the test runner's own display may leak into the programs.
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  Display* d = nullptr;
  // Up to 100 tries 20 ms apart, so about two seconds for the server to accept a connection.
  for (int i = 0; i < 100 && !d; ++i) {
    d = XOpenDisplay(name_.c_str());
    if (!d) std::this_thread::sleep_for(20ms);
  }
  if (!d) {
    ADD_FAILURE() << "cannot open the display " << name_;
    return;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  // XTest carries all the input and XShm all the captures, so neither can be missing.
  if (!XTestQueryExtension(d, &event, &error, &major, &minor) || !XShmQueryExtension(d)) {
    ADD_FAILURE() << "the X server lacks XTest or XShm";
    XCloseDisplay(d);
    return;
  }
  bus_.emplace();
  window_manager_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                          std::vector<std::string>{"DISPLAY=" + name_});
  // The window manager owns the screen once it selects the root's redirects.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    // Only one client at a time can select this mask on the root window, so its presence shows
    // that a window manager has taken over.
    XWindowAttributes a;
    XGetWindowAttributes(d, DefaultRootWindow(d), &a);
    if (a.all_event_masks & SubstructureRedirectMask) break;
    std::this_thread::sleep_for(20ms);
  }

  shm_ = std::make_unique<Shm>();
  shm_->display = d;
  Screen* s = DefaultScreenOfDisplay(d);
  // The image keeps a pointer to `info`, so the two must stay together at a fixed address; the
  // heap-allocated Shm provides that.
  shm_->image =
      XShmCreateImage(d, DefaultVisualOfScreen(s), static_cast<unsigned>(DefaultDepthOfScreen(s)), ZPixmap,
                      nullptr, &shm_->info, static_cast<unsigned>(kWidth), static_cast<unsigned>(kHeight));
  shm_->info.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(shm_->image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  shm_->info.shmaddr = shm_->image->data = static_cast<char*>(shmat(shm_->info.shmid, nullptr, 0));
  shm_->info.readOnly = False;
  XShmAttach(d, &shm_->info);
  // The server must have attached before the segment is marked for removal on the next line. Once
  // marked, the segment disappears with its last user, even if the test process crashes.
  XSync(d, False);
  shmctl(shm_->info.shmid, IPC_RMID, nullptr);  // freed once both sides detach

  // A keycode with no symbols, for characters the keyboard lacks.
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  // Searches down from the highest keycode and takes the first whose entries are all NoSymbol. The
  // map holds per_code entries per key: with min_code 8 and per_code 7, keycode 10 owns entries 14
  // to 20.
  for (int code = max_code; code >= min_code && !spare_keycode_; --code) {
    bool blank = true;
    for (int k = 0; k < per_code; ++k) blank &= map[(code - min_code) * per_code + k] == NoSymbol;
    if (blank) spare_keycode_ = static_cast<unsigned>(code);
  }
  XFree(map);
  // Set last, so a start that failed earlier leaves it null. Methods such as key, move and capture
  // test it and then do nothing.
  display_ = d;
}

// The order matters: the shared image still needs the connection, and the X server goes last
// because the others are its clients.
Desktop::~Desktop() {
  shm_.reset();
  if (display_) XCloseDisplay(display_);
  window_manager_.reset();
  bus_.reset();
  server_.reset();
}

const std::string& Desktop::bus_address() const {
  // Gives the returned reference something lasting to point to when the bus was never started.
  static const std::string none;
  return bus_ ? bus_->address() : none;
}

// Waits until the server has processed every request sent so far, not until programs have handled
// the resulting events.
void Desktop::sync() { XSync(display_, False); }

void Desktop::key_event(unsigned keycode, bool down) {
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  sync();
  std::this_thread::sleep_for(2ms);  // events a person makes are never in the same instant
}

// Types one symbol whatever the key layout: directly, with Shift, or through the spare keycode
// when no key carries it.
void Desktop::tap_keysym(unsigned long keysym) {
  if (!display_) return;
  KeyCode code = XKeysymToKeycode(display_, keysym);
  bool shift = false;
  bool remapped = false;
  if (code) {
    // Shift is used only when the plain level differs and the shifted level matches. On a US
    // layout "a" needs none, while "A" is the second level of the same key.
    shift = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym &&
            XkbKeycodeToKeysym(display_, code, 0, 1) == keysym;
  } else if (spare_keycode_) {
    // Both levels get the symbol, so it comes out the same with or without Shift.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(spare_keycode_), 2, both, 1);
    sync();
    std::this_thread::sleep_for(30ms);  // the program takes the new mapping first
    code = static_cast<KeyCode>(spare_keycode_);
    remapped = true;
  }
  if (!code) {
    ADD_FAILURE() << "no key types keysym " << keysym;
    return;
  }
  const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift) key_event(shift_code, true);
  key_event(code, true);
  key_event(code, false);
  if (shift) key_event(shift_code, false);
  // The pause lets the program look up the key before its symbol vanishes. Blanking the keycode
  // again frees it for the next unusual character.
  if (remapped) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    std::this_thread::sleep_for(30ms);
    XChangeKeyboardMapping(display_, static_cast<int>(spare_keycode_), 2, none, 1);
    sync();
  }
}

// Presses the modifiers from left to right, taps the last part, then releases them in reverse.
// "ctrl+shift+t" holds Control, then Shift, taps t, and lets go of Shift before Control.
void Desktop::key(std::string_view combo) {
  if (!display_) return;
  std::vector<unsigned> held;
  std::size_t start = 0;
  for (;;) {
    // Starting one past `start` lets a plus sign be the final key: in "ctrl++" the first search
    // stops at index 4, the next finds nothing, and the part left is "+".
    const std::size_t plus = combo.find('+', start + 1);  // "+" alone is a key too
    const std::string part(combo.substr(start, plus == std::string_view::npos ? combo.npos : plus - start));
    if (plus == std::string_view::npos) {
      const KeySym sym = part.size() == 1 ? static_cast<KeySym>(part[0]) : XStringToKeysym(part.c_str());
      if (sym == NoSymbol) ADD_FAILURE() << "unknown key " << part;
      // Without modifiers the key goes through tap_keysym, which may add Shift or remap. With
      // modifiers held only the bare keycode is sent, so a shifted symbol needs "shift" in the
      // combination.
      if (held.empty()) {
        tap_keysym(sym);
      } else {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        key_event(code, true);
        key_event(code, false);
      }
      break;
    }
    const auto modifier = kModifiers.find(part);
    if (modifier == kModifiers.end()) {
      ADD_FAILURE() << "unknown modifier " << part;
      return;
    }
    held.push_back(XKeysymToKeycode(display_, modifier->second));
    key_event(held.back(), true);
    start = plus + 1;
  }
  for (auto it = held.rbegin(); it != held.rend(); ++it) key_event(*it, false);
}

void Desktop::type(std::string_view text) {
  for (char32_t c : decode_utf8(text)) {
    tap_keysym(keysym_of(c));
    std::this_thread::sleep_for(8ms);
  }
}

// Takes a single character or an X keysym name such as "Return". It returns 0 after reporting a
// failure, and callers then send nothing. The keycode says nothing of Shift, so "a" and "A" give
// the same key.
unsigned Desktop::keycode_of(std::string_view name) {
  const std::string key(name);
  const KeySym sym = key.size() == 1 ? static_cast<KeySym>(key[0]) : XStringToKeysym(key.c_str());
  const KeyCode code = XKeysymToKeycode(display_, sym);
  if (!code) ADD_FAILURE() << "no key " << key;
  return code;
}

// The key stays down until key_up is called with the same name.
void Desktop::key_down(std::string_view name) {
  if (!display_) return;
  if (const unsigned code = keycode_of(name)) key_event(code, true);
}

void Desktop::key_up(std::string_view name) {
  if (!display_) return;
  if (const unsigned code = keycode_of(name)) key_event(code, false);
}

// Sends press and release back to back with a single sync and none of key_event's pauses, for the
// shortest possible tap.
void Desktop::tap(std::string_view name) {
  if (!display_) return;
  const unsigned code = keycode_of(name);
  if (!code) return;
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  sync();
}

void Desktop::move(Point p) {
  if (!display_) return;
  // Screen -1 means the one the pointer is on; the coordinates are absolute.
  XTestFakeMotionEvent(display_, -1, p.x, p.y, CurrentTime);
  sync();
  std::this_thread::sleep_for(10ms);
}

void Desktop::press(Point p, int button) {
  move(p);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  sync();
}

void Desktop::release(int button) {
  if (!display_) return;
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  sync();
}

void Desktop::click(Point p, int button) {
  press(p, button);
  std::this_thread::sleep_for(20ms);
  release(button);
}

void Desktop::wheel(Point p, int notches) {
  move(p);
  // X reports the wheel as buttons: 4 scrolls up and 5 down. So -3 notches send three clicks of
  // button 4.
  const int button = notches < 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    sync();
    std::this_thread::sleep_for(15ms);
  }
}

// Finds the first viewable managed window whose _NET_WM_PID is `pid`. There is no value while the
// window is not yet mapped or its program has not set that property, so callers may need to ask
// again.
std::optional<Rect> Desktop::window_of(pid_t pid) {
  if (!display_) return std::nullopt;
  const Window root = DefaultRootWindow(display_);
  // The window manager's list of the windows it manages, and each one's process.
  auto property = [&](Window w, const char* name, unsigned long count) {
    std::vector<unsigned long> values;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Xlib returns 32-bit format properties as an array of longs, even where a long has 64 bits,
    // hence the element type. A missing property gives an empty list.
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, static_cast<long>(count),
                           False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && format == 32)
      values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return values;
  };
  for (const unsigned long client : property(root, "_NET_CLIENT_LIST", 1024)) {
    const auto owner = property(client, "_NET_WM_PID", 1);
    if (owner.empty() || static_cast<pid_t>(owner.front()) != pid) continue;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, client, &a) || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child = 0;
    // A window manager may place the client inside a frame, which makes the position in its
    // attributes relative to that frame. Translating its origin to the root gives the screen
    // position of the content without the frame.
    XTranslateCoordinates(display_, client, root, 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
  }
  return std::nullopt;
}

Picture Desktop::capture(const Rect& area) {
  Picture picture;
  // Keeps the request inside the screen, since the server refuses areas that reach beyond it. An
  // empty result returns before any X call.
  const Rect clipped{std::clamp(area.x, 0, kWidth), std::clamp(area.y, 0, kHeight),
                     std::clamp(area.width, 0, kWidth - std::clamp(area.x, 0, kWidth)),
                     std::clamp(area.height, 0, kHeight - std::clamp(area.y, 0, kHeight))};
  picture.area = clipped;
  if (!display_ || clipped.empty()) return picture;
  XImage* image = shm_->image;
  // A sub-image of the shared one: only the region crosses from the server.
  const int full_width = image->width, full_height = image->height;
  image->width = clipped.width;
  image->height = clipped.height;
  // Four bytes per pixel with no row padding, so the region lies packed at the start of the
  // segment and one memcpy takes it all.
  image->bytes_per_line = clipped.width * 4;
  XShmGetImage(display_, DefaultRootWindow(display_), image, clipped.x, clipped.y, AllPlanes);
  picture.pixels.resize(static_cast<std::size_t>(clipped.width) * clipped.height);
  std::memcpy(picture.pixels.data(), image->data, picture.pixels.size() * 4);
  // The next capture, and any later use of the image, relies on the full-screen measures being
  // back in place.
  image->width = full_width;
  image->height = full_height;
  image->bytes_per_line = full_width * 4;
  return picture;
}

bool Desktop::wait_for_share_changed(const Rect& area, const Picture& before, int percent,
                                     std::chrono::milliseconds limit) {
  // `before` may cover more than `area`; only the matching part is compared.
  const Picture old = before.part(area);
  for (const auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    const Picture now = capture(area);
    if (now.pixels.size() == old.pixels.size() && !now.pixels.empty()) {
      std::size_t changed = 0;
      for (std::size_t i = 0; i < now.pixels.size(); ++i) changed += now.pixels[i] != old.pixels[i];
      // The share must be exceeded, not just met: of 10000 pixels at 5 percent, 500 changed ones
      // are too few and 501 suffice. Multiplying instead of dividing avoids rounding.
      if (changed * 100 > now.pixels.size() * static_cast<std::size_t>(percent)) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Returns once the area has looked the same for `quiet`, or at `limit` with the latest picture,
// without telling which. Each difference restarts the quiet period; a change that comes and goes
// between two polls is missed.
Picture Desktop::settled(const Rect& area, std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                         std::chrono::milliseconds poll) {
  using Clock = std::chrono::steady_clock;
  Picture last = capture(area);
  auto since = Clock::now();
  for (const auto until = Clock::now() + limit; Clock::now() - since < quiet && Clock::now() < until;) {
    std::this_thread::sleep_for(poll);
    Picture now = capture(area);
    if (!(now == last)) {
      last = std::move(now);
      since = Clock::now();
    }
  }
  return last;
}

// The result counts from `since`, usually earlier than this call, to the end of the first capture
// that differs. It therefore includes the capture itself and up to one polling gap.
std::optional<std::chrono::steady_clock::duration> Desktop::wait_for_change(
    const Rect& area, const Picture& before, std::chrono::steady_clock::time_point since,
    std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto last = std::chrono::steady_clock::now();
  while (last < until) {
    const Picture now = capture(area);
    const auto at = std::chrono::steady_clock::now();
    // Sums the time from one capture's end to the next, sleep included, over all calls, so that
    // poll_interval can tell how coarse the measured times are.
    polling_ += at - last;
    ++polls_;
    last = at;
    if (!(now == before)) return at - since;
    std::this_thread::sleep_for(500us);
  }
  return std::nullopt;
}

std::chrono::microseconds Desktop::poll_interval() const {
  // Zero before the first poll, which also avoids dividing by zero. 30 ms over 20 polls gives 1500
  // microseconds.
  if (polls_ == 0) return {};
  return std::chrono::duration_cast<std::chrono::microseconds>(polling_ / polls_);
}

// Without an area the whole screen is saved. False means the area was empty, in which case no file
// is written, or that saving failed.
bool Desktop::save_png(const std::filesystem::path& file, std::optional<Rect> area) {
  const Picture picture = capture(area.value_or(Rect{0, 0, kWidth, kHeight}));
  if (picture.area.empty()) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.area.width, picture.area.height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < picture.area.height; ++y)
    for (int x = 0; x < picture.area.width; ++x) {
      const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * picture.area.width + x];
      // Rows are stepped by the stride because the pixbuf may pad them. A captured pixel
      // 0x00112233 is stored as the bytes 11, 22, 33 for red, green and blue.
      guchar* px = out + y * stride + x * 3;
      px[0] = static_cast<guchar>(p >> 16);
      px[1] = static_cast<guchar>(p >> 8);
      px[2] = static_cast<guchar>(p);
    }
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace kestrune::testing::journey
