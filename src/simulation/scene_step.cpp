// The per-sample step: pending drags, springs in place in id order, then the
// nodes and the listening point. Single precision throughout, each operation
// in the order written; the results are compared bit for bit in the tests.
#include <cmath>

#include "simulation/block_path.h"
#include "simulation/scene.h"

namespace {

// Pending drags, in queue order, for one sample: each counts down, moves its
// listed nodes (through `move`, whatever their flags, anchors and held nodes
// included) unless on hold, and leaves the queue when it has run out.
template <typename Move>
void run_drags(std::list<Excitation>& excitations, Move move) {
  for (auto it = excitations.begin(); it != excitations.end();) {
    Excitation& e = *it;
    e.remaining -= 1;
    if (e.hold == 0) {
      for (const int32_t id : e.node_ids) move(id, e.dx, e.dy);
    }
    if (e.remaining <= 0) {
      it = excitations.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void Scene::step() {
  const uint32_t i = block_pos;
  block[i] = 0.0f;

  listen_x.advance();
  listen_y.advance();

  run_drags(excitations, [this](int32_t id, float dx, float dy) {
    nodes[id].x += dx;
    nodes[id].y += dy;
  });

  // Springs, in place: a spring sees the velocity changes already made by
  // the lower-numbered springs of this step.
  for (int s = 0; s < kMaxSprings; ++s) {
    Spring& sp = springs[s];
    if (!sp.active) continue;
    Node& a = *sp.a;
    Node& b = *sp.b;
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float d2 = dx * dx + dy * dy;
    const float inv = fast_inverse_sqrt(d2);
    const float dist = d2 * inv;
    const float ux = dx * inv;
    const float uy = dy * inv;
    const float ext = dist - sp.rest_length;
    const float dvx = a.vx - b.vx;
    const float dvy = a.vy - b.vy;
    if (sp.end_a_moves) {
      a.vx += (sp.coef_stiff_a * ext) * ux + sp.coef_damp_a * dvx;
      a.vy += (sp.coef_stiff_a * ext) * uy + sp.coef_damp_a * dvy;
    }
    if (sp.end_b_moves) {
      b.vx -= ux * (ext * sp.coef_stiff_b) + sp.coef_damp_b * dvx;
      b.vy -= uy * (ext * sp.coef_stiff_b) + sp.coef_damp_b * dvy;
    }
  }

  // Nodes and the listening point.
  const float lx = listen_x.value;
  const float ly = listen_y.value;
  const float reach = listen_reach;
  const float reach_inv = listen_reach_inv;
  float sample = block[i];
  for (int n = 0; n < kMaxNodes; ++n) {
    Node& nd = nodes[n];
    if (!(nd.active && nd.free)) continue;
    const float nx = nd.x + nd.vx;
    const float ny = nd.y + nd.vy;
    if (std::isfinite(nx) && std::isfinite(ny)) {
      nd.x = nx;
      nd.y = ny;
    } else {
      // The explicit model has blown up: keep the node where it was and
      // stop it, rather than let one infinity or NaN spread through every
      // spring it touches and silence the output for good.
      nd.vx = 0.0f;
      nd.vy = 0.0f;
    }
    const float ax = std::fabs(nd.x - lx);
    const float ay = std::fabs(nd.y - ly);
    if (!(reach >= ax + ay)) {
      nd.listen_state = 0.0f;
      continue;
    }
    const float d2 = ax * ax + ay * ay;
    float q = fast_inverse_sqrt(d2);
    if (q > 0.01f) q = 0.01f;
    const float radial = ((ax * q) * nd.vx + (ay * q) * nd.vy) * q;
    const float wr = reach_inv * (reach - q * d2);
    float w = wr * wr;
    if (w > 1.0f) w = 1.0f;
    float state = w * radial + (1.0f - w) * nd.listen_state;
    // A weight or term that is not a number (no reach yet, a runaway
    // velocity) must not stick in the node's state.
    if (!std::isfinite(state)) state = 0.0f;
    nd.listen_state = state;
    sample += state;
  }
  block[i] = sample;
}

// The block: the same steps as step(), sample by sample, bit for bit, on the
// block path's work arrays (how and why: block_path.h).
void Scene::step_block() {
  BlockPath& path = *block_path;
  if (path.block_size() != block_size) {
    for (block_pos = 0; block_pos < block_size; ++block_pos) step();
    return;
  }
  path.begin(*this);
  for (block_pos = 0; block_pos < block_size; ++block_pos) {
    run_drags(excitations, [this, &path](int32_t id, float dx, float dy) { path.move_node(*this, id, dx, dy); });
    path.step(static_cast<int>(block_pos));
  }
  path.end(*this);
}
