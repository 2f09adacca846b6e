// The block path's vector kernels, written once for any width, under the
// rule in block_path.h (each lane step()'s operations in step()'s order).
// Each instruction set's file defines, before including this inside an
// unnamed namespace:
//   V      a struct of always-inline operations on its vectors (F floats,
//          M lane masks, kWidth lanes);
//   KERNEL the attribute that compiles a function for that set.
// The spring kernels come twice, by how they reach ends that are not side
// by side: the set's gather and scatter instructions, or a scalar load
// (store) per lane; which is faster depends on the processor and the plan.
//
// No include guard: included once per instruction set.

using F = V::F;
using M = V::M;
constexpr int W = V::kWidth;

// The bit-level inverse square root of fast_inverse_sqrt(), lane-wise.
KERNEL inline F inverse_sqrt(F x) {
  const F y = V::magic_minus_half_bits(x);
  return V::mul(y, V::sub(V::set1(block_constants::kThreeHalves),
                          V::mul(V::mul(V::mul(V::set1(block_constants::kHalf), x), y), y)));
}

// All lanes where v is finite: v - v is 0 then, NaN otherwise.
KERNEL inline M finite(F v) { return V::cmp_eq(V::sub(v, v), V::zero()); }

// Lanes from anywhere: the gather instruction, or a scalar load per lane.
template <bool kHardware>
KERNEL inline F gather(const float* base, const int32_t* slots) {
  if constexpr (kHardware) {
    return V::gather(base, slots);
  } else {
    return V::gather_scalar(base, slots);
  }
}

template <bool kHardware>
KERNEL inline void scatter(float* base, const int32_t* slots, F v) {
  if constexpr (kHardware) {
    V::scatter(base, slots, v);
  } else {
    V::scatter_scalar(base, slots, v);
  }
}

// Four fields of a group's ends: a run of consecutive slots is a plain
// load, anything else a gather.
struct Ends {
  F x, y, vx, vy;
};

template <bool kHardware>
KERNEL inline Ends load_ends(const BlockPath& p, bool run, const int32_t* slots) {
  Ends e;
  if (run) {
    const int s = slots[0];
    e.x = V::load(p.x + s);
    e.y = V::load(p.y + s);
    e.vx = V::load(p.vx + s);
    e.vy = V::load(p.vy + s);
  } else {
    e.x = gather<kHardware>(p.x, slots);
    e.y = gather<kHardware>(p.y, slots);
    e.vx = gather<kHardware>(p.vx, slots);
    e.vy = gather<kHardware>(p.vy, slots);
  }
  return e;
}

// The new velocities of the ends that move; an end that does not move gets
// back what was read, unchanged. A run is stored whole where the plan allows
// (a whole store lets the next group's load take the values straight from
// the store); otherwise only the lanes that move, since padding lanes there
// may lie on slots this group's other ends have just written.
template <bool kHardware>
KERNEL inline void store_velocities(BlockPath& p, int store, const int32_t* slots, M moves, const Ends& old, F vx,
                                    F vy) {
  if (store == kStoreWhole) {
    V::store(p.vx + slots[0], V::select(moves, vx, old.vx));
    V::store(p.vy + slots[0], V::select(moves, vy, old.vy));
  } else if (store == kStoreMasked) {
    V::store_masked(p.vx + slots[0], moves, vx);
    V::store_masked(p.vy + slots[0], moves, vy);
  } else {
    scatter<kHardware>(p.vx, slots, V::select(moves, vx, old.vx));
    scatter<kHardware>(p.vy, slots, V::select(moves, vy, old.vy));
  }
}

