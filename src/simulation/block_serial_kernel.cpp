// The block path's serial kernel, shared by every instruction set (the
// design: block_path.h).
#include "simulation/block_path.h"

// The serial kernel, for the levels too small to fill a vector: a chain such
// as one long string puts one spring in each level, and each spring waits on
// the velocity the one before it has just written. What does not depend on
// a velocity is ready (the serial pulls); what is left is the chain itself,
// in plain scalar arithmetic: dv, the damping, the sum, the new velocity.
// The velocities a spring wrote stay in registers for the next one instead
// of being read back.
void serial_springs(BlockPath& p, int first, int last) {
  // The two slots the previous spring wrote, with what it wrote (none yet).
  int last_a = -1, last_b = -1;
  float last_vax = 0.0f, last_vay = 0.0f, last_vbx = 0.0f, last_vby = 0.0f;
  for (int s = first; s < last; ++s) {
    const SerialSpring& h = p.serial[s];
    const int a = h.a, b = h.b;
    // Velocities as left by the springs before this one; B's write came
    // last, so it wins when the previous spring's ends coincide.
    float vax, vay, vbx, vby;
    if (a == last_b) {
      vax = last_vbx;
      vay = last_vby;
    } else if (a == last_a) {
      vax = last_vax;
      vay = last_vay;
    } else {
      vax = p.vx[a];
      vay = p.vy[a];
    }
    if (b == last_b) {
      vbx = last_vbx;
      vby = last_vby;
    } else if (b == last_a) {
      vbx = last_vax;
      vby = last_vay;
    } else {
      vbx = p.vx[b];
      vby = p.vy[b];
    }
    const float dvx = vax - vbx;  // before either end changes
    const float dvy = vay - vby;
    if (h.moves_a) {
      vax = vax + (p.pull_ax[s] + h.damp_a * dvx);
      vay = vay + (p.pull_ay[s] + h.damp_a * dvy);
      p.vx[a] = vax;
      p.vy[a] = vay;
    }
    if (a == b) {  // a spring from a node to itself sees its own first write
      vbx = vax;
      vby = vay;
    }
    if (h.moves_b) {
      vbx = vbx - (p.pull_bx[s] + h.damp_b * dvx);
      vby = vby - (p.pull_by[s] + h.damp_b * dvy);
      p.vx[b] = vbx;
      p.vy[b] = vby;
    }
    if (a == b) {
      vax = vbx;
      vay = vby;
    }
    last_a = a;
    last_b = b;
    last_vax = vax;
    last_vay = vay;
    last_vbx = vbx;
    last_vby = vby;
  }
}
