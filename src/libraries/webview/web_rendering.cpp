/*
 * Finds out once per process whether web views draw on the GPU or the CPU.
 * start_web_rendering_probe reads the environment and the render nodes; if these settle on the CPU
 * it sets the variables that keep GL out, and if they settle nothing it has ask_gl_renderer answer
 * through a future. web_rendering starts that step if need be, waits a bounded time for the
 * answer, and stores and logs what choose_web_rendering makes of the findings. Both steps share
 * one static Decision, each behind its own once_flag.
 */
#include "webview/web_rendering.hpp"

// Without X11's types: only the surfaceless and default displays are asked.
#define EGL_NO_X11
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/env.hpp"
#include "rt/owned_thread.hpp"
#include "webview/log.hpp"

namespace kestrune::webview {

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Unset, empty, "0" and "false" in any case count as off; any other text, "no" included, counts as
// on.
bool set_and_not_off(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0" && lowercase(*value) != "false";
}

// The renderer string of a GLES context on the GL that a new EGL client gets:
// Mesa's surfaceless platform where it has one (no window system needed, the
// same device WebKit's web process renders with), else the default display.
std::optional<std::string> ask_gl_renderer() {
  EGLDisplay display = EGL_NO_DISPLAY;
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;

  std::optional<std::string> renderer;
  const EGLint config_wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  const EGLint context_wanted[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_wanted, &config, 1, &configs) &&
      configs > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
    if (context != EGL_NO_CONTEXT) {
      // glGetString answers only with a current context, and the context is made current on a
      // surface; nothing is drawn, so one pixel will do.
      const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      EGLSurface surface = eglCreatePbufferSurface(display, config, size);
      if (surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
        // The string belongs to the GL, so it is copied before the context goes.
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
          renderer = std::string(text);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

bool valid_override(std::string_view value) { return value == "cpu" || value == "gpu"; }

// "renderD128" counts, "card0" does not. The error_code overloads keep a missing or unreadable
// directory from throwing: it reads as having no node.
bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

// A broken driver may never answer; start-up does not wait for it longer.
constexpr auto kRendererWait = std::chrono::seconds(1);

struct Decision {
  std::once_flag started;
  WebRenderingFindings findings;
  std::optional<std::future<std::optional<std::string>>> renderer;
  std::once_flag decided;
  WebRenderingChoice choice;
};

Decision& decision() {
  static Decision d;
  return d;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  static constexpr std::array<std::string_view, 7> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver",
      "lavapipe",
  };
  // Matches substrings without regard to case: "llvmpipe (LLVM 15.0.7, 256 bits)" is software,
  // while a GPU name that merely ends in "(LLVM 15.0.7)" matches none of the names.
  const std::string text = lowercase(renderer);
  return std::ranges::any_of(kSoftware, [&](std::string_view name) { return text.contains(name); });
}

// The first rule that applies wins, from the override down to the renderer string. An unknown
// override decides nothing but opens the reason: "fast" without a render node gives CPU, with both
// facts in the log line.
WebRenderingChoice choose_web_rendering(const WebRenderingFindings& found) {
  std::string ignored;
  if (found.override_value) {
    if (*found.override_value == "cpu") return {WebRendering::cpu, std::string(kWebRenderingEnv) + "=cpu"};
    if (*found.override_value == "gpu") return {WebRendering::gpu, std::string(kWebRenderingEnv) + "=gpu"};
    ignored = std::string(kWebRenderingEnv) + "=\"" + *found.override_value + "\" is neither gpu nor cpu; ";
  }
  if (found.software_forced) return {WebRendering::cpu, ignored + "LIBGL_ALWAYS_SOFTWARE is set"};
  if (!found.render_node)
    return {WebRendering::cpu, ignored + "no GPU render node (/dev/dri/renderD*): the GL is software"};
  if (!found.renderer)
    return {WebRendering::gpu,
            ignored + "the GL could not be asked for its renderer; WebKit's default stays"};
  if (is_software_renderer(*found.renderer))
    return {WebRendering::cpu, ignored + "the GL is a software rasteriser (" + *found.renderer + ")"};
  return {WebRendering::gpu, ignored + "the GL is a GPU (" + *found.renderer + ")"};
}

// Mirrors the rules that choose_web_rendering tries before it looks at the renderer. The two must
// change together, or the GL is asked for nothing or a needed answer is never fetched.
bool needs_renderer(const WebRenderingFindings& found) {
  if (found.override_value && valid_override(*found.override_value)) return false;
  return !found.software_forced && found.render_node;
}

std::vector<EnvSwitch> unused_gl_switches(const WebRenderingFindings& found) {
  // The first test keeps the list empty even when findings already hold a software renderer: that
  // CPU choice came from asking the GL. The second leaves out an override of "gpu".
  if (needs_renderer(found) || choose_web_rendering(found).mode != WebRendering::cpu) return {};
  return {{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

WebRenderingProbe real_web_rendering_probe() {
  return {.getenv = [](const char* name) { return base::env::get(name); },
          .dri_dir = "/dev/dri",
          .ask_renderer = ask_gl_renderer};
}

WebRenderingFindings find_without_gl(const WebRenderingProbe& probe) {
  WebRenderingFindings found;
  found.override_value = probe.getenv(kWebRenderingEnv);
  if (found.override_value && found.override_value->empty())
    found.override_value.reset();  // set but empty: unset
  found.software_forced = set_and_not_off(probe.getenv("LIBGL_ALWAYS_SOFTWARE"));
  found.render_node = has_render_node(probe.dri_dir);
  return found;
}

void start_web_rendering_probe() {
  Decision& d = decision();
  std::call_once(d.started, [&d] {
    const WebRenderingProbe probe = real_web_rendering_probe();
    d.findings = find_without_gl(probe);
    for (const EnvSwitch& s : unused_gl_switches(d.findings))
      base::env::set_for_own_processes(s.name, s.value);
    if (!needs_renderer(d.findings)) return;
    std::promise<std::optional<std::string>> answer;
    // The future must be taken before the promise moves into the thread's lambda. The thread
    // touches only that promise and its copy of ask_renderer, so d.findings needs no lock.
    d.renderer = answer.get_future();
    // Loading a GL driver takes tens of milliseconds: the rest of start-up
    // goes on meanwhile. The question is bounded work, so quit waits for it.
    if (!rt::spawn_owned("gl-probe", [answer = std::move(answer), ask = probe.ask_renderer]() mutable {
          answer.set_value(ask());
        })) {
      logger.warn("ui: no thread to ask the GL for its renderer; asking on this one");
      // Without the reset, web_rendering would turn to a future that nobody answers instead of the
      // string stored on the next line. Asked here, the GL has no time limit.
      d.renderer.reset();
      d.findings.renderer = probe.ask_renderer();
    }
  });
}

const WebRenderingChoice& web_rendering() {
  start_web_rendering_probe();
  Decision& d = decision();
  std::call_once(d.decided, [&d] {
    if (d.renderer) {
      // On a timeout findings.renderer stays empty, which chooses the GPU. An answer that comes
      // later changes nothing, since this block runs once.
      if (d.renderer->wait_for(kRendererWait) == std::future_status::ready)
        d.findings.renderer = d.renderer->get();
      else
        logger.warn("ui: the GL did not name its renderer within {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(kRendererWait).count());
    }
    d.choice = choose_web_rendering(d.findings);
    const auto level = d.findings.override_value && !valid_override(*d.findings.override_value)
                           ? base::log::Level::warn
                           : base::log::Level::info;
    logger.log(level, "ui: web views draw on the {}: {}", d.choice.mode == WebRendering::cpu ? "CPU" : "GPU",
               d.choice.reason);
  });
  return d.choice;
}

}  // namespace kestrune::webview
