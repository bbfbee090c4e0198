#pragma once
// How good a call's connection is, in the three words the voice card and its
// connection details colour by ("good", "fair", "poor", also class names),
// and the measured figures as those screens write them.
//
//   worst(ping_grade(120), loss_grade(0.004f))   // Grade::fair
//   fixed_figure(1.25f, 1)                        // "1.2": ties go to even

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::components::voice {

enum class Grade : std::uint8_t { good, fair, poor };

[[nodiscard]] std::string_view grade_word(Grade grade);
[[nodiscard]] Grade worst(Grade a, Grade b);

// Below 100 ms good, below 200 ms fair, else poor; no sample yet is good.
[[nodiscard]] Grade ping_grade(std::optional<std::uint32_t> ms);
// A loss fraction (0.05 is 5 %): from 1 % fair, from 5 % poor; none is good.
// The percentage is taken in 32-bit float, so 0.01 is exactly 1 %.
[[nodiscard]] Grade loss_grade(std::optional<float> fraction);
// From 20 ms fair, from 40 ms poor; none is good.
[[nodiscard]] Grade jitter_grade(std::optional<float> ms);

// `value` with exactly `decimals` decimals, rounded to the nearest, ties to even.
[[nodiscard]] std::string fixed_figure(float value, int decimals);
// A loss fraction as a percentage with one decimal ("1.2%"); "—" when absent.
[[nodiscard]] std::string loss_text(std::optional<float> fraction);

}  // namespace kestrune::components::voice
