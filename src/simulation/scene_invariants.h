#pragma once
// A full check of what every operation on the Scene must keep: for tests and
// the fuzzer, and in Debug builds after every edit (HALVORA_CHECK_SCENE).
#include <string>

#include "simulation/scene.h"

// Returns "" when every invariant holds, otherwise one line per fault found
// (the first few):
//  - ids equal indices; a slot not in use holds its reset value (levels
//    aside); an active spring has both ends, inside the node array;
//  - a spring's links list its ends, A then B, exactly while it is active;
//  - a spring ends on an inactive node slot exactly while it is marked
//    dangling (a scene file makes such springs): a node that does not exist is
//    named only by such a spring, and no such spring ever joins a node made
//    in that slot later;
//  - a spring id stands in a node's links exactly when the spring is active
//    and the node is one of its ends, and then once;
//  - an id stands on a free stack exactly when its item is not active, once;
//  - every visited flag is 0;
//  - the levels of active items lie within 0..127, their derived values are
//    the tables' entries, and every active spring's coefficients are what a
//    refresh would give now.
std::string check_scene_invariants(const Scene& scene);

// In Debug builds (NDEBUG not defined) every edit of the Scene ends with
// HALVORA_CHECK_SCENE: the editing operations, clearing, loading, plate and
// string building. A fault is printed, naming the operation that left it,
// and the program aborts there, at the edit that made it rather than blocks
// later where the sound goes wrong. The check walks every slot and allocates,
// and the edits run on the audio thread between blocks: a Debug build
// accepts that (its sound may break up while it is edited). Every other
// build (RelWithDebInfo, the default, and Release, both of which CMake gives
// NDEBUG) has no code at all here, so the audio thread never runs it.
#ifdef NDEBUG
#define HALVORA_CHECK_SCENE(scene) static_cast<void>(0)
#else
#define HALVORA_CHECK_SCENE(scene) abort_on_scene_faults((scene), __func__)
#endif

// Returns when check_scene_invariants finds nothing; otherwise prints its
// faults to standard error after "scene check failed after <operation>:"
// and aborts.
void abort_on_scene_faults(const Scene& scene, const char* operation);

// Holds that check off while it lives, for a test that runs the operations
// over a model it broke on purpose: a value planted in an unused slot to see
// it left alone, tags written into the levels, fields written behind the
// operations' back to see what the step makes of them. Process-wide, so it
// covers the threads such a test starts as well.
class SceneCheckPause {
 public:
  SceneCheckPause();
  ~SceneCheckPause();
  SceneCheckPause(const SceneCheckPause&) = delete;
  SceneCheckPause& operator=(const SceneCheckPause&) = delete;
};
