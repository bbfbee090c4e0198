#include "components/voice/connection_grade.hpp"

#include <fmt/format.h>

namespace kestrune::components::voice {

std::string_view grade_word(Grade grade) {
  switch (grade) {
    case Grade::fair:
      return "fair";
    case Grade::poor:
      return "poor";
    case Grade::good:
      break;
  }
  return "good";
}

Grade worst(Grade a, Grade b) { return a > b ? a : b; }

Grade ping_grade(std::optional<std::uint32_t> ms) {
  if (!ms || *ms < 100) return Grade::good;
  return *ms < 200 ? Grade::fair : Grade::poor;
}

Grade loss_grade(std::optional<float> fraction) {
  if (!fraction) return Grade::good;
  // In float on purpose: 0.01f widened to double is 0.9999999776 %, which would read as good.
  const float percent = *fraction * 100.0f;
  if (percent >= 5.0f) return Grade::poor;
  return percent >= 1.0f ? Grade::fair : Grade::good;
}

Grade jitter_grade(std::optional<float> ms) {
  if (!ms) return Grade::good;
  if (*ms >= 40.0f) return Grade::poor;
  return *ms >= 20.0f ? Grade::fair : Grade::good;
}

std::string fixed_figure(float value, int decimals) {
  // fmt rounds the exact binary value and sends exact ties to the even digit.
  return fmt::format("{:.{}f}", value, decimals);
}

std::string loss_text(std::optional<float> fraction) {
  if (!fraction) return "—";
  return fixed_figure(*fraction * 100.0f, 1) + "%";
}

}  // namespace kestrune::components::voice
