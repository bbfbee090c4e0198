#version 450
// An NV12 picture as two images (luma R8, chroma R8G8, one sampler for both,
// so chroma is scaled up by linear filtering) to RGB, limited-range BT.709.

layout(location = 0) in vec2 tex_coord;
layout(location = 0) out vec4 colour;

layout(set = 0, binding = 0) uniform texture2D y_texture;
layout(set = 0, binding = 1) uniform texture2D uv_texture;
layout(set = 0, binding = 2) uniform sampler sampler_;

void main() {
  const float luma = texture(sampler2D(y_texture, sampler_), tex_coord).r;
  const vec2 chroma = texture(sampler2D(uv_texture, sampler_), tex_coord).rg;
  const float y = clamp((luma - 16.0 / 255.0) / 0.85882352941, 0.0, 1.0);
  const float u = clamp((chroma.r - 16.0 / 255.0) / 0.87843137254, 0.0, 1.0);
  const float v = clamp((chroma.g - 16.0 / 255.0) / 0.87843137254, 0.0, 1.0);
  const float r = clamp(y + 1.5748 * (v - 0.5), 0.0, 1.0);
  const float g = clamp(y - 0.1873 * (u - 0.5) - 0.4681 * (v - 0.5), 0.0, 1.0);
  const float b = clamp(y + 1.8556 * (u - 0.5), 0.0, 1.0);
  colour = vec4(r, g, b, 1.0);
}
