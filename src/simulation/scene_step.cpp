// The per-sample step: pending drags, springs in place in id order, then the
// nodes and the listening point. Single precision throughout, each operation
// in the order written; the results are compared bit for bit in the tests.
#include <cmath>
#include <cstring>

#include "simulation/scene.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void Scene::step() {
  const uint32_t i = block_pos;
  block[i] = 0.0f;

  listen_x.advance();
  listen_y.advance();

  // Pending drags, in queue order. They move the listed nodes whatever their
  // flags, anchors and held nodes included.
  for (auto it = excitations.begin(); it != excitations.end();) {
    Excitation& e = *it;
    e.remaining -= 1;
    if (e.hold == 0) {
      for (const int32_t id : e.node_ids) {
        nodes[id].x += e.dx;
        nodes[id].y += e.dy;
      }
    }
    if (e.remaining <= 0) {
      it = excitations.erase(it);
    } else {
      ++it;
    }
  }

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

#if defined(__SSE2__)

// The block, 64 steps at a time, on a compact copy of the hot fields.
//
// The arithmetic is that of step(), operation for operation; what changes is
// where the numbers live and how many are handled per instruction:
// - positions and velocities sit in two arrays of (x, y) pairs, the active
//   springs in a dense list in id order, so the spring pass touches nothing
//   else;
// - each spring handles its x and y halves in the two low lanes of one SSE
//   register (the same IEEE operations, lane by lane);
// - the spring pass is a chain (each spring waits on the velocity the one
//   before just wrote, Gauss-Seidel order): the velocities a spring wrote
//   are kept in registers for the next spring instead of being read back;
// - the node pass handles four nodes per instruction, with masks in place of
//   the per-node branches, and adds their shares to the sample in id order.
// Everything is copied in at the start of the block and back at its end;
// nothing else reads the scene meanwhile (edits fall between blocks). The
// copy lives on the stack of the calling thread, about 70 KiB.

namespace {

// One spring as the pass needs it: every coefficient twice, for the x and
// the y lane, so that no value has to be spread across lanes in the loop.
struct HotSpring {
  int16_t a, b;  // node ids
  uint8_t moves_a, moves_b;
  uint16_t unused;
  float rest_length[2];
  float stiff_a[2], stiff_b[2];
  float damp_a[2], damp_b[2];
};

struct alignas(64) BlockWork {
  float pos[2 * kMaxNodes];      // x, y of node n at 2n, 2n + 1
  // Keeps a node's position and velocity from sharing their address bits
  // below 4 KiB, which would make the processor hold back the reads of
  // positions behind the writes of velocities.
  float pad[16];
  float vel[2 * kMaxNodes];      // vx, vy likewise
  float listen[kMaxNodes];       // listen_state
  int32_t stepped[kMaxNodes];    // all ones when active and free, else 0
  HotSpring springs[kMaxSprings];  // the active springs, in id order
  int spring_count;
};

// Two floats to and from the two low lanes (one 8-byte move each way).
inline __m128 load_pair(const float* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return _mm_castpd_ps(_mm_set_sd(d));
}
inline void store_pair(float* p, __m128 v) {
  const double d = _mm_cvtsd_f64(_mm_castps_pd(v));
  std::memcpy(p, &d, sizeof d);
}

inline __m128 fast_inverse_sqrt4(__m128 x) {
  const __m128i bits = _mm_sub_epi32(_mm_set1_epi32(0x5F3759DF), _mm_srai_epi32(_mm_castps_si128(x), 1));
  const __m128 y = _mm_castsi128_ps(bits);
  return _mm_mul_ps(y, _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), x), y), y)));
}

inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// All ones where v is finite: v - v is 0 for a finite v, NaN otherwise.
inline __m128 finite_mask(__m128 v) { return _mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps()); }

void load_work(const Scene& scene, BlockWork& w) {
  for (int n = 0; n < kMaxNodes; ++n) {
    const Node& nd = scene.nodes[n];
    w.pos[2 * n] = nd.x;
    w.pos[2 * n + 1] = nd.y;
    w.vel[2 * n] = nd.vx;
    w.vel[2 * n + 1] = nd.vy;
    w.listen[n] = nd.listen_state;
    w.stepped[n] = (nd.active && nd.free) ? -1 : 0;
  }
  int count = 0;
  for (int s = 0; s < kMaxSprings; ++s) {
    const Spring& sp = scene.springs[s];
    if (!sp.active) continue;
    HotSpring& h = w.springs[count++];
    h.a = static_cast<int16_t>(sp.a - scene.nodes);
    h.b = static_cast<int16_t>(sp.b - scene.nodes);
    h.moves_a = sp.end_a_moves;
    h.moves_b = sp.end_b_moves;
    h.unused = 0;
    for (int lane = 0; lane < 2; ++lane) {
      h.rest_length[lane] = sp.rest_length;
      h.stiff_a[lane] = sp.coef_stiff_a;
      h.stiff_b[lane] = sp.coef_stiff_b;
      h.damp_a[lane] = sp.coef_damp_a;
      h.damp_b[lane] = sp.coef_damp_b;
    }
  }
  w.spring_count = count;
}

