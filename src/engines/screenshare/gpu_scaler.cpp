// The letterboxing RGBA scaler and the RGBA-to-NV12 converter.

#include <algorithm>
#include <cmath>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

namespace {

// The include supplies the array's whole initialiser, so the shader words are compiled into the
// binary and nothing is loaded at run time.
const std::uint32_t kScaleFrag[] =
#include "scale.frag.inc"
    ;
const std::uint32_t kLumaFrag[] =
#include "nv12_luma.frag.inc"
    ;
const std::uint32_t kChromaFrag[] =
#include "nv12_chroma.frag.inc"
    ;

// Sources are sampled: bring one there if a copy or upload left it elsewhere.
void make_sampled(Recorder& rec, GpuTexture& source) {
  // A source that is already readable by shaders gets no barrier. Otherwise transition also
  // updates source.layout, so the next draw from it skips this step.
  if (source.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    rec.transition(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  }
}

}  // namespace

// Fits the source inside the target with its aspect ratio kept, and centres it. For 1920x1080 into
// 1280x1024 the ratios are 0.667 and 0.948. The smaller one wins, giving 1280x720 at x 0, y 152.
Viewport letterbox(std::uint32_t source_w, std::uint32_t source_h, std::uint32_t target_w,
                   std::uint32_t target_h) {
  const float sw = float(source_w), sh = float(source_h), tw = float(target_w), th = float(target_h);
  const float wr = tw / sw, hr = th / sh;
  // A side that is zero in both source and target gives 0/0, which is NaN. std::min returns its
  // first argument when the comparison is false, so a NaN hr already yields wr, and only a NaN wr
  // needs this test.
  const float scale = std::isnan(wr) ? hr : std::min(wr, hr);
  Viewport v;
  // The inner min stops float rounding from pushing the width past the target, and the outer max
  // keeps a very thin picture at least one pixel wide.
  v.width = std::max(std::min(sw * scale, tw), 1.0f);
  v.height = std::max(std::min(sh * scale, th), 1.0f);
  // With a 0x0 source and a non-empty target, scale is infinite and 0 * infinity is NaN. That
  // passes through both min and max above, so it is replaced by one pixel here.
  if (std::isnan(v.width)) v.width = 1.0f;
  if (std::isnan(v.height)) v.height = 1.0f;
  v.x = (tw - v.width) / 2.0f;
  v.y = (th - v.height) / 2.0f;
  return v;
}

// ---- RgbaScaler -----------------------------------------------------------------

struct RgbaScaler::Objects {
  std::unique_ptr<FullscreenPass> pass;
};

RgbaScaler::RgbaScaler(std::unique_ptr<Objects> objects) : objects_(std::move(objects)) {}
// The moves and the destructor are defaulted here, below the definition of Objects, because
// unique_ptr needs the complete type to delete it.
RgbaScaler::RgbaScaler(RgbaScaler&&) noexcept = default;
RgbaScaler& RgbaScaler::operator=(RgbaScaler&&) noexcept = default;
RgbaScaler::~RgbaScaler() = default;

Result<RgbaScaler> RgbaScaler::create(std::shared_ptr<GpuDevice> device) {
  auto objects = std::make_unique<Objects>();
  objects->pass = KESTRUNE_TRY(
      create_fullscreen_pass(std::move(device), kScaleFrag, VK_FORMAT_R8G8B8A8_UNORM, VK_FILTER_LINEAR));
  return RgbaScaler(std::move(objects));
}

// Nulling the other group's pool leaves its destructor nothing to destroy, so each descriptor pool
// has one owner.
RgbaScaler::BindGroup::BindGroup(BindGroup&& other) noexcept
    : device_(std::move(other.device_)),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      set_(std::exchange(other.set_, VK_NULL_HANDLE)),
      texture_(std::move(other.texture_)) {}

RgbaScaler::BindGroup& RgbaScaler::BindGroup::operator=(BindGroup&& other) noexcept {
  if (this != &other) {
    // The group's own pool has to go before the handle is overwritten. Its descriptor set is freed
    // along with it, so set_ needs no call of its own.
    if (device_ && pool_) vkDestroyDescriptorPool(device_->handle(), pool_, nullptr);
    device_ = std::move(other.device_);
    pool_ = std::exchange(other.pool_, VK_NULL_HANDLE);
    set_ = std::exchange(other.set_, VK_NULL_HANDLE);
    texture_ = std::move(other.texture_);
  }
  return *this;
}

RgbaScaler::BindGroup::~BindGroup() {
  if (device_ && pool_) vkDestroyDescriptorPool(device_->handle(), pool_, nullptr);
}

Result<RgbaScaler::BindGroup> RgbaScaler::bind_texture(std::shared_ptr<GpuTexture> source) const {
  auto binding = KESTRUNE_TRY(bind_source(*objects_->pass, source->view()));
  BindGroup group;
  group.device_ = binding->device;
  // Takes the pool out of the temporary binding, so the group alone destroys it. The group also
  // holds the texture, which keeps the view behind the descriptor set alive.
  group.pool_ = std::exchange(binding->pool, VK_NULL_HANDLE);
  group.set_ = binding->set;
  group.texture_ = std::move(source);
  return group;
}

Result<Submission> RgbaScaler::draw_scaled(const BindGroup& source, std::uint32_t source_w,
                                           std::uint32_t source_h,
                                           const std::shared_ptr<GpuTexture>& target) {
  auto rec = KESTRUNE_TRY(Recorder::begin(objects_->pass->device));
  make_sampled(rec, *source.texture_);
  KESTRUNE_TRY(record_pass(rec, *objects_->pass, source.set_, *target,
                           letterbox(source_w, source_h, target->width(), target->height())));
  // The submission holds both textures until the GPU is done. The descriptor pool stays with the
  // BindGroup, so the group must outlive the drawing as well.
  rec.keep(source.texture_);
  rec.keep(target);
  return std::move(rec).submit();
}

// ---- RgbaToNv12 -------------------------------------------------------------------

struct RgbaToNv12::Objects {
  std::unique_ptr<FullscreenPass> luma;
  std::unique_ptr<FullscreenPass> chroma;
};

RgbaToNv12::RgbaToNv12(std::unique_ptr<Objects> objects) : objects_(std::move(objects)) {}
RgbaToNv12::RgbaToNv12(RgbaToNv12&&) noexcept = default;
RgbaToNv12& RgbaToNv12::operator=(RgbaToNv12&&) noexcept = default;
RgbaToNv12::~RgbaToNv12() = default;

Result<RgbaToNv12> RgbaToNv12::create(std::shared_ptr<GpuDevice> device) {
  auto objects = std::make_unique<Objects>();
  objects->luma =
      KESTRUNE_TRY(create_fullscreen_pass(device, kLumaFrag, VK_FORMAT_R8_UNORM, VK_FILTER_NEAREST));
  // The device is copied into the luma pass and moved only here, at its last use.
  objects->chroma = KESTRUNE_TRY(
      create_fullscreen_pass(std::move(device), kChromaFrag, VK_FORMAT_R8G8_UNORM, VK_FILTER_NEAREST));
  return RgbaToNv12(std::move(objects));
}

Result<Submission> RgbaToNv12::convert(const std::shared_ptr<GpuTexture>& source, const Nv12Texture& target) {
  // The conversion does not scale, so the source must match the luma size exactly.
  if (source->width() != target.width || source->height() != target.height) {
    return fail(fmt::format("NV12 conversion of {}x{} into {}x{}", source->width(), source->height(),
                            target.width, target.height));
  }
  // Each plane has its own pass, so the one source view is bound once for each.
  std::shared_ptr<SourceBinding> luma_binding = KESTRUNE_TRY(bind_source(*objects_->luma, source->view()));
  std::shared_ptr<SourceBinding> chroma_binding =
      KESTRUNE_TRY(bind_source(*objects_->chroma, source->view()));
  auto rec = KESTRUNE_TRY(Recorder::begin(objects_->luma->device));
  make_sampled(rec, *source);
  // Each plane is filled edge to edge using its own size: for a 1920x1080 target the chroma
  // viewport is 960x540.
  auto full = [](const GpuTexture& t) { return Viewport{0, 0, float(t.width()), float(t.height())}; };
  KESTRUNE_TRY(record_pass(rec, *objects_->luma, luma_binding->set, *target.luma, full(*target.luma)));
  KESTRUNE_TRY(
      record_pass(rec, *objects_->chroma, chroma_binding->set, *target.chroma, full(*target.chroma)));
  // Unlike draw_scaled, the bindings are created in this call, so the submission must hold them
  // too or their descriptor sets would die on return.
  rec.keep(luma_binding);
  rec.keep(chroma_binding);
  rec.keep(source);
  rec.keep(target.luma);
  rec.keep(target.chroma);
  return std::move(rec).submit();
}

}  // namespace kestrune::screenshare::gpu
