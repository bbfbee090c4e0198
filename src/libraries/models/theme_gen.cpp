// Built with -ffp-contract=off (src/CMakeLists.txt): a fused multiply-add
// would round differently and shift colours by one step on some machines.
#include "models/theme_gen.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/unicode_text.hpp"

namespace kestrune::models::theme_gen {

namespace {

// Channels in linear light. They may lie outside 0..1 until oklch_to_hex has reduced the chroma
// and encode has clamped the rest.
struct Rgb {
  float r, g, b;
};

// The sRGB transfer curve undone: a straight line near black, a power curve above it. The OKLab
// matrices hold only for linear values.
float linearise(std::uint8_t value) {
  float x = static_cast<float>(value) / 255.0f;
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

// The reverse of linearise, rounded to the nearest step: 0.5 linear becomes about 0.7354 encoded,
// times 255 is 187.5 and a little, so 188.
std::uint8_t encode(float linear) {
  // NaN fails every comparison and would pass through the clamp into the cast.
  float x = std::isnan(linear) ? 0.0f : std::clamp(linear, 0.0f, 1.0f);
  float e = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
  float v = std::round(e * 255.0f);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Inverse OKLab with the published coefficients.
Rgb oklab_to_linear_srgb(float l, float a, float b) {
  float l_ = l + 0.3963377774f * a + 0.2158037573f * b;
  float m_ = l - 0.1055613458f * a - 0.0638541728f * b;
  float s_ = l - 0.0894841775f * a - 1.2914855480f * b;
  // Cubing undoes the cube roots rgb_to_oklch takes.
  float lc = l_ * l_ * l_;
  float mc = m_ * m_ * m_;
  float sc = s_ * s_ * s_;
  return {
      4.0767416621f * lc - 3.3077115913f * mc + 0.2309699292f * sc,
      -1.2684380046f * lc + 2.6097574011f * mc - 0.3413193965f * sc,
      -0.0041960863f * lc - 0.7034186147f * mc + 1.7076147010f * sc,
  };
}

Rgb oklch_to_linear_srgb(float l, float c, float h) {
  float radians = h * 0.017453292f;
  return oklab_to_linear_srgb(l, c * std::cos(radians), c * std::sin(radians));
}

// The small tolerance lets colours on the edge of sRGB, such as pure white, pass despite rounding
// in the matrices; encode clamps the excess. A NaN channel counts as outside.
bool in_gamut(const Rgb& x) {
  auto ok = [](float v) { return v >= -0.0001f && v <= 1.0001f; };
  return ok(x.r) && ok(x.g) && ok(x.b);
}

float positive_degrees(float d) {
  // fmod keeps the sign of its dividend, so a negative remainder is moved up one turn: -30 gives
  // 330, 400 gives 40.
  float m = std::fmod(d, 360.0f);
  return m < 0.0f ? m + 360.0f : m;
}

float hue_distance(float x, float y) {
  float d = positive_degrees(x - y);
  // The shorter way round the circle, at most 180: for 350 and 10 the difference is 340, the
  // result 20.
  return std::min(d, 360.0f - d);
}

float lerp(float p, float q, float t) { return (q - p) * t + p; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Oklch rgb_to_oklch(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  float r = linearise(r8), g = linearise(g8), b = linearise(b8);
  float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
  float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
  float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
  float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  float lightness = 0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_;
  float a = 1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_;
  float bb = 0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_;
  // For a grey, a and bb are only rounding residue, so the hue is arbitrary; infer_seed checks the
  // chroma before it uses one.
  float hue = positive_degrees(std::atan2(bb, a) * 57.29578f);
  return {lightness, std::hypot(a, bb), hue};
}

std::optional<Oklch> hex_to_oklch(std::string_view text) {
  text = base::unicode::trim(text);
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb_to_oklch(channels[0], channels[1], channels[2]);
}

std::string oklch_to_hex(float l, float c, float h) {
  // A hue that is no angle carries no colour: such a colour is grey.
  if (!std::isfinite(h)) h = c = 0.0f;
  l = std::isnan(l) ? 0.0f : clamp01(l);
  Rgb linear = oklch_to_linear_srgb(l, c, h);
  if (!in_gamut(linear)) {
    // Bisection on chroma alone, so lightness and hue are kept. `low` is 0 or a chroma found to
    // fit, `high` one that does not; 20 halvings narrow the gap to about a millionth of c.
    float low = 0.0f, high = c;
    for (int i = 0; i < 20; ++i) {
      float mid = (low + high) * 0.5f;
      if (in_gamut(oklch_to_linear_srgb(l, mid, h)))
        low = mid;
      else
        high = mid;
    }
    // Recomputed from `low`, since the last `mid` tried may have been outside.
    linear = oklch_to_linear_srgb(l, low, h);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (float channel : {linear.r, linear.g, linear.b}) {
    std::uint8_t v = encode(channel);
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

// Runs the formulas of generate backwards on a few colours, so the constants in both must change
// together. The accent text is copied even when unreadable; generate then uses its own fallback
// accent.
models::ThemeSeed infer_seed(const models::CustomTheme& theme, bool fancy) {
  std::optional<Oklch> accent = hex_to_oklch(theme.accent);
  float accent_hue = accent ? accent->h : 274.0f;

  std::optional<Oklch> secondary = hex_to_oklch(theme.bg_secondary);
  // With an unreadable background the candidate equals the accent's hue, so no separate tint hue
  // is stored.
  float candidate = secondary ? secondary->h : accent_hue;
  float tint_chroma = secondary ? secondary->c : 0.008f;

  models::ThemeSeed seed;
  seed.accent = theme.accent;
  // A nearly grey background has no meaningful hue. One within 12 degrees of the accent is left
  // out, so the tint keeps following the accent when that changes.
  if (tint_chroma >= 0.004f && hue_distance(candidate, accent_hue) > 12.0f) seed.tint_hue = candidate;
  // generate gives bg_secondary a chroma of 0.05 times the tint, so a chroma of 0.02 means a tint
  // of 0.4.
  seed.tint = clamp01(tint_chroma / 0.05f);
  if (fancy) {
    std::optional<Oklch> primary = hex_to_oklch(theme.bg_primary);
    seed.brightness = clamp01(primary ? (primary->l - 0.06f) / 0.18f : 0.40555555f);
  } else {
    // The fallback corresponds to a lightness of 0.297, the upper end of the span generate
    // interpolates over.
    seed.brightness = clamp01(secondary ? (secondary->l - 0.1f) / 0.24f : 0.8208333f);
  }
  std::optional<Oklch> text = hex_to_oklch(theme.text_primary);
  // Reverses the text_primary formula: lightness 0.92 gives 0.06 / 0.12 = 0.5.
  seed.contrast = clamp01(text ? (text->l - 0.86f) / 0.12f : 0.33333302f);
  return seed;
}

models::CustomTheme generate(const models::ThemeSeed& seed, bool fancy) {
  const Oklch a = hex_to_oklch(seed.accent).value_or(Oklch{0.577f, 0.209f, 274.0f});
  // A hue that is not finite is written as null, so it is treated as absent
  // here too: the palette is the same before and after a save.
  const float th = seed.tint_hue && std::isfinite(*seed.tint_hue) ? *seed.tint_hue : a.h;
  const float s = clamp01(seed.tint);
  const float b = clamp01(seed.brightness);
  const float c = clamp01(seed.contrast);
  const float tc = 0.05f * s;

  float p, ls, lt, lh, la;
  if (fancy) {
    // Fancy themes start from bg_primary and add fixed steps: brightness 0.5 gives p 0.15, ls 0.21
    // and la 0.24.
    p = b * 0.18f + 0.06f;
    ls = 0.06f + p;
    lt = 0.035f + p;
    lh = 0.07f + p;
    la = 0.09f + p;
  } else {
    ls = b * 0.24f + 0.1f;
    const float span = 0.297f - 0.139f;
    // Where bg_secondary sits between the two reference lightnesses; the offsets of the other
    // backgrounds are blended by it and shrink as the theme gets lighter.
    const float t = clamp01((ls - 0.139f) / span);
    // At brightness 0, ls is 0.1 and t is 0, so the sum is -0.039 and is raised to 0.
    p = std::max(ls + lerp(-0.139f, -0.058f, t), 0.0f);
    lt = ls + lerp(0.038f, 0.024f, t);
    lh = ls + lerp(0.083f, 0.040f, t);
    la = ls + lerp(0.122f, 0.083f, t);
  }

  // When the accent is itself a strong red, out.red is made lighter by 0.03 to set it apart. Hue 5
  // is 17 degrees from 22 and qualifies.
  const float e = a.c > 0.1f && hue_distance(a.h, 22.0f) < 25.0f ? 0.03f : 0.0f;

  const float top = std::max({0.0f, p, ls, lt, lh, la});
  // Dim text stays at least 0.05 lighter than the lightest background, and muted text 0.15 lighter
  // than dim. Plain theme, brightness 1, contrast 0: la is 0.423, so ld becomes 0.473 instead of
  // 0.4 and lm 0.623 instead of 0.57.
  const float ld = std::max(top + 0.05f, lerp(0.4f, 0.5f, c));
  const float lm = std::max(ld + 0.15f, lerp(0.57f, 0.72f, c));
  const float tx = 0.045f * s + 0.01f;
  const float text_step = 0.98f - 0.86f;

  models::CustomTheme out;
  out.bg_primary = oklch_to_hex(p, 0.6f * tc, th);
  out.bg_secondary = oklch_to_hex(ls, tc, th);
  out.bg_tertiary = oklch_to_hex(lt, 0.8f * tc, th);
  out.bg_hover = oklch_to_hex(lh, 0.6f * tc, th);
  out.bg_active = oklch_to_hex(la, 1.3f * tc, th);
  out.accent = oklch_to_hex(a.l, a.c, a.h);
  // A very dark accent can go below 0 here; oklch_to_hex clamps it.
  out.accent_hover = oklch_to_hex(a.l - 0.07f, a.c * 0.9f, a.h);
  out.text_primary = oklch_to_hex(0.86f + text_step * c, 0.02f * s, th);
  out.text_muted = oklch_to_hex(lm, tx, th);
  out.text_dim = oklch_to_hex(ld, tx, th);
  out.green = oklch_to_hex(0.64f + text_step * c, 0.16f, 152.0f);
  out.red = oklch_to_hex(lerp(0.637f, 0.67f, c) + e, 0.21f, 22.0f);
  out.glow = oklch_to_hex((p + 0.04f) + 0.11f * s, 0.07f * s + 0.01f, th);
  return out;
}

}  // namespace kestrune::models::theme_gen
