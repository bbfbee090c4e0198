#version 450
// An RGBA picture as it is, alpha included.

layout(location = 0) in vec2 tex_coord;
layout(location = 0) out vec4 colour;

layout(set = 0, binding = 0) uniform texture2D src_texture;
layout(set = 0, binding = 1) uniform sampler src_sampler;

void main() { colour = texture(sampler2D(src_texture, src_sampler), tex_coord); }
