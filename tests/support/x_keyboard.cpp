#include "support/x_keyboard.hpp"

#include "support/xtest_display.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace kestrune::testing::x11 {

namespace {

bool key_event(Display* d, KeyCode code, bool down) {
  return XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime) != 0;
}

// The key sym of one code point: Latin-1 ones are their own, the others
// X's Unicode range.
KeySym code_point_keysym(char32_t c) {
  if (c == '\n') return XK_Return;
  if (c == '\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000 | c;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7f >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(c);
    i += n;
  }
  return out;
}

// The key codes the keymap leaves empty, to lend to key syms it lacks.
std::vector<KeyCode> spare_codes(Display* d) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  std::vector<KeyCode> out;
  for (int code = high; code >= low; --code) {
    bool empty = true;
    for (int k = 0; k < per; ++k) empty = empty && map[(code - low) * per + k] == NoSymbol;
    if (empty) out.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
  return out;
}

// A key code for a sym the keymap lacks. The lent codes keep their syms and
// are taken in turn: the client may read the keymap only when it handles the
// press, so a code is not given a new sym right after its use.
KeyCode lend_code(Display* d, KeySym sym) {
  static const std::vector<KeyCode> spare = spare_codes(d);
  static std::size_t next = 0;
  if (spare.empty()) return 0;
  const KeyCode code = spare[next++ % spare.size()];
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(d, code, 2, both, 1);
  XSync(d, False);
  return code;
}

// Presses and releases `sym`, holding Shift where the keymap puts the sym on
// the shifted level, plus the asked modifiers.
bool stroke(Display* d, KeySym sym, KeyModifiers m) {
  KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) {
    code = lend_code(d, sym);
    if (code == 0) return false;
  } else if (XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym) {
    m.shift = true;
  }
  std::vector<KeyCode> held;
  if (m.shift) held.push_back(XKeysymToKeycode(d, XK_Shift_L));
  if (m.ctrl) held.push_back(XKeysymToKeycode(d, XK_Control_L));
  if (m.alt) held.push_back(XKeysymToKeycode(d, XK_Alt_L));
  bool ok = true;
  for (KeyCode h : held) ok = key_event(d, h, true) && ok;
  ok = key_event(d, code, true) && key_event(d, code, false) && ok;
  for (auto it = held.rbegin(); it != held.rend(); ++it) ok = key_event(d, *it, false) && ok;
  XSync(d, False);
  return ok;
}

}  // namespace

bool focus_window(unsigned long window) {
  Display* d = xtest_display();
  if (!d) return false;
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XSync(d, False);
  return true;
}

bool press_key(std::string_view name, KeyModifiers modifiers) {
  Display* d = xtest_display();
  if (!d) return false;
  const KeySym sym = XStringToKeysym(std::string(name).c_str());
  return sym != NoSymbol && stroke(d, sym, modifiers);
}

bool type_text(std::string_view text) {
  Display* d = xtest_display();
  if (!d) return false;
  bool ok = true;
  for (char32_t c : code_points(text)) ok = stroke(d, code_point_keysym(c), {}) && ok;
  return ok;
}

}  // namespace kestrune::testing::x11
