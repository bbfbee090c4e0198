/*
 * Boils the hardware report, the stored encoder GPU and the GStreamer switch down to one status,
 * then draws it as a dot, a text and sometimes a hint. hardware_status makes the decision from its
 * arguments alone and leaves the wording of single-GPU and failure cases to two helpers.
 * HardwareLine first asks the state for a report, then reads what is there, so the line can start
 * as pending and change once a report has arrived.
 */
#include "components/screenshare/hardware_line.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "components/screenshare/picker_rules.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

namespace {

// Callers pass only GPUs that satisfy hw_encode, so a software driver that gets here does offer
// H.264 and earns a warning, not an error.
HardwareStatus describe_gpu(const hw::GpuInfo& gpu) {
  if (gpu.kind == hw::GpuKind::Software)
    return {"warn", fmt::format("{} \u00b7 software, no GPU", gpu.name),
            "This is a CPU-only Vulkan driver \u2014 sharing will be very slow. Check your GPU driver is "
            "installed."};
  return {"ok",
          fmt::format("{}{} \u00b7 H.264 hardware encoding", gpu.name,
                      gpu.kind == hw::GpuKind::Integrated ? " (integrated)" : ""),
          std::nullopt};
}

HardwareStatus no_encoder(const hw::HwReport& report) {
  return {"error", "No hardware video encoder found",
          report.error
              ? fmt::format("Screen sharing needs a GPU with Vulkan Video support ({}).", *report.error)
              : std::string("Screen sharing needs a GPU whose driver supports Vulkan Video encoding "
                            "\u2014 try updating your GPU driver.")};
}

}  // namespace

HardwareStatus hardware_status(const std::optional<hw::HwReport>& report,
                               const std::optional<std::string>& chosen_gpu, bool gst) {
  // The override comes before any look at the report, so it answers even while none has arrived.
  if (gst) return {"ok", "GStreamer NVENC encoding (experimental)", std::nullopt};
  if (!report) return {"pending", "Checking hardware\u2026", std::nullopt};
  const auto& gpus = report->gpus;
  const auto encoders = std::ranges::count_if(gpus, hw_encode);
  if (encoders == 0) return no_encoder(*report);
  // A stored name that is no longer listed, or whose GPU fails hw_encode, is not an error: the
  // code goes on as if nothing were chosen.
  if (chosen_gpu) {
    const auto chosen = std::ranges::find_if(
        gpus, [&](const hw::GpuInfo& g) { return hw_encode(g) && g.name == *chosen_gpu; });
    if (chosen != gpus.end()) return describe_gpu(*chosen);
  }
  // Zero was ruled out above, so this means exactly one capable GPU. The report's index is checked
  // against the list before use, and it may point at a different GPU than the one counted, hence
  // the second hw_encode test.
  if (encoders <= 1 && report->encoder && *report->encoder < gpus.size()) {
    const auto& picked = gpus[*report->encoder];
    return hw_encode(picked) ? describe_gpu(picked) : no_encoder(*report);
  }
  return {"ok", fmt::format("{} GPUs with hardware encoding \u00b7 picked when you go live", encoders),
          std::nullopt};
}

ui::Element HardwareLine(const state::AppState& state) {
  state->streams.want_hw_report();
  const auto line = hardware_status(state->streams.hw_report.read(),
                                    state->prefs.screenshare_encoder_gpu.read(), gst_encode());
  return div({cls("hw-line")},
             div({cls("hw-line-main")}, span({cls("hw-dot " + line.status)}),
                 span({cls("hw-line-text"), title(line.text)}, line.text)),
             ui::when(line.hint.has_value(), [&] { return div({cls("screenshare-hint")}, *line.hint); }));
}

}  // namespace kestrune::components::screenshare
