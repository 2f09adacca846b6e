#pragma once
// One PNG image decoded to 8-bit RGBA and uploaded as a texture; the decoded
// pixels are kept for the texture's whole life.
#include "graphics/gl_entry_points.h"

// The name a texture holds until an image loads.
constexpr GLuint kNoTexture = 0xFFFFFFFF;

class Texture {
 public:
  GLuint id = kNoTexture;         // the texture name once an image loaded
  unsigned char* pixels = nullptr;  // RGBA, top row first; null until loaded
  int width = 0;
  int height = 0;
  int channels = 0;  // channels of the file itself; pixels always have four

  Texture() = default;
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // Decodes the file and uploads it (S repeats, T clamps, nearest filtering).
  // A file that cannot be decoded prints "Texture error (<path>): <reason>"
  // and leaves id and pixels unset. Needs the context current; called once.
  void load(const char* path);

  // The name to bind when drawing with this image: id once it loaded, else a
  // one-texel white texture, so a missing image draws plain white instead of
  // whatever an unknown name would show. 0 before load ran.
  GLuint name_to_bind() const { return id != kNoTexture ? id : stand_in_; }

 private:
  GLuint stand_in_ = 0;
  bool load_ran_ = false;  // OpenGL was reached: the destructor may call it
};
