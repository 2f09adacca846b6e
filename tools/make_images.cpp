// Draws the program's five sprite images into data/rsc/:
//   medallion.png  a golden medallion, lit from the top left
//   fixed.png      the anchor: a steel screw head on a hexagonal plate
//   rope.png       a twisted hemp rope; x runs along it, rows across it,
//                  lightest in the middle row and darkening to both edges,
//                  as the rope shader samples it
//   logos.png      the word "Halvora" in gold, for the intro
//   dust.png       a soft, faint cloud of dust
// Usage: make_images [OUTPUT_DIR [FONT]]  (defaults: data/rsc, OUTPUT_DIR/font.ttf)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "png_writer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
double mix(double a, double b, double t) { return a + (b - a) * t; }

// Small deterministic value noise, so the images come out the same each run.
double hash(int x, int y, int seed) {
  unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u +
               static_cast<unsigned>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}
double value_noise(double x, double y, int seed) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = smoothstep(0, 1, x - x0), fy = smoothstep(0, 1, y - y0);
  return mix(mix(hash(x0, y0, seed), hash(x0 + 1, y0, seed), fx),
             mix(hash(x0, y0 + 1, seed), hash(x0 + 1, y0 + 1, seed), fx), fy);
}
double fractal_noise(double x, double y, int seed) {
  double sum = 0, amplitude = 0.5;
  for (int octave = 0; octave < 5; ++octave) {
    sum += amplitude * value_noise(x, y, seed + octave);
    x *= 2.03, y *= 2.03, amplitude *= 0.5;
  }
  return sum;
}

// Renders with 4 x 4 samples per pixel; the shader gets coordinates from -1
// to 1 across the image's shorter side (y down), and returns premultiplied
// colour, which is averaged and then divided back by coverage.
std::vector<unsigned char> render(int w, int h, const std::function<Rgba(double, double)>& shade) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
  const double unit = 2.0 / std::min(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgba sum;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double u = (x + (sx + 0.5) / 4 - w / 2.0) * unit;
          const double v = (y + (sy + 0.5) / 4 - h / 2.0) * unit;
          const Rgba c = shade(u, v);
          sum.r += c.r * c.a, sum.g += c.g * c.a, sum.b += c.b * c.a, sum.a += c.a;
        }
      unsigned char* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      const double a = sum.a / 16;
      p[3] = static_cast<unsigned char>(std::lround(255 * clamp01(a)));
      if (sum.a > 0) {
        p[0] = static_cast<unsigned char>(std::lround(255 * clamp01(sum.r / sum.a)));
        p[1] = static_cast<unsigned char>(std::lround(255 * clamp01(sum.g / sum.a)));
        p[2] = static_cast<unsigned char>(std::lround(255 * clamp01(sum.b / sum.a)));
      }
    }
  return out;
}

// Lights a surface given by a height field: Lambert plus a Blinn highlight,
// the light from the top left and in front.
struct Light {
  double diffuse, specular;
};
Light light_height_field(const std::function<double(double, double)>& height, double u, double v,
                         double relief, double shininess) {
  const double e = 0.004;
  const double hx = (height(u + e, v) - height(u - e, v)) / (2 * e) * relief;
  const double hy = (height(u, v + e) - height(u, v - e)) / (2 * e) * relief;
  double nx = -hx, ny = -hy, nz = 1;
  const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
  nx /= nl, ny /= nl, nz /= nl;
  double lx = -0.45, ly = -0.55, lz = 0.70;  // y down: the light is above left
  const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ll, ly /= ll, lz /= ll;
  const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
  double hx2 = lx, hy2 = ly, hz2 = lz + 1;
  const double hl = std::sqrt(hx2 * hx2 + hy2 * hy2 + hz2 * hz2);
  const double specular = std::pow(std::max(0.0, (nx * hx2 + ny * hy2 + nz * hz2) / hl), shininess);
  return {diffuse, specular};
}