// Groups [first, last): up to W springs of one level each, which touch
// different nodes (padding lanes move nothing).
template <bool kHardware>
KERNEL void spring_groups(BlockPath& p, int first, int last) {
  for (int g = first; g < last; ++g) {
    const int i = g * W;
    const uint8_t store_a = p.group_store_a[g], store_b = p.group_store_b[g];
    const Ends a = load_ends<kHardware>(p, store_a != kStoreScatter, p.lane_a + i);
    const Ends b = load_ends<kHardware>(p, store_b != kStoreScatter, p.lane_b + i);
    const F dx = V::sub(a.x, b.x);
    const F dy = V::sub(a.y, b.y);
    const F d2 = V::add(V::mul(dx, dx), V::mul(dy, dy));
    const F inv = inverse_sqrt(d2);
    const F dist = V::mul(d2, inv);
    const F ux = V::mul(dx, inv);
    const F uy = V::mul(dy, inv);
    const F ext = V::sub(dist, V::load(p.lane_rest + i));
    const F dvx = V::sub(a.vx, b.vx);
    const F dvy = V::sub(a.vy, b.vy);

    const F pull_a = V::mul(V::load(p.lane_stiff_a + i), ext);
    const F damp_a = V::load(p.lane_damp_a + i);
    const M moves_a = V::mask(p.lane_moves_a + i);
    const F avx = V::add(a.vx, V::add(V::mul(pull_a, ux), V::mul(damp_a, dvx)));
    const F avy = V::add(a.vy, V::add(V::mul(pull_a, uy), V::mul(damp_a, dvy)));

    const F pull_b = V::mul(ext, V::load(p.lane_stiff_b + i));
    const F damp_b = V::load(p.lane_damp_b + i);
    const M moves_b = V::mask(p.lane_moves_b + i);
    const F bvx = V::sub(b.vx, V::add(V::mul(ux, pull_b), V::mul(damp_b, dvx)));
    const F bvy = V::sub(b.vy, V::add(V::mul(uy, pull_b), V::mul(damp_b, dvy)));

    store_velocities<kHardware>(p, store_a, p.lane_a + i, moves_a, a, avx, avy);
    store_velocities<kHardware>(p, store_b, p.lane_b + i, moves_b, b, bvx, bvy);
  }
}

// Everything in the serial springs' updates that does not depend on a
// velocity, for all of them, W at a time (see BlockPath::pull_ax).
template <bool kHardware>
KERNEL void serial_pulls(BlockPath& p) {
  const int count = p.serial_count();
  for (int i = 0; i < count; i += W) {
    F ax, ay, bx, by;
    if (p.serial_run_a[i / W]) {
      ax = V::load(p.x + p.serial_a[i]);
      ay = V::load(p.y + p.serial_a[i]);
    } else {
      ax = gather<kHardware>(p.x, p.serial_a + i);
      ay = gather<kHardware>(p.y, p.serial_a + i);
    }
    if (p.serial_run_b[i / W]) {
      bx = V::load(p.x + p.serial_b[i]);
      by = V::load(p.y + p.serial_b[i]);
    } else {
      bx = gather<kHardware>(p.x, p.serial_b + i);
      by = gather<kHardware>(p.y, p.serial_b + i);
    }
    const F dx = V::sub(ax, bx);
    const F dy = V::sub(ay, by);
    const F d2 = V::add(V::mul(dx, dx), V::mul(dy, dy));
    const F inv = inverse_sqrt(d2);
    const F dist = V::mul(d2, inv);
    const F ux = V::mul(dx, inv);
    const F uy = V::mul(dy, inv);
    const F ext = V::sub(dist, V::load(p.serial_rest + i));
    const F pull_a = V::mul(V::load(p.serial_stiff_a + i), ext);
    const F pull_b = V::mul(ext, V::load(p.serial_stiff_b + i));
    V::store(p.pull_ax + i, V::mul(pull_a, ux));
    V::store(p.pull_ay + i, V::mul(pull_a, uy));
    V::store(p.pull_bx + i, V::mul(ux, pull_b));
    V::store(p.pull_by + i, V::mul(uy, pull_b));
  }
}

