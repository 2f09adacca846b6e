#include "graphics/shaders/shader_sources.h"

const char* const k_quad_vertex_shader = R"(
#version 130
in vec4 v;
out vec2 t;
void main()
{
    gl_Position = vec4(v.xy, 0, 1);
    t = v.zw;
})";

const char* const k_texcoord_vertex_shader = R"(
#version 130
in vec4 v;
out vec2 t;
void main()
{
    gl_Position = vec4(v.xy, 0, 1);
    t = vec4(v.zw, 0, 1).xy;
})";

// v.z is the corner (0, 1 at end 0; 2, 3 at end 1; 0, 2 on one side, 1, 3
// on the other), v.w the taper weight of that corner's end. The fragment text
// divides t.xy by t.w, so the texture spreads evenly over a quad whose two
// ends differ in width.
const char* const k_rope_vertex_shader = R"(
#version 130
in vec4 v;
out vec4 t;
void main()
{
    gl_Position = vec4(v.xy, 0, 1);
    float w = v.w;
    if (v.z == 0.0)
        t = vec4(0, 0, 0, w);
    else if (v.z == 1.0)
        t = vec4(0, w, 0, w);
    else if (v.z == 2.0)
        t = vec4(w, 0, 0, w);
    else
        t = vec4(w, w, 0, w);
})";

const char* const k_flat_fragment_shader = R"(
#version 130
in vec2 t;
uniform vec4 g_color;
void main()
{
    gl_FragColor = g_color;
})";

const char* const k_sprite_fragment_shader = R"(
#version 130
in vec2 t;
uniform sampler2D g_texture;
uniform vec4 g_color;
void main()
{
    vec4 tex = texture(g_texture,t.xy);
    gl_FragColor = tex * g_color;
})";

// White g_color: the image in its own colours, its alpha scaled by g_color.a.
// Any other colour: the image's silhouette in that colour.
const char* const k_medallion_fragment_shader = R"(
#version 130
in vec2 t;
uniform sampler2D g_texture;
uniform vec4 g_color;
void main()
{
    vec4 tex = texture(g_texture,t.xy);
    if ( g_color.xyz == vec3(1,1,1) )
        gl_FragColor = vec4(tex.r, tex.g, tex.b, tex.a * g_color.a);
    else
        gl_FragColor = vec4(g_color.r, g_color.g, g_color.b, tex.a);
})";

const char* const k_text_fragment_shader = R"(
#version 130
in vec2 t;
uniform sampler2D g_glyphs;
uniform vec4 g_color;
void main()
{
    gl_FragColor = vec4(1, 1, 1, texture(g_glyphs,t).a) * g_color;
})";

// g_control: x stiffness, y damping, z length factor, each 0 to 1.
// Stiffness sharpens the shading across the rope (gain), damping greys it
// (saturate), the length factor shortens the stretch of image shown.
const char* const k_rope_fragment_shader = R"(
#version 130
in vec4 t;
uniform vec3 g_control;
uniform sampler2D g_texture;
uniform vec4 g_color;

float bias(float x, float b)
{
    return x / (( 1 / b - 2 ) * ( 1 - x ) + 1);
}

float gain(float x, float g)
{
    if (x < 1.0)
        return bias(x, g) * 0.5;
    else
        return bias(x - 1.0, 1.0 - g) * 0.5 + 0.5;
}

vec4 saturate(vec4 color, float c)
{
    float p = sqrt(0.299 * color.r * color.r + 0.587 * color.g * color.g + 0.114 * color.b * color.b);
    return vec4(p + (color.r - p) * c, p + (color.g - p) * c, p + (color.b - p) * c, color.a);
}

void main()
{
    float tx = (t.x/t.w)*(1.0f-0.75f*g_control.z);
    float ty = gain((t.y / t.w) * 2.0, (1.0 - g_control.x) * (1.0 - bias(g_control.x, 0.4)) * 0.6 + 0.1);
    vec4 tex = saturate(texture(g_texture, vec2(tx, ty)), (1.0 - bias(g_control.y, 0.6)) * 3.0);
    if ( g_color.xyz == vec3(1,1,1) )
        gl_FragColor = vec4(tex.rgb, tex.a * g_color.a);
    else
        gl_FragColor = vec4(g_color.rgb, tex.a);
})";

