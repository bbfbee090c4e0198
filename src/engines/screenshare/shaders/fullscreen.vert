#version 450
// One triangle that covers the viewport, from the vertex index alone.
// Vulkan's y axis points down, so v = y * 0.5 + 0.5 puts the texture's top
// row at the top.
layout(location = 0) out vec2 uv;

void main() {
  vec2 positions[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  vec2 p = positions[gl_VertexIndex];
  gl_Position = vec4(p, 0.0, 1.0);
  uv = vec2(p.x * 0.5 + 0.5, p.y * 0.5 + 0.5);
}
