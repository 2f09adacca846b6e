/*
 * Encodes RGBA pixels as a PNG in memory, then writes it to a file in one go. write_png puts
 * filter byte 0 before each row, deflates all rows with zlib into a single IDAT chunk, and places
 * IHDR, IDAT and IEND after the signature, each framed by put_chunk.
 */
#include "png_writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Appends v big-endian, as PNG stores integers; 13 gives 00 00 00 0D.
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

void put_chunk(std::vector<unsigned char>& out, const char* type,
               const std::vector<unsigned char>& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence starting at type_at.
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
  put_u32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool write_png(const std::string& path, int width, int height, const unsigned char* rgba) {
  if (width <= 0 || height <= 0) return false;
  // Each row: filter type 0 (none), then the row's bytes.
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  std::vector<unsigned char> raw;
  raw.reserve((row_bytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    // rgba must hold width*height*4 bytes; width 2 gives 8-byte rows, 9 with the filter byte.
    raw.insert(raw.end(), rgba + y * row_bytes, rgba + (y + 1) * row_bytes);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK)
    return false;
  // compress2 set packed_size to the real size, below compressBound's worst case.
  packed.resize(packed_size);

  std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put_u32(header, static_cast<uint32_t>(width));
  put_u32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  put_chunk(file, "IHDR", header);
  put_chunk(file, "IDAT", packed);
  put_chunk(file, "IEND", {});

  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose is checked too, since buffered bytes can fail to flush there.
  return std::fclose(f) == 0 && ok;
}
