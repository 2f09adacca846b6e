/*
 * Decodes an image file to RGBA with SOIL and uploads it as a GL texture. If decoding fails, it
 * uploads a one-texel white texture instead. The destructor deletes GL names only when load ran,
 * and it always frees the decoded pixels.
 */
#include "graphics/texture.h"

#include <SOIL/SOIL.h>

#include <cstdio>

namespace {

// Acts on whatever texture is currently bound, so each call comes right after glBindTexture.
void set_sampling() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

}  // namespace

void Texture::load(const char* path) {
  // Set first, so the destructor also reaches OpenGL after a failed decode.
  load_ran_ = true;
  pixels = SOIL_load_image(path, &width, &height, &channels, SOIL_LOAD_RGBA);
  if (pixels == nullptr) {
    std::printf("Texture error (%s): %s\n", path, SOIL_last_result());
    static const unsigned char white[4] = {255, 255, 255, 255};
    glGenTextures(1, &stand_in_);
    glBindTexture(GL_TEXTURE_2D, stand_in_);
    set_sampling();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // id stays kNoTexture here, so name_to_bind returns this white texture.
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  }
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  set_sampling();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
}

Texture::~Texture() {
  if (load_ran_) {
    // Deleting kNoTexture is harmless: OpenGL ignores names it never made.
    glDeleteTextures(1, &id);
    if (stand_in_ != 0) glDeleteTextures(1, &stand_in_);
  }
  SOIL_free_image_data(pixels);
}
