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

// A scene file held in memory: what a save writes and a load reads, built
// and taken apart without any file, so that the audio thread (which owns
// the Scene) never touches a disk. Large enough for any valid file.
struct SceneImage {
  uint32_t size = 0;
  unsigned char bytes[kSceneMaxFileBytes];
};

// Checks a whole scene file held in memory against everything the loader
// relies on: the length is exactly 8 + 16 N + 32 S with counts 0..1024, node
// ids and end ids that index the node array, spring ids that index the
// spring array, no node id or spring id twice, finite positions, levels and
// lengths, levels within 0..127. A spring end that names a node not in the
// file is allowed.
bool scene_file_is_valid(const unsigned char* data, size_t size);
