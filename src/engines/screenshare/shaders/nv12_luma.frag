#version 450
// BT.709 luma, limited range, one texel per output pixel.
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out float luma;

void main() {
  vec3 rgb = texelFetch(sampler2D(source, source_sampler), ivec2(gl_FragCoord.xy), 0).rgb;
  float y = dot(rgb, vec3(0.2126, 0.7152, 0.0722)) * (219.0 / 255.0) + 16.0 / 255.0;
  luma = clamp(y, 0.0, 1.0);
}
