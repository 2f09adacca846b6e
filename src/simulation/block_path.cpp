// The block path's plan, the choice of its kernels and its per-block
// bookkeeping (the design: block_path.h).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "simulation/block_path.h"

namespace {

SpringKey key_of(const Scene& scene, int s) {
  const Spring& sp = scene.springs[s];
  SpringKey k{};
  if (!sp.active) return k;
  k.end_a = sp.a;
  k.end_b = sp.b;
  k.a = static_cast<int16_t>(sp.a - scene.nodes);
  k.b = static_cast<int16_t>(sp.b - scene.nodes);
  k.active = 1;
  k.moves_a = sp.end_a_moves ? 1 : 0;
  k.moves_b = sp.end_b_moves ? 1 : 0;
  return k;
}

uint8_t stepped_of(const Node& n) { return static_cast<uint8_t>((n.active != 0) & (n.free != 0)); }

// A level's last, partly filled group needs at least this many springs
// (and a quarter of a vector); fewer run faster in the serial kernel, whose
// loads and stores are single floats and whose velocity chain stays in
// registers.
constexpr int kMinGroupSprings = 4;

// The steady clock reads the time in user space, without a system call:
// fit for the audio thread.
long now_ns() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

SpringKernelChooser chooser_for(uint32_t block_size, float sample_rate) {
  SpringKernelChoice have[kSpringKernelChoices];
  int count = 0;
  for (const SpringKernelChoice& c : kAllSpringKernels) {
    if (spring_kernels_supported(c)) have[count++] = c;
  }
  // A quarter of the block's period.
  const double period_ns = sample_rate > 0.0f ? 1e9 * block_size / sample_rate : 1e9 * block_size / 44100.0;
  return SpringKernelChooser(have, count, static_cast<long>(period_ns / 4.0));
}

}  // namespace

// Builds a BlockPath's plan; its scratch is allocated with the path, off
// the audio thread's stack.
class BlockPlanner {
 public:
  explicit BlockPlanner(BlockPath& path) : p_(path) {}
  void build(const Scene& scene);

 private:
  void assign_levels();
  void cut_into_groups();
  void order_by_placed_ends(int16_t* springs, int count);
  void place_group_ends(int g);
  void place_nodes();
  void fill_lanes();
  void place(int node);

  BlockPath& p_;
  int width_ = 0;
  // Springs that change a velocity, by level, id order within a level.
  int16_t by_level_[kMaxSprings];
  int level_start_[kMaxSprings + 2];
  int level_count_ = 0;
  int next_slot_ = 0;
  int16_t node_level_[kMaxNodes];
  int16_t level_of_[kMaxSprings];
  int counts_[kMaxSprings + 2];
  int fill_[kMaxSprings + 2];
  int16_t level_springs_[kMaxSprings];
  // A level's sort keys (order_by_placed_ends).
  int32_t sort_keys_[kMaxSprings];
};

void BlockPlanner::build(const Scene& scene) {
  width_ = p_.springs_->width;
  for (int n = 0; n < kMaxNodes; ++n) p_.key_stepped_[n] = stepped_of(scene.nodes[n]);
  for (int s = 0; s < kMaxSprings; ++s) p_.key_springs_[s] = key_of(scene, s);
  assign_levels();
  std::fill(std::begin(p_.slot_of), std::end(p_.slot_of), static_cast<int16_t>(-1));
  next_slot_ = 0;
  cut_into_groups();
  place_nodes();
  fill_lanes();
  p_.width_ = width_;
  ++p_.plan_builds_;
}

