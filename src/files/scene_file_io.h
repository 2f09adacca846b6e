#pragma once
// The scene file on the disk: reading one whole and checked, replacing one
// so that it survives a crash, and the clean-up of temporaries that saves
// cut short left behind. These wait on the disk: never on the audio thread.
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "simulation/scene.h"
#include "simulation/scene_file.h"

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
  int (*syncfs)(int fd);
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
// folder is flushed so that the rename itself lasts. A folder that cannot
// be opened to flush it (one that may be written but not read, mode 0300)
// has its whole file system flushed instead (syncfs on the new file, still
// open). Only when every step succeeded is true returned; otherwise the
// temporary file is removed and false returned (a failure after the rename
// leaves the new content in place, not yet known to be on the disk).
// - Only a regular file is replaced: a FIFO, a device, a socket or a folder
//   at path (or where its links lead) is refused (false) and left as it is,
//   without being opened, so nothing waits on it.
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
//   temporary, such as "<file>.tmp<digits>-<digits>", stay). In a folder
//   that cannot be listed none are seen, and none removed.
bool replace_file_contents(const char* path, const void* data, size_t size);
bool replace_file_contents(const char* path, const void* data, size_t size, const FileSystemCalls& calls);

// A Scene's file: write_image and replace_file_contents; read_scene_file and
// load_image (the scene untouched when the file cannot be read or is not a
// valid scene file).
bool save_scene_file(const Scene& scene, const std::string& path);
bool load_scene_file(Scene& scene, const std::string& path);
