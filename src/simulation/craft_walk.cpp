#include "simulation/craft_walk.h"

#include <cmath>

namespace {

// The step must be non-zero and point from end toward start: subtracting it
// moves toward the start. A NaN fails both comparisons.
bool step_points_to_start(float step, float start, float end) { return start > end ? step < 0.0f : step > 0.0f; }

// Number of positions of one axis of a grid walk, 0 when the walk would not
// end or would be absurdly long.
int axis_count(float start, float end, float step) {
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(step)) return 0;
  if (!step_points_to_start(step, start, end)) return 0;  // also start == end
  int n = 0;
  for (float p = end; walk_before_start(p, start, end);) {
    if (++n > kMaxWalkPoints) return 0;
    const float next = p - step;
    if (next == p) return 0;  // stuck: the step is lost in p's rounding
    p = next;
  }
  return n;
}

}  // namespace

LineWalk::LineWalk(float x0, float x1, float y1, float step_x, float step_y)
    : x0_(x0), x1_(x1), step_x_(step_x), step_y_(step_y), x_(x1), y_(y1) {
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  if (!step_points_to_start(step_x, x0, x1)) return;
  // Walk it once to count the points; the walk below repeats exactly these
  // subtractions. Every point that is made must have finite coordinates.
  int n = 0;
  float x = x1, y = y1;
  while (walk_before_start(x, x0, x1)) {
    if (++n > kMaxWalkPoints || !std::isfinite(y)) return;
    const float next_x = x - step_x;
    if (next_x == x) return;
    x = next_x;
    y = y - step_y;
  }
  count_ = n;
}

LineWalk::LineWalk(const CraftPreview& p) : LineWalk(p.x0, p.x1, p.y1, p.step_x, p.step_y) {}

bool LineWalk::next(LinePoint& out) {
  if (index_ >= count_) return false;
  out.x = x_;
  out.y = y_;
  out.index = index_;
  out.first = (x_ == x1_);
  out.last = !out.first && walk_reaches_start(x_ - step_x_, x0_, x1_);
  x_ = x_ - step_x_;
  y_ = y_ - step_y_;
  ++index_;
  return true;
}

GridWalk::GridWalk(float x0, float y0, float x1, float y1, float step_x, float step_y)
    : x0_(x0), y0_(y0), x1_(x1), y1_(y1), step_x_(step_x), step_y_(step_y), x_(x1), y_(y1) {
  const int columns = axis_count(x0, x1, step_x);
  const int rows = axis_count(y0, y1, step_y);
  if (columns == 0 || rows == 0 || columns > kMaxWalkPoints / rows) return;
  columns_ = columns;
  rows_ = rows;
}

GridWalk::GridWalk(const CraftPreview& p) : GridWalk(p.x0, p.y0, p.x1, p.y1, p.step_x, p.step_y) {}

bool GridWalk::on_border(float x, float y) const {
  return x == x1_ || walk_reaches_start(x - step_x_, x0_, x1_) || y == y1_ ||
         walk_reaches_start(y - step_y_, y0_, y1_);
}

bool GridWalk::next(GridPoint& out) {
  if (column_ >= columns_) return false;
  out.x = x_;
  out.y = y_;
  out.column = column_;
  out.row = row_;
  out.border = on_border(x_, y_);
  if (++row_ < rows_) {
    y_ = y_ - step_y_;
  } else {
    row_ = 0;
    y_ = y1_;
    ++column_;
    x_ = x_ - step_x_;
  }
  return true;
}

LineStep craft_line_step(float sx, float sy, float ex, float ey, int spacing) {
  const float dx = ex - sx;
  const float dy = ey - sy;
  const float d2 = dx * dx + dy * dy;
  const float u = fast_inverse_sqrt(d2);
  const float length = d2 * u;
  if (!std::isfinite(length)) {
    const float nan = std::nanf("");
    return LineStep{nan, nan};
  }
  // The whole number of spacings, kept in float: an absurd count must not
  // overflow an integer (the walk refuses it instead).
  const float n = std::trunc(length / static_cast<float>(spacing));
  const float step = length / n;
  return LineStep{(u * dx) * step, (dy * u) * step};
}
