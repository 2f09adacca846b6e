// Plate building: the craft tool's grid preview becomes a rectangular grid of
// point masses whose outer ring are anchors, each point joined to its
// neighbours along its row and its column.
#include <vector>

#include "simulation/craft_walk.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"
#include "simulation/scene_invariants.h"

void Scene::build_plate() {
  // A preview whose steps are zero, not finite or of the wrong sign, or whose
  // walk would not end, walks no point: nothing is built.
  GridWalk walk(preview);
  const int rows = walk.rows();
  if (walk.columns() == 0) return;

  // grid[column * rows + row]: the node made for that point, or -1.
  std::vector<int> grid(static_cast<size_t>(walk.columns()) * static_cast<size_t>(rows), -1);
  GridPoint p;
  while (walk.next(p)) {
    grid[static_cast<size_t>(p.column) * rows + p.row] = add_craft_node(*this, p.x, p.y, p.border);
  }

  for (int c = 0; c < walk.columns(); ++c) {
    for (int i = 0; i < rows; ++i) {
      const int here = grid[static_cast<size_t>(c) * rows + i];
      if (c > 0) add_craft_spring(*this, here, grid[static_cast<size_t>(c - 1) * rows + i]);
      if (i > 0) add_craft_spring(*this, here, grid[static_cast<size_t>(c) * rows + i - 1]);
    }
  }
  HALVORA_CHECK_SCENE(*this);
}
