#pragma once
// What the end-to-end tests look for on the screen and do with the controls:
// where the buttons and the carousel are, what the status line, the gauge,
// a medallion and the music box look like, and a strike listened to.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_session.h"

// A session by this name and these options, or the test stops with why not.
#define START_SESSION(var, ...) \
  e2e::Session var(__VA_ARGS__); \
  ASSERT_TRUE(var.ready()) << var.error();

namespace e2e {

// Bright pixels of a rectangle given in fractions of the screen.
inline int lit_in(const Image& img, double x0, double y0, double x1, double y1) {
  return img.count(static_cast<int>(x0 * img.width), static_cast<int>(y0 * img.height),
                   static_cast<int>(x1 * img.width), static_cast<int>(y1 * img.height), e2e::bright);
}

// Where things are on a 640 x 480 screen (interface scale 1).
struct Layout {
  int width, height;
  int x(double fraction) const { return static_cast<int>(fraction * width); }
  int y(double fraction) const { return static_cast<int>(fraction * height); }
  // The command buttons along the top.
  void press_button(Session& s, int type) const {
    static const double xs[] = {0, 0.05, 0.11, 0.17, 0.23, 0.29, 0.35};
    s.click(x(xs[type]), y(0.025));
  }
  // The carousel button `offset` (-2 .. 2) from the current tool's.
  void press_carousel(Session& s, int offset) const { s.click(x(0.95), y(0.5 + 0.03 * offset)); }
  // From tool `from` to tool `to` by the carousel, two steps at a time.
  void change_tool(Session& s, int from, int to) const {
    int d = ((to - from) % 8 + 8) % 8;
    if (d > 4) d -= 8;
    while (d != 0) {
      const int step = d >= 2 ? 2 : d <= -2 ? -2 : d;
      press_carousel(s, step);
      d -= step;
    }
  }
};

enum Tool { kStrike = 0, kCraft, kSize, kMuffle, kStretch, kTighten, kCut, kDestroy };
enum Button { kNew = 1, kSave, kLoad, kUndo, kMusicBox, kQuit };

inline bool green(const Image::Rgb& c) { return c.g > 90 && c.g > c.r + 30 && c.g > c.b + 60; }
// The gauge's fill, (0.5, 0.9, 0.2), not its darker frame.
inline bool gauge_fill(const Image::Rgb& c) { return c.g > 200 && c.r > 100 && c.b < 90; }

// Pixels of a square of half size `r` around (x, y).
inline int around(const Image& img, int x, int y, int r, bool (*test)(const Image::Rgb&)) {
  return img.count(x - r, y - r, x + r + 1, y + r + 1, test);
}

// Pixels of the scene's part of the screen: below the buttons, left of the
// carousel, above the messages.
inline int scene_area(const Image& img, bool (*test)(const Image::Rgb&)) {
  return img.count(0, img.height / 8, img.width * 7 / 8, img.height * 5 / 6, test);
}

// The status line's place: centred at the bottom.
// The program's output without its frame-rate lines.
inline std::string without_frame_rate_lines(const std::string& output) {
  std::string out;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    end = end == std::string::npos ? output.size() : end + 1;
    if (output[at] != '[') out += output.substr(at, end - at);
    at = end;
  }
  return out;
}

inline int status_lit(const Image& img) { return lit_in(img, 0.3, 0.88, 0.7, 0.93); }
inline bool status_shown(const Image& img) { return status_lit(img) > 100; }

// What the screenshots wait for.
// A medallion within a few pixels of (x, y).
inline int medallion_light_at(const Image& img, int x, int y) { return around(img, x, y, 8, e2e::medallion_light); }
inline auto medallion_at(int x, int y) {
  return [x, y](const Image& img) { return medallion_light_at(img, x, y) > 2; };
}
// The first masses of the music box's two top strings.
inline bool music_box_shown(const Image& img) {
  return medallion_at(163, 159)(img) && medallion_at(216, 159)(img) && medallion_at(163, 205)(img);
}
inline auto nothing_at(int x, int y, int r) {
  return [x, y, r](const Image& img) { return around(img, x, y, r, e2e::warm) == 0; };
}
// The level gauge drawn for a press at (x, y).
inline auto gauge_at(int x, int y) {
  return [x, y](const Image& img) { return img.count(x + 4, y - 24, x + 76, y - 4, green) > 600; };
}

// The 32-bit word at byte `at` of a scene file; 0 past its end.
inline uint32_t file_word(const std::vector<unsigned char>& file, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= file.size()) std::memcpy(&v, &file[at], 4);
  return v;
}

// The ids of a scene file's nodes and the ids and ends of its springs, as
// "n<id> ... s<id>:<a>-<b> ...".
inline std::string scene_items(const std::vector<unsigned char>& file) {
  const uint32_t nodes = file_word(file, 0), springs = file_word(file, 4);
  std::string out;
  for (uint32_t i = 0; i < nodes; ++i) out += "n" + std::to_string(file_word(file, 8 + 16 * i)) + " ";
  for (uint32_t i = 0; i < springs; ++i) {
    const size_t at = 8 + 16 * static_cast<size_t>(nodes) + 32 * static_cast<size_t>(i);
    out += "s" + std::to_string(file_word(file, at)) + ":" + std::to_string(file_word(file, at + 4)) + "-" +
           std::to_string(file_word(file, at + 8)) + " ";
  }
  return out;
}

// A strike with the strike tool at (x, y) with the pointer resting there,
// and what the program played: the level (root mean square) of the half
// second before, of the first half second after, and of half a second
// `later_seconds` after the strike, and the loudest sample around.
struct Ringing {
  double before, first, later, peak;
};
inline Ringing strike_and_listen(Session& s, int x, int y, double later_seconds) {
  s.move(x, y);
  Session::pause(500);
  const int64_t before = s.recorded_frames();
  s.click(x, y);
  const int64_t struck = s.recorded_frames();
  const int64_t later = struck + static_cast<int64_t>(later_seconds * 44100);
  Session::pause(static_cast<int>(1000 * (later_seconds + 1.0)));
  const Ringing r{s.rms(before - 22050, before), s.rms(struck, struck + 22050), s.rms(later, later + 22050),
                  s.peak(before, later + 22050)};
  std::printf("sound at (%d, %d): before %.6f, first half second %.6f, %.1f s later %.6f, peak %.4f\n", x, y,
              r.before, r.first, later_seconds, r.later, r.peak);
  return r;
}

}  // namespace e2e
