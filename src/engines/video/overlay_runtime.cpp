#include "video/overlay_runtime.hpp"

#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "video/gpu_fault.hpp"
#include "video/overlay_content.hpp"
#include "video/overlay_input.hpp"

namespace kestrune::video::overlay {

namespace {

namespace in = native_window::input;

constexpr float kFadeSeconds = 0.12f;
constexpr float kMaxFadeStep = 0.25f;
constexpr float kHiddenOpacity = 0.004f;
constexpr auto kPointerRest = std::chrono::seconds(2);
constexpr float kMinWidthPoints = 400.0f;
constexpr float kMinHeightPoints = 250.0f;
constexpr float kBottomOffset = 14.0f;
constexpr float kPanelMargin = 12.0f;
constexpr float kPanelHeight = 44.0f;
constexpr float kMaxContentWidth = 720.0f;
constexpr Premultiplied kPanelFill{25, 26, 28, 216};
constexpr Premultiplied kPanelBorder{32, 33, 37, 160};

// The manager thread serves several windows and ImGui keeps one current
// context (its back-ends keep their data in it): every ImGui call runs with
// this window's context current.
class ContextScope {
 public:
  explicit ContextScope(ImGuiContext* ctx) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(ctx);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

// ImGui's Vulkan back-end reports every result here; a failure becomes the
// fault that closes this window.
void check_vk(VkResult result) {
  if (result < 0)
    throw native_window::GpuFault("video overlay: Vulkan call failed (" + std::to_string(result) + ")");
}

ImVec4 colour_vec(Premultiplied colour) { return ImGui::ColorConvertU32ToFloat4(straight_colour(colour)); }

Cursor cursor_of(ImGuiMouseCursor cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_None:
      return Cursor::Hidden;
    case ImGuiMouseCursor_TextInput:
      return Cursor::TextInput;
    case ImGuiMouseCursor_Hand:
      return Cursor::Hand;
    default:
      return Cursor::Arrow;
  }
}

// The renderer takes its viewport as int(points * scale): nudged so that
// rounding never loses the surface's last pixel column or row.
float framebuffer_scale(float pixels, float points) {
  float scale = pixels / points;
  while (static_cast<int>(points * scale) < static_cast<int>(pixels))
    scale = std::nextafter(scale, 2.0f * scale);
  return scale;
}

bool contains(const Overlay::Rect& rect, float x, float y) {
  return x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
}

}  // namespace

struct Overlay::Impl {
  explicit Impl(OverlayConfig c) : config(std::move(c)) {}
  OverlayConfig config;
  ImGuiContext* ctx = nullptr;
  ContentFonts fonts;
  InputAdapter input;
  Clock::time_point last_frame;
  float scale = 1.0f;  // of the last pass, for the input's positions
  std::optional<Rect> panel;
  Cursor cursor = Cursor::Arrow;
  bool frame_ready = false;  // the last pass ended an ImGui frame with something to draw

  // The back-end on the window's device, from the first `prepare`.
  struct Vulkan {
    VkDevice device = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    bool started = false;  // ImGui's back-end holds data that its shutdown frees
  };
  std::optional<Vulkan> vulkan;
  float font_scale = 1.0f;  // the pixels per point the atlas was rasterised at
  std::uint32_t max_texture_side = 0;
  bool fonts_stale = false;        // rasterised again since the GPU's copy was uploaded
  std::uint64_t prepared = 0;      // frames that ran `prepare`
  std::uint64_t finished = 0;      // of those, finished on the GPU
  std::uint64_t upload_frame = 0;  // the frame that recorded the font upload
  bool upload_pending = false;     // its staging objects still exist

  // The default font, rasterised at `ppp` pixels per point and drawn back
  // at point size, so that text stays sharp on scaled screens. Only between
  // frames.
  void build_fonts(float ppp) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig font;
    font.SizePixels = 13.5f * ppp;
    fonts.title = io.Fonts->AddFontDefault(&font);
    font.SizePixels = 11.5f * ppp;
    fonts.small = io.Fonts->AddFontDefault(&font);
    io.FontGlobalScale = 1.0f / ppp;
    if (max_texture_side > 0 && max_texture_side < 4096) {
      io.Fonts->TexDesiredWidth = static_cast<int>(max_texture_side);
    }
    io.Fonts->Build();
    font_scale = ppp;
  }

  void start_renderer(const OverlayGpu& gpu) {
    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = gpu.instance;
    info.PhysicalDevice = gpu.adapter;
    info.Device = gpu.device;
    info.QueueFamily = gpu.queue_family;
    info.Queue = gpu.queue;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = vulkan->pool;
    info.Subpass = 0;
    info.MinImageCount = 2;
    info.ImageCount = std::max<std::uint32_t>(gpu.image_count, 2);
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.Allocator = nullptr;
    info.CheckVkResultFn = check_vk;
    // Set first: a failure inside Init leaves data behind that shutdown frees.
    vulkan->started = true;
    if (!ImGui_ImplVulkan_Init(&info, gpu.render_pass)) {
      throw native_window::GpuFault("video overlay: the renderer did not start");
    }
    upload_frame = 0;
  }