void BlockPlanner::assign_levels() {
  int16_t* node_level = node_level_;
  int16_t* level_of = level_of_;
  int* counts = counts_;
  std::fill(std::begin(node_level_), std::end(node_level_), static_cast<int16_t>(0));
  std::fill(std::begin(counts_), std::end(counts_), 0);
  int top = 0;
  for (int s = 0; s < kMaxSprings; ++s) {
    const SpringKey& k = p_.key_springs_[s];
    level_of[s] = 0;
    if (!k.active || !(k.moves_a || k.moves_b)) continue;
    const int level = 1 + std::max(node_level[k.a], node_level[k.b]);
    node_level[k.a] = node_level[k.b] = static_cast<int16_t>(level);
    level_of[s] = static_cast<int16_t>(level);
    ++counts[level];
    top = std::max(top, level);
  }
  level_count_ = top;
  level_start_[1] = 0;
  for (int l = 1; l <= top; ++l) level_start_[l + 1] = level_start_[l] + counts[l];
  int* fill = fill_;
  std::memcpy(fill_, level_start_, sizeof fill_);
  for (int s = 0; s < kMaxSprings; ++s) {
    if (level_of[s] > 0) by_level_[fill[level_of[s]]++] = static_cast<int16_t>(s);
  }
}

// Each level: as many full vectors as it fills, one more a quarter full or
// better and of kMinGroupSprings or more (the rest of its lanes padding),
// and the remainder, with the
// springs from a node to itself, for the serial kernel. Runs of the same
// kind join into one segment.
void BlockPlanner::cut_into_groups() {
  const int w = width_;
  int groups = 0, serial = 0, segments = 0;
  auto add_segment = [&](int vector, int first, int last) {
    if (first == last) return;
    if (segments > 0) {
      PlanSegment& prev = p_.segments[segments - 1];
      if (prev.vector == vector && prev.last == first) {
        prev.last = last;
        return;
      }
    }
    p_.segments[segments++] = PlanSegment{vector, first, last};
  };
  for (int l = 1; l <= level_count_; ++l) {
    int16_t* vector_springs = level_springs_;
    int nv = 0;
    const int first_serial = serial;
    for (int i = level_start_[l]; i < level_start_[l + 1]; ++i) {
      const int s = by_level_[i];
      const SpringKey& k = p_.key_springs_[s];
      if (k.a == k.b) {
        p_.serial_spring_[serial++] = static_cast<int16_t>(s);
      } else {
        vector_springs[nv++] = static_cast<int16_t>(s);
      }
    }
    order_by_placed_ends(vector_springs, nv);
    int in_groups = (nv / w) * w;
    const int rest = nv - in_groups;
    if (rest >= kMinGroupSprings && 4 * rest >= w) in_groups = nv;
    const int first_group = groups;
    for (int i = 0; i < in_groups; i += w) {
      for (int lane = 0; lane < w; ++lane) {
        p_.lane_spring_[groups * w + lane] = i + lane < in_groups ? vector_springs[i + lane] : -1;
      }
      place_group_ends(groups);
      ++groups;
    }
    for (int i = in_groups; i < nv; ++i) p_.serial_spring_[serial++] = vector_springs[i];
    add_segment(1, first_group, groups);
    add_segment(0, first_serial, serial);
  }
  p_.group_count_ = groups;
  p_.serial_count_ = serial;
  p_.segment_count = segments;
}

void BlockPlanner::place(int node) {
  if (p_.slot_of[node] >= 0) return;
  p_.slot_of[node] = static_cast<int16_t>(next_slot_);
  p_.node_of[next_slot_] = static_cast<int16_t>(node);
  ++next_slot_;
}