void store_work(const BlockWork& w, Scene& scene) {
  for (int n = 0; n < kMaxNodes; ++n) {
    Node& nd = scene.nodes[n];
    nd.x = w.pos[2 * n];
    nd.y = w.pos[2 * n + 1];
    nd.vx = w.vel[2 * n];
    nd.vy = w.vel[2 * n + 1];
    nd.listen_state = w.listen[n];
  }
}

void apply_drags(std::list<Excitation>& excitations, BlockWork& w) {
  for (auto it = excitations.begin(); it != excitations.end();) {
    Excitation& e = *it;
    e.remaining -= 1;
    if (e.hold == 0) {
      for (const int32_t id : e.node_ids) {
        w.pos[2 * id] += e.dx;
        w.pos[2 * id + 1] += e.dy;
      }
    }
    if (e.remaining <= 0) {
      it = excitations.erase(it);
    } else {
      ++it;
    }
  }
}

void spring_pass(BlockWork& w) {
  float* const pos = w.pos;
  float* const vel = w.vel;
  const __m128i magic = _mm_set1_epi32(0x5F3759DF);
  const __m128 half = _mm_set1_ps(0.5f), three_halves = _mm_set1_ps(1.5f);
  // The two nodes the previous spring wrote, with what it wrote (none yet).
  int last_a = -1, last_b = -1;
  __m128 last_va = _mm_setzero_ps(), last_vb = _mm_setzero_ps();
  for (int s = 0; s < w.spring_count; ++s) {
    const HotSpring& h = w.springs[s];
    const int a = h.a, b = h.b;
    // Velocities as left by the springs before this one; B's write came
    // last, so it wins when the previous spring's ends coincide.
    __m128 va, vb;
    if (a == last_b) {
      va = last_vb;
    } else if (a == last_a) {
      va = last_va;
    } else {
      va = load_pair(vel + 2 * a);
    }
    if (b == last_b) {
      vb = last_vb;
    } else if (b == last_a) {
      vb = last_va;
    } else {
      vb = load_pair(vel + 2 * b);
    }
    // Lanes: x, y. d2 is dx * dx + dy * dy in the x lane and dy * dy + dx * dx
    // in the y lane, the same number.
    const __m128 d = _mm_sub_ps(load_pair(pos + 2 * a), load_pair(pos + 2 * b));
    const __m128 sq = _mm_mul_ps(d, d);
    const __m128 d2 = _mm_add_ps(sq, _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 y0 = _mm_castsi128_ps(_mm_sub_epi32(magic, _mm_srai_epi32(_mm_castps_si128(d2), 1)));
    const __m128 inv = _mm_mul_ps(y0, _mm_sub_ps(three_halves, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(half, d2), y0), y0)));
    const __m128 dist = _mm_mul_ps(d2, inv);
    const __m128 u = _mm_mul_ps(d, inv);  // ux, uy
    const __m128 ext = _mm_sub_ps(dist, load_pair(h.rest_length));
    const __m128 dv = _mm_sub_ps(va, vb);  // dvx, dvy, before either end changes
    if (h.moves_a) {
      const __m128 pull = _mm_mul_ps(load_pair(h.stiff_a), ext);
      va = _mm_add_ps(va, _mm_add_ps(_mm_mul_ps(pull, u), _mm_mul_ps(load_pair(h.damp_a), dv)));
      store_pair(vel + 2 * a, va);
    }
    if (a == b) vb = va;  // a spring from a node to itself sees its own first write
    if (h.moves_b) {
      const __m128 pull = _mm_mul_ps(ext, load_pair(h.stiff_b));
      vb = _mm_sub_ps(vb, _mm_add_ps(_mm_mul_ps(u, pull), _mm_mul_ps(load_pair(h.damp_b), dv)));
      store_pair(vel + 2 * b, vb);
    }
    if (a == b) va = vb;
    last_a = a;
    last_b = b;
    last_va = va;
    last_vb = vb;
  }
}

