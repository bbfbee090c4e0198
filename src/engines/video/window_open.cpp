// Turning an Open message into a live window: the native window (docked
// under its parent or free-standing), its surface on the source's GPU
// device, the surface configuration, the overlay and the record.
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>

#include "video/glfw_errors.hpp"
#include "video/saturating.hpp"
#include "video/window_app.hpp"
#include "video/window_log.hpp"
#include "video/x_errors.hpp"

#include "video/glfw.hpp"

namespace kestrune::video::native_window {

namespace {

// The record's key for a library window.
std::uint64_t key_of(GLFWwindow* window) { return x11::window_id(window); }

void queue(GLFWwindow* window, WindowInput event) {
  static_cast<App*>(glfwGetWindowUserPointer(window))->take_input(key_of(window), std::move(event));
}

input::Button button_of(int button) {
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT:
      return input::Button::Left;
    case GLFW_MOUSE_BUTTON_RIGHT:
      return input::Button::Right;
    case GLFW_MOUSE_BUTTON_MIDDLE:
      return input::Button::Middle;
    default:
      return input::Button::Other;
  }
}

// The library reports events through callbacks inside its event processing;
// they only queue them for the manager (which may destroy windows).
void set_callbacks(GLFWwindow* window, App* app) {
  glfwSetWindowUserPointer(window, app);
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    queue(w, input::PointerMoved{x, y});
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    if (entered)
      queue(w, input::PointerEntered{});
    else
      queue(w, input::PointerLeft{});
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
    queue(w, input::MouseButton{button_of(button), action == GLFW_PRESS});
  });
  // X11 reports wheel notches (buttons 4 to 7), one line each.
  glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
    queue(w, input::Wheel{input::WheelUnit::Line, static_cast<float>(dx), static_cast<float>(dy)});
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    queue(w, input::Key{key, scancode, action != GLFW_RELEASE, mods});
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
    queue(w, input::Text{static_cast<char32_t>(codepoint)});
  });
  glfwSetWindowFocusCallback(window,
                             [](GLFWwindow* w, int focused) { queue(w, input::Focus{focused != 0}); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int width, int height) {
    queue(w, input::Resized{static_cast<std::uint32_t>(std::max(width, 0)),
                            static_cast<std::uint32_t>(std::max(height, 0))});
  });
  glfwSetWindowContentScaleCallback(window,
                                    [](GLFWwindow* w, float x, float) { queue(w, input::ScaleChanged{x}); });
  glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { queue(w, input::CloseRequested{}); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { queue(w, input::RedrawRequested{}); });
}

int at_least_one(std::uint32_t v) { return static_cast<int>(std::clamp<std::uint32_t>(v, 1, INT32_MAX)); }

// A surface until the renderer takes it over.
struct SurfaceGuard {
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ~SurfaceGuard() {
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
  }
  VkSurfaceKHR release() { return std::exchange(surface, VK_NULL_HANDLE); }
};

}  // namespace