std::vector<unsigned char> medallion(int size) {
  auto height = [](double u, double v) {
    const double r = std::sqrt(u * u + v * v);
    const double angle = std::atan2(v, u);
    double h = 0;
    // Rounded rim.
    const double rim = smoothstep(0.97, 0.90, r) * smoothstep(0.70, 0.80, r);
    h += 0.55 * std::sin(kPi * clamp01((r - 0.72) / 0.25)) * (r > 0.72 ? 1 : 0) + 0.05 * rim;
    // A groove inside the rim, then the gently domed field.
    h -= 0.15 * std::exp(-std::pow((r - 0.70) / 0.025, 2));
    h += r < 0.70 ? 0.25 * (1 - (r / 0.70) * (r / 0.70)) : 0;
    // Twelve engraved rays across the field.
    const double ray = std::pow(std::fabs(std::cos(6 * angle)), 40);
    h -= (r > 0.30 && r < 0.64) ? 0.05 * ray * smoothstep(0.30, 0.36, r) * smoothstep(0.64, 0.58, r)
                                : 0;
    // The raised central boss.
    h += 0.35 * smoothstep(0.26, 0.20, r) * std::sqrt(std::max(0.0, 1 - (r / 0.26) * (r / 0.26)));
    return h;
  };
  return render(size, size, [&](double u, double v) {
    const double r = std::sqrt(u * u + v * v);
    if (r > 0.985) return Rgba{};
    const Light l = light_height_field(height, u, v, 1.6, 28);
    const double grain = 0.94 + 0.06 * fractal_noise(u * 9 + 3, v * 9 + 7, 11);
    const double shade = (0.28 + 0.85 * l.diffuse) * grain;
    Rgba c;
    c.r = 0.86 * shade + 0.75 * l.specular;
    c.g = 0.64 * shade + 0.68 * l.specular;
    c.b = 0.22 * shade + 0.45 * l.specular;
    c.a = smoothstep(0.985, 0.955, r);
    // A dark edge line so the coin reads against ropes of the same hue.
    const double edge = smoothstep(0.93, 0.975, r);
    c.r = mix(c.r, 0.30, edge * 0.7), c.g = mix(c.g, 0.18, edge * 0.7),
    c.b = mix(c.b, 0.05, edge * 0.7);
    return c;
  });
}

std::vector<unsigned char> anchor(int size) {
  // Distance to a flat-topped hexagon of "radius" 1 (to the flat sides).
  auto hex = [](double u, double v) {
    const double x = std::fabs(u), y = std::fabs(v);
    return std::max(x * 0.8660254 + y * 0.5, y) / 0.8660254 * 0.8660254;
  };
  auto height = [&](double u, double v) {
    const double d = hex(u, v) / 0.86;  // 1 at the plate's edge
    const double r = std::sqrt(u * u + v * v);
    double h = 0.4 * smoothstep(1.0, 0.88, d);  // bevelled plate
    // Domed screw head with a cross slot.
    const double head = std::sqrt(std::max(0.0, 1 - (r / 0.5) * (r / 0.5)));
    h += 0.35 * head;
    const double slot = (std::fabs(u) < 0.06 || std::fabs(v) < 0.06) && r < 0.42 ? 1 : 0;
    h -= 0.25 * slot * smoothstep(0.42, 0.36, r);
    return h;
  };
  return render(size, size, [&](double u, double v) {
    const double d = hex(u, v) / 0.86;
    if (d > 1.02) return Rgba{};
    const double r = std::sqrt(u * u + v * v);
    const Light l = light_height_field(height, u, v, 1.4, 40);
    const bool in_slot = (std::fabs(u) < 0.06 || std::fabs(v) < 0.06) && r < 0.40;
    const double brushed = 0.93 + 0.07 * value_noise(u * 40, v * 3, 5);
    double shade = (0.25 + 0.8 * l.diffuse) * brushed * (in_slot ? 0.35 : 1.0);
    // The plate is darker blued steel, the head bright steel.
    const double on_head = smoothstep(0.52, 0.48, r);
    Rgba c;
    c.r = mix(0.30, 0.70, on_head) * shade + 0.8 * l.specular;
    c.g = mix(0.38, 0.74, on_head) * shade + 0.8 * l.specular;
    c.b = mix(0.52, 0.80, on_head) * shade + 0.85 * l.specular;
    c.a = smoothstep(1.02, 0.98, d);
    const double edge = smoothstep(0.93, 1.0, d);
    c.r = mix(c.r, 0.08, edge * 0.8), c.g = mix(c.g, 0.10, edge * 0.8),
    c.b = mix(c.b, 0.14, edge * 0.8);
    return c;
  });
}