// A level's springs sorted by which of their ends already have a slot
// (none, only B, only A, both), and then by those slots: a group of springs
// whose A ends (or B ends) are all new can place them side by side, and ends
// that an earlier level placed side by side fall into one group in the same
// order again. Springs of one rank keep their id order (the order they come
// in), so that a scene always gets the same plan. The plan is built on the
// audio thread, so the sort must not call the allocator, as a stable sort
// does for its buffer: the keys hold the rank and then the id, and sort in
// place in scratch of the planner's own.
void BlockPlanner::order_by_placed_ends(int16_t* springs, int count) {
  auto rank = [this](int s) {
    const SpringKey& k = p_.key_springs_[s];
    const int a = p_.slot_of[k.a], b = p_.slot_of[k.b];
    if (a < 0 && b < 0) return 0;
    if (a < 0) return 1 * (kMaxNodes + 1) + b;
    if (b < 0) return 2 * (kMaxNodes + 1) + a;
    return 3 * (kMaxNodes + 1) + a;
  };
  static_assert(4LL * (kMaxNodes + 1) * kMaxSprings <= INT32_MAX, "a sort key is a rank and an id in 32 bits");
  for (int i = 0; i < count; ++i) sort_keys_[i] = rank(springs[i]) * kMaxSprings + springs[i];
  std::sort(sort_keys_, sort_keys_ + count);
  for (int i = 0; i < count; ++i) springs[i] = static_cast<int16_t>(sort_keys_[i] % kMaxSprings);
}

// A group's A ends (then its B ends) get consecutive slots, in lane order,
// when none of them has one yet.
void BlockPlanner::place_group_ends(int g) {
  const int w = width_;
  for (int end = 0; end < 2; ++end) {
    bool all_new = true;
    for (int lane = 0; lane < w; ++lane) {
      const int s = p_.lane_spring_[g * w + lane];
      if (s < 0) continue;
      const SpringKey& k = p_.key_springs_[s];
      if (p_.slot_of[end == 0 ? k.a : k.b] >= 0) all_new = false;
    }
    if (!all_new) continue;
    for (int lane = 0; lane < w; ++lane) {
      const int s = p_.lane_spring_[g * w + lane];
      if (s >= 0) place(end == 0 ? p_.key_springs_[s].a : p_.key_springs_[s].b);
    }
  }
}

// After the groups' own placing (while they were cut): the ends left over,
// the serial springs' ends and the other stepped nodes: slots [0, live) are
// what the block reads and writes. The other nodes last.
void BlockPlanner::place_nodes() {
  const int w = width_;
  for (int g = 0; g < p_.group_count_ * w; ++g) {
    const int s = p_.lane_spring_[g];
    if (s < 0) continue;
    place(p_.key_springs_[s].a);
    place(p_.key_springs_[s].b);
  }
  for (int i = 0; i < p_.serial_count_; ++i) {
    const SpringKey& k = p_.key_springs_[p_.serial_spring_[i]];
    place(k.a);
    place(k.b);
  }
  for (int n = 0; n < kMaxNodes; ++n) {
    if (p_.key_stepped_[n]) place(n);
  }
  p_.live_ = next_slot_;
  for (int n = 0; n < kMaxNodes; ++n) place(n);

  const int end = (p_.live_ + BlockPath::kMaxWidth - 1) / BlockPath::kMaxWidth * BlockPath::kMaxWidth;
  p_.node_end = std::min(end, kMaxNodes);
  for (int slot = 0; slot < kMaxNodes; ++slot) p_.stepped[slot] = p_.key_stepped_[p_.node_of[slot]] ? -1 : 0;
  p_.sum_count = 0;
  for (int n = 0; n < kMaxNodes; ++n) {
    if (p_.key_stepped_[n]) p_.sum_slots[p_.sum_count++] = p_.slot_of[n];
  }
}