// Nodes and listening point of sample t, W slots at a time, with masks in
// place of the per-node branches. Each slot's share of the sample goes to
// share row t; the sums are made after the block, in node id order.
KERNEL void node_pass(BlockPath& p, int t) {
  const F lx = V::set1(p.listen_x[t]);
  const F ly = V::set1(p.listen_y[t]);
  const F reach = V::set1(p.reach);
  const F reach_inv = V::set1(p.reach_inv);
  const F near = V::set1(block_constants::kNearInverse);
  const F one = V::set1(1.0f);
  const F zero = V::zero();
  float* const row = p.shares + static_cast<size_t>(t) * BlockPath::kShareStride;
  for (int n = 0; n < p.node_end; n += W) {
    const M stepped = V::mask(p.stepped + n);
    if (!V::any(stepped)) continue;
    F x = V::load(p.x + n);
    F y = V::load(p.y + n);
    F vx = V::load(p.vx + n);
    F vy = V::load(p.vy + n);

    // Move, unless that leaves a value that is not finite: then stay and
    // stop (the guard against a model that has blown up).
    const F nx = V::add(x, vx);
    const F ny = V::add(y, vy);
    const M ok = V::mask_and(finite(nx), finite(ny));
    const M moved = V::mask_and(stepped, ok);
    const M stopped = V::mask_andnot(ok, stepped);
    x = V::select(moved, nx, x);
    y = V::select(moved, ny, y);
    vx = V::select(stopped, zero, vx);
    vy = V::select(stopped, zero, vy);

    const F ax = V::abs(V::sub(x, lx));
    const F ay = V::abs(V::sub(y, ly));
    const M heard = V::mask_and(stepped, V::cmp_ge(reach, V::add(ax, ay)));
    const F d2 = V::add(V::mul(ax, ax), V::mul(ay, ay));
    const F q = V::min(near, inverse_sqrt(d2));  // q > 0.01 ? 0.01 : q, NaN kept
    const F radial = V::mul(V::add(V::mul(V::mul(ax, q), vx), V::mul(V::mul(ay, q), vy)), q);
    const F wr = V::mul(reach_inv, V::sub(reach, V::mul(q, d2)));
    const F wt = V::min(one, V::mul(wr, wr));  // w > 1 ? 1 : w, NaN kept
    const F old = V::load(p.listen + n);
    F state = V::add(V::mul(wt, radial), V::mul(V::sub(one, wt), old));
    state = V::select(finite(state), state, zero);
    const F share = V::select(heard, state, zero);
    // Heard: the new state; stepped but out of reach: 0; not stepped: kept.
    V::store(p.listen + n, V::select(stepped, share, old));

    V::store(p.x + n, x);
    V::store(p.y + n, y);
    V::store(p.vx + n, vx);
    V::store(p.vy + n, vy);
    V::store(row + n, share);
  }
}

// Sample t's value is +0 plus the shares of the stepped nodes in node id
// order, exactly as the plain step adds them (an unheard node's +0 leaves
// a sum that starts at +0 as it is). The samples' sums are independent, so
// W of them run side by side, one lane per sample.
KERNEL void sum_shares(const BlockPath& p, float* out, int samples) {
  int t = 0;
  for (; t + W <= samples; t += W) {
    const float* rows = p.shares + static_cast<size_t>(t) * BlockPath::kShareStride;
    F acc = V::zero();
    for (int k = 0; k < p.sum_count; ++k) acc = V::add(acc, V::gather_rows(rows + p.sum_slots[k], BlockPath::kShareStride));
    V::store(out + t, acc);
  }
  for (; t < samples; ++t) {
    const float* row = p.shares + static_cast<size_t>(t) * BlockPath::kShareStride;
    float acc = 0.0f;
    for (int k = 0; k < p.sum_count; ++k) acc += row[p.sum_slots[k]];
    out[t] = acc;
  }
}

const SpringKernels kSpringKernels[2] = {
    {V::kIsa, StepLoads::kGather, W, spring_groups<true>, serial_pulls<true>},
    {V::kIsa, StepLoads::kScalar, W, spring_groups<false>, serial_pulls<false>},
};
const NodeKernels kNodeKernels = {V::kIsa, node_pass, sum_shares};