std::vector<unsigned char> rope(int w, int h) {
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
  const int strands = 3, twists = 6;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int s = 0; s < 16; ++s) {
        const double along = (x + (s % 4 + 0.5) / 4) / w;  // 0..1 along the rope
        const double across = (y + (s / 4 + 0.5) / 4) / h * 2 - 1;  // -1..1 across it
        // The rope as a cylinder seen from the side: brightest in the middle row.
        const double depth = std::sqrt(std::max(0.0, 1 - across * across));
        // Strands wind round it: a strand boundary every 1/strands of a turn.
        const double phase = along * twists * strands + std::asin(clamp01(std::fabs(across)) *
                             (across < 0 ? -1 : 1)) / kPi * strands;
        const double strand = phase - std::floor(phase);
        const double bump = std::sin(kPi * strand);  // each strand is round
        const double fibre = 0.93 + 0.07 * value_noise(along * 90, strand * 3 + across * 2, 3);
        const double light = (0.25 + 0.75 * depth) * (0.45 + 0.55 * bump) * fibre;
        r += 0.80 * light, g += 0.63 * light, b += 0.40 * light;
        a += smoothstep(1.0, 0.86, std::fabs(across));
      }
      unsigned char* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<unsigned char>(std::lround(255 * clamp01(r / 16)));
      p[1] = static_cast<unsigned char>(std::lround(255 * clamp01(g / 16)));
      p[2] = static_cast<unsigned char>(std::lround(255 * clamp01(b / 16)));
      p[3] = static_cast<unsigned char>(std::lround(255 * clamp01(a / 16)));
    }
  return out;
}

std::vector<unsigned char> dust(int w, int h) {
  return render(w, h, [&](double u, double v) {
    // u spans the long side (about +-1.84), v the short side (+-1).
    const double aspect = static_cast<double>(w) / h;
    const double x = u / aspect, y = v;  // both -1..1
    const double r = std::sqrt(x * x + y * y);
    const double body = smoothstep(1.0, 0.15, r);
    const double wisps = fractal_noise(u * 2.2 + 10, v * 2.2 + 4, 21);
    const double density = body * smoothstep(0.25, 0.85, wisps + 0.35 * body);
    return Rgba{1, 1, 1, 0.85 * density * density};
  });
}