// The lanes' ends and end-moves masks, and whether a group's ends are runs
// of consecutive slots. Padding lanes come last, point at slots of their own
// past the nodes and move nothing; in a run they read the slots that follow
// and, moving nothing, write none.
void BlockPlanner::fill_lanes() {
  const int w = width_;
  for (int g = 0; g < p_.group_count_; ++g) {
    int real = w;
    for (int lane = 0; lane < w; ++lane) {
      const int i = g * w + lane;
      const int s = p_.lane_spring_[i];
      p_.lane_rest[i] = p_.lane_stiff_a[i] = p_.lane_stiff_b[i] = p_.lane_damp_a[i] = p_.lane_damp_b[i] = 0.0f;
      if (s < 0) {
        real = std::min(real, lane);
        p_.lane_a[i] = kMaxNodes + lane;
        p_.lane_b[i] = kMaxNodes + BlockPath::kMaxWidth + lane;
        p_.lane_moves_a[i] = p_.lane_moves_b[i] = 0;
        continue;
      }
      const SpringKey& k = p_.key_springs_[s];
      p_.lane_a[i] = p_.slot_of[k.a];
      p_.lane_b[i] = p_.slot_of[k.b];
      p_.lane_moves_a[i] = k.moves_a ? -1 : 0;
      p_.lane_moves_b[i] = k.moves_b ? -1 : 0;
    }
    bool run_a = true, run_b = true;
    for (int lane = 1; lane < real; ++lane) {
      const int i = g * w + lane;
      run_a = run_a && p_.lane_a[i] == p_.lane_a[i - 1] + 1;
      run_b = run_b && p_.lane_b[i] == p_.lane_b[i - 1] + 1;
    }
    // A ends are stored first: what a whole store of theirs writes on the
    // slots of B ends, the B store writes again (or leaves as it was). A
    // whole B store must not cover a slot of an A end.
    bool b_covers_a = false;
    if (run_b) {
      const int first = p_.lane_b[g * w], last = first + w;
      for (int lane = 0; lane < real; ++lane) {
        const int a = p_.lane_a[g * w + lane];
        b_covers_a = b_covers_a || (a >= first && a < last);
      }
    }
    p_.group_store_a[g] = run_a ? kStoreWhole : kStoreScatter;
    p_.group_store_b[g] = !run_b ? kStoreScatter : b_covers_a ? kStoreMasked : kStoreWhole;
  }
  for (int i = 0; i < BlockPath::kSerialLanes; ++i) {
    p_.serial_rest[i] = p_.serial_stiff_a[i] = p_.serial_stiff_b[i] = 0.0f;
    if (i >= p_.serial_count_) {
      const int lane = i % BlockPath::kMaxWidth;
      p_.serial_a[i] = kMaxNodes + lane;
      p_.serial_b[i] = kMaxNodes + BlockPath::kMaxWidth + lane;
      continue;
    }
    const SpringKey& k = p_.key_springs_[p_.serial_spring_[i]];
    SerialSpring& h = p_.serial[i];
    std::memset(&h, 0, sizeof h);
    h.a = p_.serial_a[i] = p_.slot_of[k.a];
    h.b = p_.serial_b[i] = p_.slot_of[k.b];
    h.moves_a = k.moves_a;
    h.moves_b = k.moves_b;
  }
  for (int first = 0; first < p_.serial_count_; first += w) {
    bool run_a = true, run_b = true;
    for (int i = first + 1; i < first + w; ++i) {
      run_a = run_a && p_.serial_a[i] == p_.serial_a[i - 1] + 1;
      run_b = run_b && p_.serial_b[i] == p_.serial_b[i - 1] + 1;
    }
    p_.serial_run_a[first / w] = run_a ? 1 : 0;
    p_.serial_run_b[first / w] = run_b ? 1 : 0;
  }
}

// --- SpringKernelChooser ---------------------------------------------------

SpringKernelChooser::SpringKernelChooser(const SpringKernelChoice* candidates, int count, long budget_ns)
    : count_(count), budget_ns_(budget_ns) {
  for (int i = 0; i < count; ++i) candidates_[i] = candidates[i];
  start();
}

void SpringKernelChooser::start() {
  timing_ = count_ > 1;
  current_ = 0;
  round_ = 0;
  blocks_since_ = 0;
  for (int i = 0; i < count_; ++i) {
    fastest_ns_[i] = LONG_MAX;
    dropped_[i] = false;
  }
}

