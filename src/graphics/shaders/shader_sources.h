#pragma once
// The GLSL 1.30 texts of the five shader pairs. Each text starts with a line
// break and "#version 130" and ends without a line break.
//
// Every program takes one input, v (vertex attribute 0, four floats): v.xy is
// the position in normalised device coordinates (no matrix anywhere), v.zw is
// per-vertex data: texture coordinates, or the rope's corner id and taper.
//
// Pairs: flat = quad + flat, sprite = quad + sprite, medallion = texcoord +
// medallion, text = texcoord + text, rope = rope + rope.

extern const char* const k_quad_vertex_shader;
extern const char* const k_texcoord_vertex_shader;
extern const char* const k_rope_vertex_shader;

extern const char* const k_flat_fragment_shader;
extern const char* const k_sprite_fragment_shader;
extern const char* const k_medallion_fragment_shader;
extern const char* const k_text_fragment_shader;
extern const char* const k_rope_fragment_shader;

