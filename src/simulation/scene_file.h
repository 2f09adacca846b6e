#pragma once
// The scene file: little-endian, two 32-bit counts N and S, then N node
// records and S spring records in ascending id order; nothing else, so a
// file is exactly 8 + 16 N + 32 S bytes long.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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

// The system calls a save makes on the file it writes and on its folder; the
// real ones unless a test stands in for some of them to watch their order
// or make one fail.
struct FileSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*close)(int fd);
};
const FileSystemCalls& real_file_system_calls();

// The temporary a save of "<folder>/<name>" writes is "<folder>/.<name>.halvora-"
// followed by kTemporaryRandomChars letters and digits: hidden, named after
// the file it replaces and after this program, and random, so that no
// user's own file is taken for one.
constexpr const char* kTemporaryTag = ".halvora-";
constexpr int kTemporaryRandomChars = 8;
// True when `name` (a name in a folder, no slash) has exactly that form for
// the file named `target_name`.
bool is_temporary_name(const char* name, const char* target_name);

// Writes size bytes to path so that path holds either its old content or all
// of the new, also after a crash of the system: a temporary file beside it
// is written and flushed to the disk (fsync), renamed over it, and the
// folder is flushed so that the rename itself lasts. Only when every step
// succeeded is true returned; otherwise the temporary file is removed and
// false returned (a failure after the rename leaves the new content in
// place, not yet known to be on the disk).
// - The temporary is created with O_EXCL and mode 0600 (or the old file's
//   stricter mode), locked (flock) while it exists, and given the old
//   file's mode only before the rename (a new file: 0666 less the umask), so
//   the new contents of a private file are never readable by others.
// - A symbolic link at path is followed: its target is replaced (the
//   temporary file is written beside the target), so the link stays a link.
// - An existing file that this process may not write is refused (false),
//   never replaced behind its protection.
// - After a successful replace, temporaries of earlier saves of the same
//   file that were cut short are removed: only names of the form above that
//   are regular files of this user and that no one holds locked. Nothing
//   else is ever removed (names of another form that merely look like a
//   temporary, such as "<file>.tmp<digits>-<digits>", stay).
bool replace_file_contents(const char* path, const void* data, size_t size);
bool replace_file_contents(const char* path, const void* data, size_t size, const FileSystemCalls& calls);
