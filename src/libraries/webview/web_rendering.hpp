#pragma once
// Whether the web views draw on the GPU or on the CPU. WebKit's accelerated
// path on a software GL (Mesa's llvmpipe on a machine or virtual machine
// without a usable GPU) costs several times the latency, memory and CPU of
// its own CPU drawing, so there the views draw on the CPU; on a real GPU
// WebKit's default stays. Decided once per process, before the first view.
//
//   webview::start_web_rendering_probe();               // early at start, may ask the GL on a thread
//   const webview::WebRenderingChoice& c = webview::web_rendering();  // waits for the answer, logs it once
//
// KESTRUNE_WEB_RENDERING=gpu|cpu overrides the choice, for diagnosis.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::webview {

enum class WebRendering { gpu, cpu };

struct WebRenderingChoice {
  WebRendering mode = WebRendering::gpu;
  std::string reason;  // for the log: what was found
  friend bool operator==(const WebRenderingChoice&, const WebRenderingChoice&) = default;
};

// The environment switch that overrides the choice.
inline constexpr const char* kWebRenderingEnv = "KESTRUNE_WEB_RENDERING";

// True for the GL renderer strings of rasterisers that run on the CPU
// (llvmpipe, softpipe, swrast, SwiftShader, Windows' basic render driver and
// Vulkan-backed GL on lavapipe). A GPU whose driver names LLVM is not one.
[[nodiscard]] bool is_software_renderer(std::string_view renderer);

// What the start-up probe found out; the decision is a pure function of it.
struct WebRenderingFindings {
  // The value of KESTRUNE_WEB_RENDERING, when set.
  std::optional<std::string> override_value;
  // LIBGL_ALWAYS_SOFTWARE asks Mesa for its software rasteriser.
  bool software_forced = false;
  // Whether any /dev/dri/renderD* node exists: without one, every GL is software.
  bool render_node = false;
  // The GL's renderer string, when it was asked and answered.
  std::optional<std::string> renderer;
};

// Picks the drawing mode from the findings. An override that is neither
// "gpu" nor "cpu" is ignored (the reason says so).
[[nodiscard]] WebRenderingChoice choose_web_rendering(const WebRenderingFindings& found);

// Where the probe looks and how it asks the GL; the real ones by default.
struct WebRenderingProbe {
  std::function<std::optional<std::string>(const char*)> getenv;
  std::filesystem::path dri_dir = "/dev/dri";
  // The renderer string of the GL, or nothing when no GL context could be made.
  std::function<std::optional<std::string>()> ask_renderer;
};
[[nodiscard]] WebRenderingProbe real_web_rendering_probe();

// Whether the findings without the GL's renderer already settle the choice,
// and so the (tens of milliseconds) GL question can be skipped.
[[nodiscard]] bool needs_renderer(const WebRenderingFindings& found);

// Everything but the GL question, cheap: the environment and /dev/dri.
[[nodiscard]] WebRenderingFindings find_without_gl(const WebRenderingProbe& probe);

// The variables that keep GL out of a process whose views draw on the CPU
// whatever the GL would say: GTK loads the GL driver (for Mesa's software
// rasteriser, LLVM too) when it opens the display, only to pick visuals for
// GL drawing, and WebKit sets up the GPU buffers it shares with its web
// processes; CPU drawing uses neither, and both stand before the web process
// starts. None unless the findings settle the CPU without asking the GL.
struct EnvSwitch {
  const char* name;
  const char* value;
  friend bool operator==(const EnvSwitch& a, const EnvSwitch& b) {
    return std::string_view(a.name) == b.name && std::string_view(a.value) == b.value;
  }
};
[[nodiscard]] std::vector<EnvSwitch> unused_gl_switches(const WebRenderingFindings& found);

// Starts finding out, and sets unused_gl_switches() for this process and its
// web processes: so before GTK opens the display. The GL is asked on a thread
// of its own when it must be, so that start-up goes on meanwhile. Idempotent.
void start_web_rendering_probe();

// The choice for this process: waits for the probe (starting it if nobody
// did) and logs one info line the first time.
const WebRenderingChoice& web_rendering();

}  // namespace kestrune::webview
