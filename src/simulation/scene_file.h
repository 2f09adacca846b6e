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

// Reads a scene file into `out` and checks it (scene_file_is_valid). Only a
// regular file is read: a FIFO, a device or a directory at the path is
// refused at once rather than waited on. False when the file cannot be
// opened or read or is not a valid scene file; `out` is then unspecified.
bool read_scene_file(const char* path, SceneImage& out);

// Writes size bytes to path so that path holds either its old content or all
// of the new: a temporary file beside it is written, closed and renamed over
// it only when every write and the close succeeded; otherwise the temporary
// file is removed and false returned.
// - A symbolic link at path is followed: its target is replaced (the
//   temporary file is written beside the target), so the link stays a link.
// - An existing file that this process may not write is refused (false),
//   never replaced behind its protection.
// - After a successful replace, temporary files of earlier saves of the same
//   file that were cut short (their process has gone) are removed.
bool replace_file_contents(const char* path, const void* data, size_t size);