bool logo(int w, int h, const std::string& font, std::vector<unsigned char>& out) {
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) != 0) return false;
  if (FT_New_Face(library, font.c_str(), 0, &face) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  const char* word = "Halvora";
  const int pixels = h * 56 / 100;
  FT_Set_Pixel_Sizes(face, 0, pixels);
  // Lay the word out once to measure it, then draw its coverage.
  std::vector<double> coverage(static_cast<size_t>(w) * h, 0.0);
  int pen = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const int width = pen;
    pen = pass == 0 ? 0 : (w - width) / 2;
    const int baseline = h / 2 + pixels * 36 / 100;
    for (const char* c = word; *c; ++c) {
      FT_Load_Char(face, static_cast<FT_ULong>(*c), FT_LOAD_NO_BITMAP);
      FT_Outline_Embolden(&face->glyph->outline, pixels * 3);  // 26.6: about 1/20 of the height
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      const FT_GlyphSlot g = face->glyph;
      if (pass == 1) {
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
          for (unsigned col = 0; col < g->bitmap.width; ++col) {
            const int x = pen + g->bitmap_left + static_cast<int>(col);
            const int y = baseline - g->bitmap_top + static_cast<int>(row);
            if (x < 0 || x >= w || y < 0 || y >= h) continue;
            const double a = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0;
            double& p = coverage[static_cast<size_t>(y) * w + x];
            p = std::max(p, a);
          }
      }
      pen += static_cast<int>((g->advance.x >> 6) + pixels / 40);
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  auto at = [&](int x, int y) {
    x = std::min(w - 1, std::max(0, x)), y = std::min(h - 1, std::max(0, y));
    return coverage[static_cast<size_t>(y) * w + x];
  };
  // A soft glow around the letters: a box blur of the coverage, twice.
  std::vector<double> glow = coverage, tmp(glow.size());
  const int radius = h / 24;
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        for (int k = -radius; k <= radius; ++k) s += glow[y * w + std::min(w - 1, std::max(0, x + k))];
        tmp[y * w + x] = s / (2 * radius + 1);
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        for (int k = -radius; k <= radius; ++k) s += tmp[std::min(h - 1, std::max(0, y + k)) * w + x];
        glow[y * w + x] = s / (2 * radius + 1);
      }
  }
  out.assign(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double a = at(x, y);
      // Gold from light at the top to deep at the bottom, a bevel from the
      // coverage gradient, lit from the top left.
      const double t = static_cast<double>(y) / h;
      const double bevel = clamp01(0.5 + 1.5 * ((at(x - 2, y - 2) - at(x + 2, y + 2))));
      const double shade = mix(1.05, 0.55, smoothstep(0.25, 0.8, t)) * (0.7 + 0.5 * bevel);
      const double fill_r = clamp01(1.00 * shade), fill_g = clamp01(0.80 * shade),
                   fill_b = clamp01(0.36 * shade);
      const double g = std::min(1.0, glow[y * w + x] * 1.6) * 0.55;
      // Letters over their glow (warm amber).
      const double alpha = a + g * (1 - a);
      unsigned char* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      if (alpha > 0) {
        const double r = (fill_r * a + 0.95 * g * (1 - a)) / alpha;
        const double gg = (fill_g * a + 0.55 * g * (1 - a)) / alpha;
        const double b = (fill_b * a + 0.15 * g * (1 - a)) / alpha;
        p[0] = static_cast<unsigned char>(std::lround(255 * clamp01(r)));
        p[1] = static_cast<unsigned char>(std::lround(255 * clamp01(gg)));
        p[2] = static_cast<unsigned char>(std::lround(255 * clamp01(b)));
      }
      p[3] = static_cast<unsigned char>(std::lround(255 * clamp01(alpha)));
    }
  return true;
}

bool save(const std::string& dir, const char* name, int w, int h,
          const std::vector<unsigned char>& rgba) {
  const std::string path = dir + "/" + name;
  if (!write_png(path, w, h, rgba.data())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%d x %d)\n", path.c_str(), w, h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "data/rsc";
  const std::string font = argc > 2 ? argv[2] : dir + "/font.ttf";
  bool ok = save(dir, "medallion.png", 128, 128, medallion(128));
  ok = save(dir, "fixed.png", 128, 128, anchor(128)) && ok;
  ok = save(dir, "rope.png", 256, 64, rope(256, 64)) && ok;
  ok = save(dir, "dust.png", 512, 278, dust(512, 278)) && ok;
  std::vector<unsigned char> logo_pixels;
  if (logo(1024, 384, font, logo_pixels)) {
    ok = save(dir, "logos.png", 1024, 384, logo_pixels) && ok;
  } else {
    std::fprintf(stderr, "cannot open the font %s\n", font.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}
