#version 450
// BT.709 chroma, limited range, from the mean colour of each 2x2 block (a
// block cut by the right or bottom edge averages the pixels it has).
layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec2 chroma;

void main() {
  ivec2 size = textureSize(sampler2D(source, source_sampler), 0);
  ivec2 origin = ivec2(gl_FragCoord.xy) * 2;
  vec3 sum = vec3(0.0);
  float n = 0.0;
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      ivec2 p = origin + ivec2(dx, dy);
      if (p.x < size.x && p.y < size.y) {
        sum += texelFetch(sampler2D(source, source_sampler), p, 0).rgb;
        n += 1.0;
      }
    }
  }
  vec3 rgb = sum / max(n, 1.0);
  float u = dot(rgb, vec3(-0.1146, -0.3854, 0.5)) * (224.0 / 255.0) + 0.5;
  float v = dot(rgb, vec3(0.5, -0.4542, -0.0458)) * (224.0 / 255.0) + 0.5;
  chroma = clamp(vec2(u, v), 0.0, 1.0);
}