void SpringKernelChooser::record(long ns) {
  if (!timing_) {
    if (++blocks_since_ >= kRecheckBlocks) start();
    return;
  }
  long fastest = LONG_MAX;
  for (int i = 0; i < count_; ++i) fastest = std::min(fastest, fastest_ns_[i]);
  const int c = current();
  fastest_ns_[c] = std::min(fastest_ns_[c], ns);
  if (ns > budget_ns_ && ns > fastest) dropped_[c] = true;
  advance();
}

// The next candidate not dropped, round after round; after the last round
// the fastest, if it is clearly faster than the one kept.
void SpringKernelChooser::advance() {
  for (;;) {
    if (++current_ == count_) {
      current_ = 0;
      if (++round_ == kRounds) break;
    }
    if (!dropped_[current()]) return;
  }
  int fastest = 0;
  for (int i = 1; i < count_; ++i) {
    if (fastest_ns_[i] < fastest_ns_[fastest]) fastest = i;
  }
  // In 128 bits: a time of LONG_MAX (never run) times 100 must not wrap.
  const __int128 percent = 100;
  if (fastest_ns_[fastest] * percent < fastest_ns_[chosen_] * (percent - kMarginPercent)) chosen_ = fastest;
  timing_ = false;
  blocks_since_ = 0;
}

// --- BlockPath ------------------------------------------------------------

BlockPath::BlockPath(uint32_t block_size, float sample_rate)
    : springs_(&spring_kernels_for(kAllSpringKernels[0])),
      nodes_(&node_kernels_for(best_step_isa())),
      chooser_(chooser_for(block_size, sample_rate)),
      block_size_(block_size) {
  springs_ = &spring_kernels_for(chooser_.next());
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
  std::memset(vx, 0, sizeof vx);
  std::memset(vy, 0, sizeof vy);
  std::memset(listen, 0, sizeof listen);
  std::memset(pull_ax, 0, sizeof pull_ax);
  std::memset(pull_ay, 0, sizeof pull_ay);
  std::memset(pull_bx, 0, sizeof pull_bx);
  std::memset(pull_by, 0, sizeof pull_by);
  shares = new float[static_cast<size_t>(block_size) * kShareStride]();
  listen_x = new float[block_size]();
  listen_y = new float[block_size]();
  planner_ = new BlockPlanner(*this);
}

BlockPath::~BlockPath() {
  delete planner_;
  delete[] shares;
  delete[] listen_x;
  delete[] listen_y;
}

bool BlockPath::use(SpringKernelChoice choice) {
  if (!spring_kernels_supported(choice)) return false;
  forced_ = true;
  springs_ = &spring_kernels_for(choice);
  nodes_ = &node_kernels_for(choice.isa);
  return true;
}

void BlockPath::use_fastest() {
  forced_ = false;
  nodes_ = &node_kernels_for(best_step_isa());
  chooser_.start();
}

int BlockPath::contiguous_ends() const {
  int n = 0;
  for (int g = 0; g < group_count_; ++g) n += (group_store_a[g] != kStoreScatter) + (group_store_b[g] != kStoreScatter);
  return n;
}

// Runs before every block, so it only compares, without branches: an
// inactive spring's fields count as 0, whatever they hold.
bool BlockPath::plan_matches(const Scene& scene) const {
  if (width_ == 0) return false;
  unsigned differ = 0;
  for (int n = 0; n < kMaxNodes; ++n) differ |= key_stepped_[n] ^ stepped_of(scene.nodes[n]);
  for (int s = 0; s < kMaxSprings; ++s) {
    const Spring& sp = scene.springs[s];
    const SpringKey& k = key_springs_[s];
    const bool on = sp.active != 0;
    differ |= k.active ^ static_cast<unsigned>(on);
    differ |= k.moves_a ^ static_cast<unsigned>(on && sp.end_a_moves != 0);
    differ |= k.moves_b ^ static_cast<unsigned>(on && sp.end_b_moves != 0);
    differ |= static_cast<unsigned>(k.end_a != (on ? sp.a : nullptr));
    differ |= static_cast<unsigned>(k.end_b != (on ? sp.b : nullptr));
  }
  return differ == 0;
}

