#pragma once
// The one window and everything that draws into it: the window system, a
// full-screen window with its OpenGL context at the desktop's size, the
// little global OpenGL state, the OpenGL entry points, the text renderer and
// the six batch renderers. Main thread only.
#include <string>

#include "graphics/batch_renderers.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"

// The window height at which the interface has its nominal size.
constexpr int k_ui_reference_height = 480;

// The files the Display reads, relative to the working directory: the font
// and the five sprite images. Without them the window shows no text and no
// sprites, so start-up makes sure of them before it opens anything.
constexpr const char* kFontFile = "./data/rsc/font.ttf";
constexpr const char* kMedallionImage = "./data/rsc/medallion.png";
constexpr const char* kFixedImage = "./data/rsc/fixed.png";
constexpr const char* kRopeImage = "./data/rsc/rope.png";
constexpr const char* kLogoImage = "./data/rsc/logos.png";
constexpr const char* kDustImage = "./data/rsc/dust.png";
constexpr const char* kDisplayFiles[] = {kFontFile,  kMedallionImage, kFixedImage,
                                         kRopeImage, kLogoImage,      kDustImage};

// Closes the window system when the Display goes. It is the Display's first
// member, so it is destroyed last: every renderer has released its OpenGL
// objects, with the context still current, before the window and its
// context close.
class WindowSystemSession {
 public:
  WindowSystemSession() = default;
  ~WindowSystemSession();
  WindowSystemSession(const WindowSystemSession&) = delete;
  WindowSystemSession& operator=(const WindowSystemSession&) = delete;
};

class Display {
 public:
  // Opens the window titled `title`. Full screen: the window takes the
  // desktop's size, written back into *width and *height; windowed: the
  // given size at (x, y). Prints the OpenGL version and renderer strings, one line
  // each. When the window cannot be used (no window system, no window or
  // context, no OpenGL entry points, no GLSL 1.30) it prints one line that
  // says what is missing, closes what it opened and leaves `opened` false;
  // no OpenGL call is made then, and the caller ends the program.
  Display(const std::string& title, int* width, int* height, int x, int y, bool fullscreen);
  // Releases the renderers (the reverse of their set-up), then the text
  // renderer, then closes the window and its context.
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  WindowSystemSession window_system;
  int width = 0;
  int height = 0;
  float scale = 0;  // height / k_ui_reference_height: the factor of every on-screen size in pixels
  TextRenderer text;
  FlatRectRenderer rects;
  MedallionRenderer medallions;
  RopeRenderer ropes;
  SpriteRenderer logo;
  SpriteRenderer dust_back_sprites;
  SpriteRenderer dust_front_sprites;
  // True when the window, its context and the renderers are set up.
  bool opened = false;

 private:
  // Prints why the window cannot be used and closes the window system.
  void fail(const std::string& what);
};
