#pragma once
// Writes an 8-bit RGBA image, top row first, as a PNG file. Returns false
// when the file cannot be written.
#include <string>

bool write_png(const std::string& path, int width, int height, const unsigned char* rgba);
