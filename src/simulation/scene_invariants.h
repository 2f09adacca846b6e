#pragma once
// A full check of what every operation on the Scene must keep: for tests,
// the fuzzer and debugging, never called while the program runs.
#include <string>

#include "simulation/scene.h"

// Returns "" when every invariant holds, otherwise one line per fault found
// (the first few):
//  - ids equal indices; a slot not in use holds its reset value (levels
//    aside); an active spring has both ends, inside the node array;
//  - a spring's links list its ends, A then B, exactly while it is active;
//  - a spring id stands in a node's links exactly when the spring is active
//    and the node is one of its ends, and then once;
//  - an id stands on a free stack exactly when its item is not active, once;
//  - every visited flag is 0;
//  - the levels of active items lie within 0..127, their derived values are
//    the tables' entries, and every active spring's coefficients are what a
//    refresh would give now.
std::string check_scene_invariants(const Scene& scene);