// Nodes and listening point; returns the sample.
float node_pass(BlockWork& w, float lx, float ly, float reach, float reach_inv) {
  const __m128 vlx = _mm_set1_ps(lx), vly = _mm_set1_ps(ly);
  const __m128 vreach = _mm_set1_ps(reach), vreach_inv = _mm_set1_ps(reach_inv);
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 near = _mm_set1_ps(0.01f), one = _mm_set1_ps(1.0f);
  float sample = 0.0f;
  for (int n = 0; n < kMaxNodes; n += 4) {
    const __m128 stepped = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(w.stepped + n)));
    if (_mm_movemask_ps(stepped) == 0) continue;
    const __m128 p0 = _mm_load_ps(w.pos + 2 * n), p1 = _mm_load_ps(w.pos + 2 * n + 4);
    const __m128 v0 = _mm_load_ps(w.vel + 2 * n), v1 = _mm_load_ps(w.vel + 2 * n + 4);
    __m128 x = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 y = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 vx = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 vy = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));

    const __m128 nx = _mm_add_ps(x, vx), ny = _mm_add_ps(y, vy);
    const __m128 ok = _mm_and_ps(finite_mask(nx), finite_mask(ny));
    const __m128 moved = _mm_and_ps(stepped, ok);
    const __m128 stopped = _mm_andnot_ps(ok, stepped);
    x = select(moved, nx, x);
    y = select(moved, ny, y);
    vx = _mm_andnot_ps(stopped, vx);
    vy = _mm_andnot_ps(stopped, vy);

    const __m128 ax = _mm_and_ps(abs_mask, _mm_sub_ps(x, vlx));
    const __m128 ay = _mm_and_ps(abs_mask, _mm_sub_ps(y, vly));
    const __m128 heard = _mm_and_ps(stepped, _mm_cmpge_ps(vreach, _mm_add_ps(ax, ay)));
    const __m128 d2 = _mm_add_ps(_mm_mul_ps(ax, ax), _mm_mul_ps(ay, ay));
    const __m128 q = _mm_min_ps(near, fast_inverse_sqrt4(d2));  // q > 0.01 ? 0.01 : q
    const __m128 radial =
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(ax, q), vx), _mm_mul_ps(_mm_mul_ps(ay, q), vy)), q);
    const __m128 wr = _mm_mul_ps(vreach_inv, _mm_sub_ps(vreach, _mm_mul_ps(q, d2)));
    const __m128 wt = _mm_min_ps(one, _mm_mul_ps(wr, wr));  // w > 1 ? 1 : w
    const __m128 old = _mm_load_ps(w.listen + n);
    __m128 state = _mm_add_ps(_mm_mul_ps(wt, radial), _mm_mul_ps(_mm_sub_ps(one, wt), old));
    state = _mm_and_ps(finite_mask(state), state);
    const __m128 share = _mm_and_ps(heard, state);
    // Heard: the new state; stepped but out of reach: 0; not stepped: kept.
    _mm_store_ps(w.listen + n, _mm_or_ps(share, _mm_andnot_ps(stepped, old)));

    _mm_store_ps(w.pos + 2 * n, _mm_unpacklo_ps(x, y));
    _mm_store_ps(w.pos + 2 * n + 4, _mm_unpackhi_ps(x, y));
    _mm_store_ps(w.vel + 2 * n, _mm_unpacklo_ps(vx, vy));
    _mm_store_ps(w.vel + 2 * n + 4, _mm_unpackhi_ps(vx, vy));

    // In id order, one at a time. A node out of reach adds +0, which leaves
    // the sum as it is (the sum starts at +0 and so never becomes -0).
    alignas(16) float shares[4];
    _mm_store_ps(shares, share);
    sample += shares[0];
    sample += shares[1];
    sample += shares[2];
    sample += shares[3];
  }
  return sample;
}

}  // namespace

void Scene::step_block() {
  BlockWork work;
  load_work(*this, work);
  for (block_pos = 0; block_pos < block_size; ++block_pos) {
    listen_x.advance();
    listen_y.advance();
    apply_drags(excitations, work);
    spring_pass(work);
    block[block_pos] = node_pass(work, listen_x.value, listen_y.value, listen_reach, listen_reach_inv);
  }
  store_work(work, *this);
}

#else

void Scene::step_block() {
  for (block_pos = 0; block_pos < block_size; ++block_pos) step();
}

#endif
