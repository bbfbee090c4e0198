/*
 * Holds window events in a queue and feeds them to ImGui's input state in their original order, as
 * many per frame as ImGui can tell apart. `push` records the newest pointer position at once, so
 * `pointer()` may be ahead of io.MousePos while events wait. `discard` has no ImGuiIO to change,
 * so it leaves two flags that the next `apply` acts on before it reads the queue. `map_keys` is
 * separate setup that makes the key indices written here meaningful to ImGui.
 */
#include "video/overlay_input.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <type_traits>

namespace kestrune::video::overlay {

namespace {

namespace in = native_window::input;

// These two match the sizes of io.MouseDown and io.KeysDown in ImGui 1.86; larger values would
// allow writes past those arrays.
constexpr int kButtonCount = 5;
constexpr int kKeyCount = 512;

// The order left, right, middle is ImGui's own. All further buttons share index 3, so they count
// as one button.
int button_index(in::Button button) {
  switch (button) {
    case in::Button::Left:
      return 0;
    case in::Button::Right:
      return 1;
    case in::Button::Middle:
      return 2;
    case in::Button::Other:
      return 3;
  }
  return 3;
}

// GLFW reports an unknown key as -1, which must not become an array index.
bool key_in_range(int key) { return key >= 0 && key < kKeyCount; }

// -FLT_MAX is ImGui's mark for having no mouse; IsMousePosValid then returns false. Otherwise
// pixels become points: 300 at scale 1.5 gives 200. The scale must not be 0; `Overlay::run`
// replaces one that is not positive with 1.
void set_pointer(ImGuiIO& io, const std::optional<PixelPoint>& pointer, float scale) {
  if (!pointer) {
    io.MousePos = {-FLT_MAX, -FLT_MAX};
    return;
  }
  io.MousePos = {static_cast<float>(pointer->x / scale), static_cast<float>(pointer->y / scale)};
}

// Worked out from the key states and not from events, so Ctrl stays on while either of its two
// keys is still held. Has to run after all changes to KeysDown.
void update_modifiers(ImGuiIO& io) {
  const auto down = [&](int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; };
  io.KeyCtrl = down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  io.KeyShift = down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  io.KeyAlt = down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  io.KeySuper = down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
}

}  // namespace

InputAdapter::InputAdapter() = default;

void InputAdapter::push(const native_window::WindowInput& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerMoved>) {
          // Recorded here as well as queued, so the position survives `discard`.
          pointer_ = PixelPoint{e.x, e.y};
          queue_.push_back(event);
        } else if constexpr (std::is_same_v<E, in::PointerLeft>) {
          pointer_.reset();
          queue_.push_back(event);
        } else if constexpr (std::is_same_v<E, in::MouseButton> || std::is_same_v<E, in::Wheel> ||
                             std::is_same_v<E, in::Key> || std::is_same_v<E, in::Text> ||
                             std::is_same_v<E, in::Focus>) {
          queue_.push_back(event);
        }
        // Entering carries no position (a movement follows); size, scale,
        // close and redraw are the window's business.
      },
      event);
}

// The dropped queue may hold the release of a button or key that ImGui still sees as down, so
// everything is released. It may also hold movements, so the position is set again. Calling this
// repeatedly, as a hidden bar does every frame, changes nothing more.
void InputAdapter::discard() {
  queue_.clear();
  release_all_ = true;
  restore_pointer_ = true;
}

void InputAdapter::apply(ImGuiIO& io, float scale) {
  frame_wheel_.clear();
  // Done before the queue is read, so that a press queued after the `discard` is not wiped out.
  if (release_all_) {
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    release_all_ = false;
  }
  if (restore_pointer_) {
    set_pointer(io, pointer_, scale);
    restore_pointer_ = false;
  }

  bool button_changed[kButtonCount] = {};
  bool any_button_changed = false;
  std::vector<int> keys_changed;
  std::size_t taken = 0;
  // The visitor returns false for an event that must wait. The loop stops there and all later
  // events wait too, which keeps their order. A queued press and release of one button take two
  // frames: the first sees it down, the second up.
  for (; taken < queue_.size(); ++taken) {
    const bool fits = std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, in::PointerMoved>) {
            // A press must be seen where it happened, not where the pointer went next.
            if (any_button_changed) return false;
            set_pointer(io, PixelPoint{e.x, e.y}, scale);
          } else if constexpr (std::is_same_v<E, in::PointerLeft>) {
            if (any_button_changed) return false;
            set_pointer(io, std::nullopt, scale);
          } else if constexpr (std::is_same_v<E, in::MouseButton>) {
            const int index = button_index(e.button);
            if (button_changed[index]) return false;
            button_changed[index] = true;
            any_button_changed = true;
            io.MouseDown[index] = e.pressed;
          } else if constexpr (std::is_same_v<E, in::Wheel>) {
            if (e.unit != in::WheelUnit::Point) {
              io.MouseWheel += e.dy;
              io.MouseWheelH += e.dx;
            }
            frame_wheel_.push_back({e.unit, e.dy});
          } else if constexpr (std::is_same_v<E, in::Key>) {
            // Returning true uses the event up without effect; returning false would leave it at
            // the front and block the queue for good.
            if (!key_in_range(e.key)) return true;
            // Only a second change of the same key waits; different keys can change in one frame.
            if (std::find(keys_changed.begin(), keys_changed.end(), e.key) != keys_changed.end())
              return false;
            keys_changed.push_back(e.key);
            io.KeysDown[e.key] = e.pressed;
          } else if constexpr (std::is_same_v<E, in::Text>) {
            io.AddInputCharacter(static_cast<unsigned>(e.codepoint));
          } else if constexpr (std::is_same_v<E, in::Focus>) {
            io.AddFocusEvent(e.focused);
          }
          return true;
        },
        queue_[taken]);
    if (!fits) break;
  }
  // Removes just the events applied above; the one that did not fit becomes the first of the next
  // frame.
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
  update_modifiers(io);
}

// ImGui 1.86 looks up its navigation and editing keys through this table, as indices into
// io.KeysDown. It has to be filled before the first frame, since keyboard navigation is switched
// on and needs the Space entry.
void map_keys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

}  // namespace kestrune::video::overlay
