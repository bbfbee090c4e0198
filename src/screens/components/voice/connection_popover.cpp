/*
 * Draws the call's connection details from two separate sources in the state: the ping samples
 * kept under the voice server's address, and the last report in voice_net_stats. The helpers turn
 * raw numbers into display text and a grade word that becomes part of a CSS class.
 * VoiceConnectionPopover gathers the state and hands plain values to ping_figures and stats_grid,
 * which touch no state themselves. Either source may still be empty, so the header and the body
 * each have their own placeholder.
 */
#include "components/voice/connection_popover.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/voice/connection_grade.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

struct PingFigures {
  std::string text;     // "60 ms", or "…" before the first sample
  std::string summary;  // the tooltip
  Grade grade = Grade::good;
};

// The headline and its grade come from the newest sample, while the tooltip covers the whole
// deque. Samples 40, 50, 60 give "60 ms", graded on 60, with avg 50, min 40 and max 60.
PingFigures ping_figures(const std::deque<std::uint32_t>& samples) {
  // Has to come first: minmax needs at least one element, and the average below would divide by
  // zero.
  if (samples.empty()) return {"…", "Round trip to the server", Grade::good};
  const auto [low, high] = std::ranges::minmax(samples);
  // The 64-bit start value makes accumulate add in 64 bits, where a 32-bit sum could wrap. The
  // division drops the fraction: 40 and 45 average to 42.
  const std::uint64_t sum = std::accumulate(samples.begin(), samples.end(), std::uint64_t{0});
  const std::uint64_t average = sum / samples.size();
  return {fmt::format("{} ms", samples.back()),
          fmt::format("Round trip to the server — avg {} ms, min {}, max {} over the last {} samples",
                      average, low, high, samples.size()),
          ping_grade(samples.back())};
}

// A missing figure shows as a dash, because "0 ms" would read as a perfect measurement.
std::string conn_jitter_text(std::optional<float> ms) {
  return ms ? fixed_figure(*ms, 0) + " ms" : std::string("—");
}

// "voice-conn-value" with the grade word and, for the own stream while it is quiet, "idle".
std::string conn_value_class(std::optional<Grade> grade, bool idle) {
  std::string out = "voice-conn-value";
  if (grade) fmt::format_to(std::back_inserter(out), " {}", grade_word(*grade));
  if (idle) out += " idle";
  return out;
}

// The cells come row by row as label, Out, In, and the empty first span holds the label column's
// place in the header. Only Out cells take the idle flag, since a quiet microphone says nothing
// about the incoming streams.
ui::Element stats_grid(const ::kestrune::models::VoiceNetStats& n) {
  // Below 1 kbit/s the microphone sends nothing (muted or silent): its figures are the last ones.
  const bool idle = n.send_kbps < 1.0f;
  const std::string out_tip =
      idle ? std::string("Not sending right now (muted or silent) — last reported values")
           : fmt::format("Your mic, as the server receives it ({} packets)", n.send_packets);
  const std::string in_tip = fmt::format("Everyone else, as you receive them ({} streams, {} packets)",
                                         n.recv_streams, n.recv_packets);
  return div(
      {cls("voice-conn-grid")},
      // header
      span(), span({cls(idle ? "voice-conn-col idle" : "voice-conn-col"), title(out_tip)}, "Out"),
      span({cls("voice-conn-col"), title(in_tip)}, "In"),
      // loss
      span({cls("voice-conn-label")}, "Loss"),
      span({cls(conn_value_class(loss_grade(n.send_loss), idle))}, loss_text(n.send_loss)),
      span({cls(conn_value_class(loss_grade(n.recv_loss), false))}, loss_text(n.recv_loss)),
      // jitter
      span({cls("voice-conn-label"), title("Variation in packet arrival times (incoming: worst stream)")},
           "Jitter"),
      span({cls(conn_value_class(jitter_grade(n.send_jitter_ms), idle))}, conn_jitter_text(n.send_jitter_ms)),
      span({cls(conn_value_class(jitter_grade(n.recv_jitter_ms), false))},
           conn_jitter_text(n.recv_jitter_ms)),
      // bitrate
      span({cls("voice-conn-label")}, "Bitrate"),
      span({cls(conn_value_class(std::nullopt, idle))}, fixed_figure(n.send_kbps, 0) + " kbps"),
      span({cls(conn_value_class(std::nullopt, false))}, fixed_figure(n.recv_kbps, 0) + " kbps"));
}

}  // namespace

ui::Element VoiceConnectionPopover(const VoiceConnectionPopoverProps& p) {
  const auto& s = *p.state;
  const auto address = s.voice.voice_server.get().value_or("");
  // The call may run on another server than the one on view, so the name in view is used only when
  // both are the same.
  const std::string server =
      s.viewing_voice_server() ? s.server.server_name.get() : s.voice.voice_server_name.get();
  const std::string place = fmt::format("{} / {}", p.channel_name, server);

  const auto& history = s.server.ping_history.read();
  const auto samples = history.find(address);
  // Static, so that both arms of the conditional below name a lasting deque and the history is
  // passed by reference instead of copied.
  static const std::deque<std::uint32_t> no_samples;
  const PingFigures ping = ping_figures(samples == history.end() ? no_samples : samples->second);

  const auto& stats = s.voice.voice_net_stats.read();
  ui::Element body;
  // The header still shows the ping here, as it does not depend on the engine's report.
  if (!stats) {
    body = div({cls("voice-conn-note")}, "Waiting for the first report…");
  } else {
    // A report may come without a media round trip; the line is then left out and the grid stands
    // alone.
    body = fragment(
        stats_grid(*stats),
        stats->rtt_ms
            ? div({cls("voice-conn-note"), title("Round trip measured on the audio stream itself (RTCP)")},
                  fmt::format("Media round trip {} ms", fixed_figure(*stats->rtt_ms, 0)))
            : ui::none());
  }
  return fragment(
      ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{p.state, p.onclose, true}),
      div({cls("voice-conn-popover")},
          div({cls("voice-conn-header")},
              span({cls("voice-conn-sub"), common::cleaned_text(), title(place)}, place),
              span({cls(fmt::format("voice-conn-ping {}", grade_word(ping.grade))), title(ping.summary)},
                   ping.text)),
          std::move(body)));
}

}  // namespace kestrune::components::voice
