#pragma once
// Where the craft tool's points lie: the line walk of a string and the grid
// walk of a plate. The string commit, plate building and the preview draw
// feed all walk through these, so the preview shows exactly the points that a
// release builds, and every walk ends.
//
// Both walks start at the end (x1, y1) and step back toward the start
// (x0, y0) by subtracting the step point by point in single precision (never
// recomputing a point from its index: the last point depends on the rounding
// of every subtraction). A walk goes on while the position lies strictly on
// the end's side of the start.
//
// A walk that would not end is not walked at all: it yields no point. That is
// the case when a coordinate or step is not a number, the step is zero or
// points away from the start, a step no longer changes the position in single
// precision (ends a hair apart, far from the origin), or the walk would make
// more than kMaxWalkPoints points. So a broken preview shows nothing and a
// release builds nothing from it, the same as a preview whose ends share x.
#include "simulation/scene.h"

// More points than any window can show at any craft spacing; only reached by
// absurd coordinates or spacings.
constexpr int kMaxWalkPoints = 4096;

// p lies strictly on end's side of start.
inline bool walk_before_start(float p, float start, float end) { return start > end ? p < start : p > start; }

// next (the position after p) reaches or passes start.
inline bool walk_reaches_start(float next, float start, float end) {
  return start > end ? next >= start : next <= start;
}

// One point of a line walk.
struct LinePoint {
  float x, y;
  int index;  // 0 for the end point, counting toward the start
  bool first;  // the end point itself (x equals x1)
  bool last;   // the start point: the next step reaches or passes x0 (never also first)
};

// The string's walk: P = (x1, y1), then P - (step_x, step_y) after each
// point, while P.x lies strictly on x1's side of x0. Only x is tested.
// An infinite step_x of the right sign is a valid walk of one point (a line
// shorter than one spacing); then step_y is never used.
class LineWalk {
 public:
  LineWalk(float x0, float x1, float y1, float step_x, float step_y);
  // The preview's line fields: x0, x1, y1, step_x, step_y.
  explicit LineWalk(const CraftPreview& preview);

  int count() const { return count_; }
  // The next point in walk order; false once every point was given.
  bool next(LinePoint& out);

 private:
  float x0_, x1_, step_x_, step_y_;
  float x_, y_;
  int count_ = 0;
  int index_ = 0;
};

// One point of a grid walk.
struct GridPoint {
  float x, y;
  int column;  // 0 for the pointer's column (x equals x1)
  int row;     // 0 for the pointer's row (y equals y1)
  bool border;
};

// The plate's walk: columns x = x1, x - step_x, ... while x is strictly on
// x1's side of x0; in every column the rows y = y1, y - step_y, ... while y
// is strictly on y1's side of y0. Column by column, each row by row. Both
// steps must be finite and non-zero, and point from the end toward the start.
class GridWalk {
 public:
  GridWalk(float x0, float y0, float x1, float y1, float step_x, float step_y);
  // The preview's grid fields: x0, y0, x1, y1, step_x, step_y.
  explicit GridWalk(const CraftPreview& preview);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The next point in walk order; false once every point was given.
  bool next(GridPoint& out);

  // The border rule for any position: the first or last column or row. A
  // last column is one whose next x reaches or passes x0; likewise rows.
  bool on_border(float x, float y) const;

 private:
  float x0_, y0_, x1_, y1_, step_x_, step_y_;
  int columns_ = 0;
  int rows_ = 0;
  int column_ = 0;
  int row_ = 0;
  float x_, y_;
};

// The step of a line preview from start (sx, sy) to end (ex, ey), computed
// as the craft tool does: the line is divided into as many whole spacings as
// fit, measured with fast_inverse_sqrt, and the step vector is one of those
// parts. When fewer than one spacing fits the step is infinite (a walk of the
// end point only). When the length is not finite both parts are NaN, and the
// walk yields nothing.
struct LineStep {
  float step_x;
  float step_y;
};
LineStep craft_line_step(float sx, float sy, float ex, float ey, int spacing);