  bool pointer_over_panel() const {
    const auto pointer = input.pointer();
    if (!panel || !pointer) return false;
    return contains(*panel, static_cast<float>(pointer->x / scale), static_cast<float>(pointer->y / scale));
  }
};

Overlay::Overlay(OverlayConfig config, float pixels_per_point, std::uint32_t max_texture_side,
                 Clock::time_point now)
    : impl_(std::make_unique<Impl>(std::move(config))) {
  impl_->last_frame = now;
  const float ppp = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
  impl_->scale = ppp;

  ImGuiContext* previous = ImGui::GetCurrentContext();
  impl_->ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(previous);
  ContextScope scope(impl_->ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendPlatformName = "kestrune_video_window";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  // Buttons can be reached and activated from the keyboard.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  map_keys(io);
  ImGui::StyleColorsDark();

  impl_->max_texture_side = max_texture_side;
  impl_->build_fonts(ppp);
}

Overlay::~Overlay() {
  if (!impl_) return;
  {
    ContextScope scope(impl_->ctx);
    if (impl_->vulkan) {
      if (impl_->vulkan->started) ImGui_ImplVulkan_Shutdown();
      vkDestroyDescriptorPool(impl_->vulkan->device, impl_->vulkan->pool, nullptr);
    }
  }
  ImGui::DestroyContext(impl_->ctx);
}

bool Overlay::take_input(const native_window::WindowInput& event, Clock::time_point now) {
  Impl& d = *impl_;
  if (std::holds_alternative<in::PointerMoved>(event) || std::holds_alternative<in::PointerEntered>(event)) {
    last_pointer = now;
  } else if (std::holds_alternative<in::PointerLeft>(event)) {
    last_pointer.reset();
    over_controls = false;
  }
  const auto* button = std::get_if<in::MouseButton>(&event);
  if (button && button->pressed) {
    // A press belongs to the bar when the bar is on screen and the press
    // lands on it or the bar is busy with the pointer (a drag on the
    // slider). Any other press is the video's alone: the bar never sees it,
    // so a bar that appears a moment later cannot click with it too.
    bool consumed = false;
    if (d.panel) {
      ContextScope scope(d.ctx);
      consumed = d.pointer_over_panel() || ImGui::IsAnyItemActive();
    }
    if (consumed) d.input.push(event);
    return consumed;
  }
  d.input.push(event);
  if (!d.panel) return false;
  ContextScope scope(d.ctx);
  if (button) return ImGui::IsAnyItemActive();
  if (std::holds_alternative<in::Wheel>(event)) return d.pointer_over_panel();
  if (std::holds_alternative<in::Key>(event) || std::holds_alternative<in::Text>(event)) {
    return ImGui::GetIO().WantCaptureKeyboard;
  }
  return false;
}

bool Overlay::pointer_active(Clock::time_point now) const {
  return last_pointer && (now - *last_pointer < kPointerRest || over_controls);
}

bool Overlay::wants_repaint(Clock::time_point now) const {
  return opacity >= kHiddenOpacity || pointer_active(now);
}

bool Overlay::run(float width, float height, float scale, Clock::time_point now) {
  Impl& d = *impl_;
  if (!(scale > 0.0f)) scale = 1.0f;
  d.scale = scale;

  // Fade: towards shown while the pointer is active or rests on the bar.
  const float dt = std::max(std::chrono::duration<float>(now - d.last_frame).count(), 0.0f);
  d.last_frame = now;
  const float target = pointer_active(now) ? 1.0f : 0.0f;
  const float step = std::min(dt, kMaxFadeStep) / kFadeSeconds;
  opacity = target > opacity ? std::min(target, opacity + step) : std::max(target, opacity - step);

  const float width_points = width / scale;
  const float height_points = height / scale;
  // Written so that a size or scale gone bad (NaN) hides the bar too.
  if (opacity < kHiddenOpacity || !(width_points >= kMinWidthPoints) ||
      !(height_points >= kMinHeightPoints)) {
    d.input.discard();
    over_controls = false;
    d.panel.reset();
    d.cursor = Cursor::Arrow;
    d.frame_ready = false;
    return false;
  }

  OverlayState state;
  {
    std::lock_guard lock(d.config.state->mutex);
    state = d.config.state->state;
  }
  float volume = d.config.volume->load();
  float unmute = unmute_volume;
  std::optional<OverlayAction> action;

  ContextScope scope(d.ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = {width_points, height_points};
  io.DisplayFramebufferScale = {framebuffer_scale(width, width_points),
                                framebuffer_scale(height, height_points)};
  io.DeltaTime = std::max(dt, 1.0e-4f);  // ImGui refuses a zero step
  if (std::fabs(scale - d.font_scale) > 1.0e-3f) {
    // Moved to a screen of another scale: text is rasterised again, and the
    // GPU's copy replaced at the next `prepare`.
    d.build_fonts(scale);
    d.fonts_stale = d.vulkan.has_value();
  }
  d.input.apply(io, scale);
  if (d.vulkan) ImGui_ImplVulkan_NewFrame();
  ImGui::NewFrame();

  const float content_width = std::min(width_points - 2.0f * kBottomOffset, kMaxContentWidth);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, std::min(1.0f, opacity));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kPanelMargin, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1.0f, 1.0f});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_vec(kPanelFill));
  ImGui::PushStyleColor(ImGuiCol_Border, colour_vec(kPanelBorder));
  ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4{0, 0, 0, 0});
  ImGui::SetNextWindowPos({width_points * 0.5f, height_points - kBottomOffset}, ImGuiCond_Always,
                          {0.5f, 1.0f});
  ImGui::SetNextWindowSize({content_width + 2.0f * kPanelMargin, kPanelHeight}, ImGuiCond_Always);
  constexpr ImGuiWindowFlags kPanelFlags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;
  d.panel.reset();
  if (ImGui::Begin("##video overlay", nullptr, kPanelFlags)) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    d.panel = Rect{pos.x, pos.y, size.x, size.y};
    ContentFrame frame{content_width, state, volume, unmute, action, d.input.frame_wheel(), d.fonts};
    draw_content(frame);
  }
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(5);
  ImGui::Render();

  over_controls =
      ImGui::IsMousePosValid(&io.MousePos) && d.panel && contains(*d.panel, io.MousePos.x, io.MousePos.y);
  unmute_volume = unmute;
  d.config.volume->store(volume);
  // A receiver that has gone takes nothing: the click is simply lost.
  if (action) (void)d.config.actions.send(*action);
  d.cursor = cursor_of(ImGui::GetMouseCursor());
  d.frame_ready = true;
  return true;
}