Result<void> App::open(user_event::Open open) {
  // A docked window stays undecorated and hidden until it sits in its parent,
  // so it never flashes on its own; a free one opens at its logical size on
  // the primary display.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  int width = 0;
  int height = 0;
  if (open.dock) {
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    width = at_least_one(open.dock->width);
    height = at_least_one(open.dock->height);
  } else {
    float scale = 1.0f;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &scale, nullptr);
    width = std::max(1, saturating_cast<int>(std::round(static_cast<double>(open.width) * scale)));
    height = std::max(1, saturating_cast<int>(std::round(static_cast<double>(open.height) * scale)));
  }
  glfw_errors::clear();
  std::unique_ptr<GLFWwindow, GlfwWindowDeleter> window(
      glfwCreateWindow(width, height, open.title.c_str(), nullptr, nullptr));
  x_errors::install(x11::display());
  if (!window) return fail(glfw_errors::last_or("the window could not be created"));
  const std::uint64_t native_id = key_of(window.get());

  if (open.dock) {
    if (auto refused = x11::reparent(window.get(), open.dock->parent, open.dock->x, open.dock->y);
        !refused.empty())
      return fail(std::move(refused));
    glfwShowWindow(window.get());
  }

  // The surface comes first: a handed-over device set is chosen for it.
  SharedGpu gpu;
  SurfaceGuard surface;
  std::visit(
      [&](auto& source) {
        using S = std::decay_t<decltype(source)>;
        if constexpr (std::is_same_v<S, gpu_source::HandOver>)
          gpu.instance = source.instance;
        else
          gpu = source.gpu;
      },
      open.gpu);
  if (!gpu.instance) return fail("no GPU instance to draw the window with");
  surface.instance = gpu.instance->handle();
  if (VkResult made = x11::create_surface(surface.instance, window.get(), &surface.surface);
      made != VK_SUCCESS) {
    surface.surface = VK_NULL_HANDLE;
    return fail("failed to create the window's surface: " + result_name(made));
  }
  if (auto* hand_over = std::get_if<gpu_source::HandOver>(&open.gpu)) {
    auto on_surface = std::exchange(hand_over->on_surface, nullptr);
    if (!on_surface) return fail("the window's GPU hand-over has no callback");
    auto given = on_surface(surface.surface);
    if (!given) return std::unexpected(given.error());
    // The window keeps its own instance, the rest comes from the callback.
    gpu.adapter = given->adapter;
    gpu.device = std::move(given->device);
    gpu.queue = given->queue;
    gpu.queue_lock = std::move(given->queue_lock);
  }
  if (!gpu.device || !gpu.queue_lock) return fail("the window's GPU device set is incomplete");

  // The surface decides format, alpha mode and size before anything draws.
  int fb_width = 0;
  int fb_height = 0;
  glfwGetFramebufferSize(window.get(), &fb_width, &fb_height);
  auto config = KESTRUNE_TRY(choose_surface_config(gpu.adapter, surface.surface, gpu.device->adapter_name(),
                                                   static_cast<std::uint32_t>(std::max(fb_width, 1)),
                                                   static_cast<std::uint32_t>(std::max(fb_height, 1))));
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(gpu.adapter, &properties);
  auto renderer = std::make_unique<SurfaceRenderer>(gpu, surface.release(), config);
  window_log().info("native_window: opened {}x{} ({})", renderer->config.width, renderer->config.height,
                    format_name(renderer->config.format));

  float scale = 1.0f;
  glfwGetWindowContentScale(window.get(), &scale, nullptr);
  const auto now = Clock::now();
  // The overlay costs a queue wait at close, so only windows that asked get one.
  std::unique_ptr<overlay::Overlay> bar;
  SharedGpu bar_gpu;  // only a window with an overlay waits for its queue when it goes
  if (open.overlay) bar_gpu = gpu;
  if (open.overlay)
    bar =
        std::make_unique<overlay::Overlay>(*open.overlay, scale, properties.limits.maxImageDimension2D, now);
  set_callbacks(window.get(), this);
  const bool draggable = open.dock && open.dock->draggable;
  PerWindow w{
      .window = std::move(window),
      .native_id = native_id,
      .renderer = std::move(renderer),
      .frame_slot = std::move(open.frame_slot),
      .closed_tx = std::move(open.closed_tx),
      .double_click_tx = std::move(open.double_click_tx),
      .press_tx = std::move(open.press_tx),
      .overlay_config = std::move(open.overlay),
      .overlay = std::move(bar),
      .settle = QueueSettle(bar_gpu),
      .id = open.id,
      .position = open.dock ? Point{open.dock->x, open.dock->y} : Point{},
      .dock_parent = open.dock ? std::optional(open.dock->parent) : std::nullopt,
      .bounds_parent = draggable ? std::optional(open.dock->parent) : std::nullopt,
      .draggable = draggable,
      .scale = scale,
      .last_redraw = now,
      .redraw_requested = true,
  };
  window_ids_[open.id] = native_id;
  windows_.insert_or_assign(native_id, std::move(w));
  return {};
}

}  // namespace kestrune::video::native_window