void BlockPath::build_plan(const Scene& scene) { planner_->build(scene); }

// Coefficients may be written at any time (the level tools, the tests), so
// they are read again for every block; only what the plan's shape depends
// on is in the key.
void BlockPath::refresh_coefficients(const Scene& scene) {
  const int lanes = group_count_ * width_;
  for (int i = 0; i < lanes; ++i) {
    const int s = lane_spring_[i];
    if (s < 0) continue;
    const Spring& sp = scene.springs[s];
    lane_rest[i] = sp.rest_length;
    lane_stiff_a[i] = sp.coef_stiff_a;
    lane_stiff_b[i] = sp.coef_stiff_b;
    lane_damp_a[i] = sp.coef_damp_a;
    lane_damp_b[i] = sp.coef_damp_b;
  }
  for (int i = 0; i < serial_count_; ++i) {
    const Spring& sp = scene.springs[serial_spring_[i]];
    serial_rest[i] = sp.rest_length;
    serial_stiff_a[i] = sp.coef_stiff_a;
    serial_stiff_b[i] = sp.coef_stiff_b;
    serial[i].damp_a = sp.coef_damp_a;
    serial[i].damp_b = sp.coef_damp_b;
  }
}

void BlockPath::begin(Scene& scene) {
  // A changed scene is a new plan, whose fastest kernels may differ.
  const bool same_scene = plan_matches(scene);
  if (!forced_) {
    if (!same_scene && width_ != 0) chooser_.start();
    springs_ = &spring_kernels_for(chooser_.next());
  }
  if (!same_scene || width_ != springs_->width) build_plan(scene);
  refresh_coefficients(scene);
  for (int slot = 0; slot < live_; ++slot) {
    const Node& n = scene.nodes[node_of[slot]];
    x[slot] = n.x;
    y[slot] = n.y;
    vx[slot] = n.vx;
    vy[slot] = n.vy;
    listen[slot] = n.listen_state;
  }
  // The smoothers depend on nothing else in the step: the block's listening
  // points can be taken before its first sample.
  for (uint32_t t = 0; t < block_size_; ++t) {
    scene.listen_x.advance();
    scene.listen_y.advance();
    listen_x[t] = scene.listen_x.value;
    listen_y[t] = scene.listen_y.value;
  }
  reach = scene.listen_reach;
  reach_inv = scene.listen_reach_inv;
  if (!forced_ && chooser_.timing()) block_start_ns_ = now_ns();
}

void BlockPath::step(int t) {
  if (serial_count_ > 0) springs_->serial_pulls(*this);
  for (int i = 0; i < segment_count; ++i) {
    const PlanSegment& seg = segments[i];
    if (seg.vector) {
      springs_->spring_groups(*this, seg.first, seg.last);
    } else {
      serial_springs(*this, seg.first, seg.last);
    }
  }
  nodes_->node_pass(*this, t);
}

void BlockPath::end(Scene& scene) {
  nodes_->sum_shares(*this, scene.block, static_cast<int>(block_size_));
  for (int slot = 0; slot < live_; ++slot) {
    Node& n = scene.nodes[node_of[slot]];
    n.x = x[slot];
    n.y = y[slot];
    n.vx = vx[slot];
    n.vy = vy[slot];
    n.listen_state = listen[slot];
  }
  if (!forced_) chooser_.record(chooser_.timing() ? now_ns() - block_start_ns_ : 0);
}

bool use_step_isa(Scene& scene, StepIsa isa) {
  return scene.block_path->use({isa, isa == StepIsa::kSse2 ? StepLoads::kScalar : StepLoads::kGather});
}

bool use_spring_kernels(Scene& scene, SpringKernelChoice choice) { return scene.block_path->use(choice); }

SpringKernelChoice spring_kernels_of(const Scene& scene) { return scene.block_path->springs(); }