void Overlay::prepare(VkCommandBuffer cmd, const OverlayGpu& gpu) {
  Impl& d = *impl_;
  ContextScope scope(d.ctx);
  if (!d.vulkan) {
    // ImGui's back-end asserts (and so aborts) on these; a fault closes only this window.
    if (gpu.instance == VK_NULL_HANDLE || gpu.adapter == VK_NULL_HANDLE || gpu.device == VK_NULL_HANDLE ||
        gpu.queue == VK_NULL_HANDLE || gpu.render_pass == VK_NULL_HANDLE) {
      throw native_window::GpuFault("video overlay: no device, queue or render pass to draw with");
    }
    // One image sampler: the font atlas is the bar's only texture.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 1;
    pool_info.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    check_vk(vkCreateDescriptorPool(gpu.device, &pool_info, nullptr, &pool));
    d.vulkan = Impl::Vulkan{gpu.device, pool};
    d.start_renderer(gpu);
  } else if (d.fonts_stale) {
    // ImGui 1.86's back-end replaces its font texture only by starting over,
    // which destroys objects frames still in flight may use: wait for the
    // queue first (the caller holds its lock; scale changes are rare).
    check_vk(vkQueueWaitIdle(gpu.queue));
    ImGui_ImplVulkan_Shutdown();
    d.vulkan->started = false;
    check_vk(vkResetDescriptorPool(d.vulkan->device, d.vulkan->pool, 0));
    d.upload_pending = false;  // the shutdown freed the staging objects
    d.start_renderer(gpu);
  }
  ++d.prepared;
  if (d.upload_frame == 0) {
    if (!ImGui_ImplVulkan_CreateFontsTexture(cmd))
      throw native_window::GpuFault("video overlay: font upload failed");
    d.upload_frame = d.prepared;
    d.upload_pending = true;
    d.fonts_stale = false;
  }
}

void Overlay::draw(VkCommandBuffer cmd) {
  Impl& d = *impl_;
  if (!d.vulkan || !d.frame_ready) return;
  ContextScope scope(d.ctx);
  ImGui_ImplVulkan_RenderDrawData(ImGui::GetDrawData(), cmd);
}

void Overlay::frame_done() {
  Impl& d = *impl_;
  ++d.finished;
  if (d.upload_pending && d.finished >= d.upload_frame) {
    ContextScope scope(d.ctx);
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    d.upload_pending = false;
  }
}

Cursor Overlay::cursor() const noexcept { return impl_->cursor; }

std::optional<Overlay::Rect> Overlay::panel() const noexcept { return impl_->panel; }

}  // namespace kestrune::video::overlay
