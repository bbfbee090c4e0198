#version 450
// One triangle over the whole viewport, from the vertex index alone: a is
// (0,0), (2,0), (0,2). Vulkan's clip space has y pointing down, so the
// texture coordinate is a itself: the texture's first row is at the top.

layout(location = 0) out vec2 tex_coord;

void main() {
  const uint i = uint(gl_VertexIndex);
  const vec2 a = vec2(float((i << 1u) & 2u), float(i & 2u));
  gl_Position = vec4(a * 2.0 - 1.0, 0.0, 1.0);
  tex_coord = a;
}
