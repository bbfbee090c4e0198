// The share's H.264 encoder and the viewer's decoder over the video
// component: parameters, the one retry, the limits check and the lock.

#include <fmt/format.h>

#include <algorithm>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_log.hpp"

namespace kestrune::screenshare::gpu {

// Turns a stream's size, frame rate and bit rate into H.264 encoder settings, opens the encoder
// session and wraps the decoder session for the viewer. Settings are derived from what the adapter
// reports, checked against its limits and only then passed to the video component. If that first
// set-up fails, one more attempt is made with plainer tuning and variable rate. Decoding runs
// under the queue mutex shared with the device's other users.
Result<EncoderParams> encoder_params(std::span<const EncodeProfileCaps> caps, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t fps, std::uint32_t kbps,
                                     models::StreamProfile profile) {
  if (caps.empty()) return fail("the adapter reports no H.264 encode capabilities");
  // Zero counts as 1 kbps, and the 64-bit type keeps the later multiplication by 1000 from
  // overflowing for large rates.
  const std::uint64_t rate = std::uint64_t(std::max<std::uint32_t>(kbps, 1));
  EncoderParams p;
  auto offers = [&](H264Profile which) {
    return std::any_of(caps.begin(), caps.end(), [&](const auto& c) { return c.profile == which; });
  };
  // Baseline is the last resort and is not looked up here; if the adapter lacks it,
  // check_encoder_params rejects the result.
  p.profile = offers(H264Profile::High)   ? H264Profile::High
              : offers(H264Profile::Main) ? H264Profile::Main
                                          : H264Profile::Baseline;
  // Game streams get equal rates: 6000 kbps gives 6000000 twice. Others get a second rate 30
  // percent higher, here 7800000.
  if (profile == models::StreamProfile::Game) {
    p.rate_control = {RateControlMode::Cbr, rate * 1000, rate * 1000, 150};
  } else {
    p.rate_control = {RateControlMode::Vbr, rate * 1000, rate * 1300, 400};
  }
  p.quality_level = 0;
  p.tuning = Tuning::UltraLowLatency;
  // Counted in frames, so it spans two seconds: 60 fps gives 120. The lower bound keeps the period
  // at 1 when fps is 0.
  p.idr_period = std::max<std::uint32_t>(fps * 2, 1);
  p.fps = fps;
  p.width = width;
  p.height = height;
  return p;
}

// Works on its own copy and leaves profile, size and IDR period alone. For a stream that is not
// Game the rate control comes out the same as before, so only the tuning changes.
EncoderParams fallback_params(EncoderParams params, std::uint32_t kbps) {
  const std::uint64_t rate = std::uint64_t(std::max<std::uint32_t>(kbps, 1));
  params.tuning = Tuning::Default;
  params.rate_control = {RateControlMode::Vbr, rate * 1000, rate * 1300, 400};
  return params;
}

Result<void> check_encoder_params(std::span<const EncodeProfileCaps> caps, const EncoderParams& params) {
  auto it =
      std::find_if(caps.begin(), caps.end(), [&](const auto& c) { return c.profile == params.profile; });
  if (it == caps.end()) return fail(fmt::format("{} profile is not offered", profile_name(params.profile)));
  // Both limits are inclusive, and width and height are tested separately.
  if (params.width < it->min_extent.width || params.width > it->max_extent.width ||
      params.height < it->min_extent.height || params.height > it->max_extent.height) {
    return fail(fmt::format("{}x{} is outside the encoder's {}x{} to {}x{}", params.width, params.height,
                            it->min_extent.width, it->min_extent.height, it->max_extent.width,
                            it->max_extent.height));
  }
  // Levels count from 0, so with 4 offered the highest valid one is 3, and with 0 offered even
  // level 0 fails.
  if (params.quality_level >= it->quality_levels) {
    return fail(fmt::format("quality level {} is not below the {} offered", params.quality_level,
                            it->quality_levels));
  }
  const auto mode = static_cast<std::uint32_t>(params.rate_control.mode);
  // The mode's numeric value doubles as its bit in the adapter's mask. A mode of value 0 has no
  // bit to test and passes.
  if (mode != 0 && (it->rate_control_modes & mode) == 0) {
    return fail(fmt::format("rate control {} is not offered", rate_control_name(params.rate_control.mode)));
  }
  return {};
}

namespace {

// One component set-up for one parameter set.
Result<std::unique_ptr<EncoderSession>> create_session(const EncodeDevice& device,
                                                       const EncoderParams& params) {
  if (params.width == 0) return fail("zero width");
  if (params.height == 0) return fail("zero height");
  const auto& caps = device.adapter.encode_h264;
  auto it =
      std::find_if(caps.begin(), caps.end(), [&](const auto& c) { return c.profile == params.profile; });
  // Logged ahead of the check so that a rejected configuration can still be seen in the log; that
  // is why the missing profile, printed as 0 levels, has to be handled here.
  log().info(
      "screenshare: encoder config — {} profile, quality level {} of {} available, tuning {}, idr_period {}",
      profile_name(params.profile), params.quality_level, it == caps.end() ? 0 : it->quality_levels,
      tuning_name(params.tuning), params.idr_period);
  KESTRUNE_TRY(check_encoder_params(caps, params));
  return device.component->create_encoder(device.device, params);
}

}  // namespace

H264Encoder::H264Encoder(std::shared_ptr<GpuDevice> device, std::unique_ptr<EncoderSession> session,
                         EncoderParams params)
    : device_(std::move(device)), session_(std::move(session)), params_(params) {}

Result<H264Encoder> H264Encoder::create(const EncodeDevice& device, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t fps, std::uint32_t kbps,
                                        models::StreamProfile profile) {
  // An error here, from an adapter without encode capabilities, is returned at once; the retry
  // covers only the session set-up.
  auto params = KESTRUNE_TRY(encoder_params(device.adapter.encode_h264, width, height, fps, kbps, profile));
  auto session = create_session(device, params);
  if (!session) {
    log().warn("screenshare: {} encoder setup failed ({}), retrying with default tuning + VBR",
               profile == models::StreamProfile::Game ? "Game" : "Quality", session.error().message());
    // Overwriting `params` makes the encoder store the settings its session was really created
    // with.
    params = fallback_params(params, kbps);
    session = create_session(device, params);
    // The caller gets the second attempt's error; the first one appears only in the warning above.
    if (!session) return std::unexpected(session.error());
  }
  return H264Encoder(device.device, std::move(*session), params);
}

Result<std::vector<std::uint8_t>> H264Encoder::encode(const Nv12Texture& input, bool force_idr) {
  return session_->encode(input, force_idr);
}

H264Decoder::H264Decoder(std::shared_ptr<GpuDevice> device, std::shared_ptr<std::mutex> lock,
                         std::unique_ptr<DecoderSession> session)
    : device_(std::move(device)), lock_(std::move(lock)), session_(std::move(session)) {}

Result<H264Decoder> H264Decoder::create(VideoComponent& component, std::shared_ptr<GpuDevice> device,
                                        std::shared_ptr<std::mutex> queue_lock) {
  // The device is passed on without a move because the decoder built on the next line still needs
  // it.
  auto session = KESTRUNE_TRY(component.create_decoder(device));
  return H264Decoder(std::move(device), std::move(queue_lock), std::move(session));
}

Result<std::vector<DecodedFrame>> H264Decoder::decode(std::span<const std::uint8_t> access_unit) {
  // Held for the whole decode call, so other holders of this mutex wait until it returns. The
  // pointer is followed unchecked, so create must be given a real mutex.
  std::lock_guard lock(*lock_);
  return session_->decode(access_unit);
}

}  // namespace kestrune::screenshare::gpu
