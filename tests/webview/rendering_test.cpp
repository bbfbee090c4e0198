/*
 * Checks how the web view's rendering mode is picked, from raw probe to final choice, without a
 * real GPU or GL driver. An environment lookup and a device directory go into find_without_gl,
 * whose findings needs_renderer reads to say whether the GL still has to be asked. The same
 * findings type, filled in by hand, drives choose_web_rendering, which returns a mode with a
 * reason, and unused_gl_switches, which returns the environment settings that turn GL off. Most
 * tests are tables, so a new situation is usually a new row.
 */
#include "webview/web_rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestrune::webview {
namespace {

using kestrune::testing::TempDir;

// Renderer strings as GL drivers report them.
TEST(WebRendering, TellsSoftwareRasterisersFromGpus) {
  // Neither the word LLVM nor a wrapper's name settles the answer: LLVM stands in both llvmpipe
  // and Radeon strings, and D3D12 wraps the Basic Render Driver in one row and a GeForce in
  // another. A looser match would break one half of the table.
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa X11 swrast", true},
      {"Google SwiftShader", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"zink (Lavapipe)", true},
      // GPUs, some of whose drivers name LLVM as their shader compiler.
      {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0-13-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3080/PCIe/SSE2", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
      {"V3D 4.2", false},
      {"Mali-G52 (Panfrost)", false},
      {"D3D12 (NVIDIA GeForce GTX 1660)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(WebRendering, ChoosesFromWhatWasFound) {
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  // Each row names only the findings that matter and leaves the others at their defaults. The rows
  // also fix precedence: a valid override beats the hardware found, forced software beats a GPU
  // renderer, and an unknown override such as "fast" falls through to detection, here to gpu,
  // while the reason still mentions it.
  const struct {
    const char* what;
    WebRenderingFindings found;
    WebRendering mode;
    const char* reason_has;
  } cases[] = {
      {"a GPU", {.render_node = true, .renderer = intel}, WebRendering::gpu, "the GL is a GPU (Mesa Intel"},
      {"llvmpipe on a render node",
       {.render_node = true, .renderer = llvmpipe},
       WebRendering::cpu,
       "software rasteriser (llvmpipe"},
      {"no render node", {}, WebRendering::cpu, "no GPU render node"},
      {"Mesa told to use software",
       {.software_forced = true, .render_node = true, .renderer = intel},
       WebRendering::cpu,
       "LIBGL_ALWAYS_SOFTWARE"},
      {"a GL that could not be asked", {.render_node = true}, WebRendering::gpu, "WebKit's default"},
      {"forced to the CPU on a GPU",
       {.override_value = "cpu", .render_node = true, .renderer = intel},
       WebRendering::cpu,
       "KESTRUNE_WEB_RENDERING=cpu"},
      {"forced to the GPU without one",
       {.override_value = "gpu"},
       WebRendering::gpu,
       "KESTRUNE_WEB_RENDERING=gpu"},
      {"an override that means nothing",
       {.override_value = "fast", .render_node = true, .renderer = intel},
       WebRendering::gpu,
       "\"fast\" is neither gpu nor cpu"},
  };
  // The reason is matched by a fragment, so its wording can change around that fragment.
  for (const auto& c : cases) {
    const WebRenderingChoice choice = choose_web_rendering(c.found);
    EXPECT_EQ(choice.mode, c.mode) << c.what;
    EXPECT_TRUE(choice.reason.contains(c.reason_has)) << c.what << ": " << choice.reason;
  }
}

// The GL question costs tens of milliseconds: only asked when nothing cheaper settles it.
TEST(WebRendering, AsksTheGlOnlyWhenARenderNodeLeavesItOpen) {
  TempDir dri;
  std::map<std::string, std::string> env;
  // The lambda holds env by reference, so later changes to the map show up in the next
  // find_without_gl call with this same probe.
  const WebRenderingProbe probe{.getenv = [&](const char* name) -> std::optional<std::string> {
                                  auto found = env.find(name);
                                  // Unset gives nullopt while set-but-empty gives an empty string;
                                  // the empty override cases below depend on that difference.
                                  return found == env.end() ? std::nullopt : std::optional(found->second);
                                },
                                .dri_dir = dri.path(),
                                .ask_renderer = {}};

  std::ofstream(dri / "card0").put('\n');  // a display-only node is no GPU to render with
  EXPECT_FALSE(needs_renderer(find_without_gl(probe)));
  EXPECT_FALSE(find_without_gl(probe).render_node);

  // An empty ordinary file with a render node's name is enough here; card0 stays beside it.
  std::ofstream(dri / "renderD128").put('\n');
  EXPECT_TRUE(find_without_gl(probe).render_node);
  EXPECT_TRUE(needs_renderer(find_without_gl(probe)));

  // The render node is still there, so only the variable decides. "0" does not force software, and
  // "auto" or an empty override leaves the question open.
  for (const auto& [name, value, asks] :
       {std::tuple{"LIBGL_ALWAYS_SOFTWARE", "1", false}, std::tuple{"LIBGL_ALWAYS_SOFTWARE", "0", true},
        std::tuple{"KESTRUNE_WEB_RENDERING", "cpu", false},
        std::tuple{"KESTRUNE_WEB_RENDERING", "gpu", false},
        std::tuple{"KESTRUNE_WEB_RENDERING", "auto", true}, std::tuple{"KESTRUNE_WEB_RENDERING", "", true}}) {
    // Replaces the whole map, so no row inherits the variable of the row before.
    env = {{name, value}};
    EXPECT_EQ(needs_renderer(find_without_gl(probe)), asks) << name << "=" << value;
  }
  env = {{"KESTRUNE_WEB_RENDERING", ""}};
  EXPECT_FALSE(find_without_gl(probe).override_value) << "set but empty counts as unset";

  env.clear();
  // This directory is never created: a missing one must read as no render node.
  const WebRenderingProbe missing{.getenv = probe.getenv, .dri_dir = dri / "none", .ask_renderer = {}};
  EXPECT_FALSE(find_without_gl(missing).render_node);
}

// GL is switched off only where nothing could ask for it later: a render node
// leaves the choice to the GL's answer, which may be a GPU.
TEST(WebRendering, SwitchesGlOffOnlyWhereTheCpuIsSettledWithoutIt) {
  // Vectors compare element by element, so the order of the switches counts too.
  const std::vector<EnvSwitch> off = {{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  const struct {
    const char* what;
    WebRenderingFindings found;
    bool switched_off;
  } cases[] = {
      {"no render node", {}, true},
      {"Mesa told to use software", {.software_forced = true, .render_node = true}, true},
      {"forced to the CPU on a GPU", {.override_value = "cpu", .render_node = true}, true},
      {"forced to the GPU without one", {.override_value = "gpu"}, false},
      {"a render node, the GL not yet asked", {.render_node = true}, false},
      {"a render node whose GL turned out software",
       {.render_node = true, .renderer = "llvmpipe (LLVM 15.0.6, 256 bits)"},
       false},
      {"an override that means nothing, no render node", {.override_value = "fast"}, true},
  };
  // The llvmpipe row stays false even though choose_web_rendering picks the CPU for that renderer:
  // with a render node, only an override or forced software settles it without the GL.
  for (const auto& c : cases)
    EXPECT_EQ(unused_gl_switches(c.found), c.switched_off ? off : std::vector<EnvSwitch>{}) << c.what;
}

}  // namespace
}  // namespace kestrune::webview
