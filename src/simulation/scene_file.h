#pragma once
// The scene file: little-endian, two 32-bit counts N and S, then N node
// records and S spring records in ascending id order; nothing else, so a
// file is exactly 8 + 16 N + 32 S bytes long.
#include <cstddef>
#include <cstdint>

#include "simulation/scene.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "scene records are read and written in host order");

struct SceneNodeRecord {
  int32_t id;
  float x;
  float y;
  float mass_level;
};

struct SceneSpringRecord {
  int32_t id;
  int32_t a;  // end node A
  int32_t b;  // end node B
  float stiffness_level;
  float damping_level;
  float length_level;
  float length;       // the spring's built length, pixels
  uint32_t reserved;  // written as 0, ignored when read
};

static_assert(sizeof(SceneNodeRecord) == 16, "node record is 16 bytes");
static_assert(sizeof(SceneSpringRecord) == 32, "spring record is 32 bytes");

constexpr size_t kSceneHeaderBytes = 8;
constexpr size_t kSceneMaxFileBytes =
    kSceneHeaderBytes + sizeof(SceneNodeRecord) * kMaxNodes + sizeof(SceneSpringRecord) * kMaxSprings;

// Checks a whole scene file held in memory against everything the loader
// relies on: the length is exactly 8 + 16 N + 32 S with counts 0..1024, ids
// and end ids within 0..1023, no node id or spring id twice, finite positions,
// levels and lengths, levels within 0..127. A spring end that names a node
// not in the file is allowed.
bool scene_file_is_valid(const unsigned char* data, size_t size);

// Writes size bytes to path so that path holds either its old content or all
// of the new: a temporary file beside it is written, closed and renamed over
// it only when every write and the close succeeded; otherwise the temporary
// file is removed and false returned.
bool replace_file_contents(const char* path, const void* data, size_t size);
