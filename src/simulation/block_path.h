#pragma once
// The work of Scene::step_block(): the same 64 steps as Scene::step(), on a
// copy of the hot fields laid out for wide vectors. The Scene owns one,
// allocated with it; only the thread that steps the Scene touches it. This
// is the block path's one description; the other files point here.
//
// The rule: every lane of every kernel performs step()'s operations on its
// spring or node in step()'s order, each a lane-wise IEEE single precision
// operation (add, sub, mul, min, compares, bit masks), so the block gives
// step()'s bits; the tests compare the two bit for bit for every kernel.
//
// Why the springs may run out of id order: a spring reads the positions of
// its two ends (fixed during the spring pass) and their velocities, and
// writes only those velocities, so two springs that share no node commute.
// Each spring gets a level, one more than the highest level of the earlier
// springs (in id order) that touch either of its ends: the springs of one
// level touch disjoint nodes and run several to a vector, while every node
// still meets its own springs in id order. A spring that moves neither end
// changes nothing and is left out.
//
// Why the nodes get slots: a group of springs loads and stores its ends
// with plain vector moves only when those ends lie side by side. Nodes are
// placed in the order the groups first need them, so that, for strings and
// plates, the ends of one level sit where the level before left them; the
// ends that could not be placed so are gathered. Ids never change; only the
// work arrays use slots.
//
// The pieces, each in its own place:
// - the plan (block_path.cpp): the springs that can change a velocity, in
//   dependency levels, cut into groups of the spring kernels' width, and an
//   order of the nodes in the work arrays (slots) in which a group's ends
//   lie side by side; checked before every block against a key of the
//   springs' ends and flags and the nodes' flags, rebuilt only when that
//   (or the width) changed; the coefficients read again every block. The
//   rebuild runs on the audio thread, within a block, so it neither calls
//   the allocator nor uses much stack: its arrays and scratch, sized for
//   the largest scene, come with the path;
// - the kernels (block_kernel_body.h), compiled once per instruction set
//   (block_kernels_sse2/avx2/avx512.cpp), the spring kernels twice, with
//   gather instructions and with scalar loads (block_kernels.cpp says which
//   the processor has): a level's springs a vector at a time; for levels
//   under four springs the stiffness terms a vector at a time and the
//   velocity chain one spring at a time (the serial kernel); the node pass;
//   the listening sums after the last sample, several samples side by side
//   (the serial kernel, shared by every set, in block_serial_kernel.cpp);
// - the choice (SpringKernelChooser, below): the node pass and the sums in
//   the widest set (they do not depend on the plan), the springs in
//   whichever set and load form ran fastest on this plan's first blocks;
//   or all of them forced to one set, for tests and comparisons;
// - the driver (Scene::step_block() in scene_step.cpp): drags, the passes
//   in order, sample by sample.
#include <cstdint>

#include "simulation/scene.h"

// The constants of the kernels' arithmetic, in every set: those of
// fast_inverse_sqrt(), the listening point's nearest distance (as its
// inverse, 1 / 100 pixels), and all bits but a float's sign.
namespace block_constants {
constexpr int32_t kInverseSqrtMagic = 0x5F3759DF;
constexpr float kThreeHalves = 1.5f;
constexpr float kHalf = 0.5f;
constexpr float kNearInverse = 0.01f;
constexpr int32_t kAllButSign = 0x7FFFFFFF;
}  // namespace block_constants

// The instruction sets the kernels come in; SSE2 is on every x86-64.
enum class StepIsa { kSse2, kAvx2, kAvx512 };
// How a spring group reaches ends that are not side by side: the set's
// gather (and scatter) instructions, or a scalar load (store) per lane.
// SSE2 has no gathers, so it comes only in the scalar form.
enum class StepLoads { kGather, kScalar };

// One way to run the springs: a set and a load form.
struct SpringKernelChoice {
  StepIsa isa;
  StepLoads loads;
  bool operator==(const SpringKernelChoice& o) const { return isa == o.isa && loads == o.loads; }
};

// Every way there is, widest first; the processor may lack some.
constexpr int kSpringKernelChoices = 5;
constexpr SpringKernelChoice kAllSpringKernels[kSpringKernelChoices] = {
    {StepIsa::kAvx512, StepLoads::kGather}, {StepIsa::kAvx512, StepLoads::kScalar},
    {StepIsa::kAvx2, StepLoads::kGather},   {StepIsa::kAvx2, StepLoads::kScalar},
    {StepIsa::kSse2, StepLoads::kScalar},
};

// The best set this processor runs.
StepIsa best_step_isa();
// Whether this processor runs `isa`; and `choice` (a set and a form it has).
bool step_isa_supported(StepIsa isa);
bool spring_kernels_supported(SpringKernelChoice choice);
// "avx512 gather", "sse2 scalar" and so on, for benchmarks and test names.
const char* spring_kernels_name(SpringKernelChoice choice);

class BlockPath;
class BlockPlanner;

// The spring kernels of one set and load form; `width` floats per vector.
// The plan depends on them (its groups are `width` springs).
struct SpringKernels {
  StepIsa isa;
  StepLoads loads;
  int width;
  // Vector groups [first, last) of the plan, in order.
  void (*spring_groups)(BlockPath& path, int first, int last);
  // The serial springs' pulls for this sample, `width` springs at a time.
  void (*serial_pulls)(BlockPath& path);
};

// The node kernels of one set; the plan does not depend on them.
struct NodeKernels {
  StepIsa isa;
  // Every slot below the node end: move, guard, listen; the shares of
  // sample t go to the share row t.
  void (*node_pass)(BlockPath& path, int t);
  // The samples' sums in node id order, from the share rows.
  void (*sum_shares)(const BlockPath& path, float* out, int samples);
};

const SpringKernels& spring_kernels_for(SpringKernelChoice choice);
const NodeKernels& node_kernels_for(StepIsa isa);

// Chooses the spring kernels for a plan by timing them on the blocks
// themselves: which is fastest depends on the processor (a gather
// instruction may cost more than the scalar loads it replaces, or less)
// and on the plan (a plate's levels of five or six springs leave a wide
// vector mostly empty, while each level waits on the one before). After
// start(), every candidate runs `kRounds` blocks, one block at a time, in
// turn, the order reversed every round (so that each runs both right after
// a change of width, which rebuilds the plan, and not); the fastest (by its
// quickest block) replaces the one kept only when it is faster by more than
// `kMarginPercent`, so that candidates within the noise of a shared machine
// do not take turns. `kRecheckBlocks` blocks later the timing starts again,
// in case the machine's load or the scene's sound changed what is fastest.
// One candidate per block keeps a block's time to that of one candidate; a
// candidate whose block took more than the budget and longer than the
// fastest so far is not run again in that timing.
class SpringKernelChooser {
 public:
  // Eight blocks each: on a loaded machine a candidate's block may be slowed
  // by other work; the quickest of eight, taken in turns with the others, is
  // seldom so.
  static constexpr int kRounds = 8;
  static constexpr long kMarginPercent = 3;
  static constexpr long kRecheckBlocks = 8192;  // about 12 s of sound in blocks of 64 at 44,100 Hz

  // The candidates the processor has, widest first; `budget_ns` the most a
  // block may take while a candidate is timed.
  SpringKernelChooser(const SpringKernelChoice* candidates, int count, long budget_ns);
  // Times the candidates again from the next block.
  void start();
  bool timing() const { return timing_; }
  // The kernels for the next block.
  SpringKernelChoice next() const { return candidates_[timing_ ? current() : chosen_]; }
  // After a block run with next(): its time, when timing(); counts the
  // blocks towards the next timing either way.
  void record(long ns);
  // The one kept (the first candidate until the first timing has ended).
  SpringKernelChoice chosen() const { return candidates_[chosen_]; }

 private:
  void advance();
  // The candidate at position current_ of this round's order.
  int current() const { return round_ % 2 == 0 ? current_ : count_ - 1 - current_; }

  SpringKernelChoice candidates_[kSpringKernelChoices];
  long fastest_ns_[kSpringKernelChoices];
  bool dropped_[kSpringKernelChoices];
  int count_;
  long budget_ns_;
  bool timing_ = false;
  int current_ = 0;
  int round_ = 0;
  int chosen_ = 0;
  long blocks_since_ = 0;
};

// How a group reaches one end of its springs: the ends lie in a run of
// consecutive slots, stored whole or only where they move, or anywhere,
// gathered and scattered.
enum GroupStore : uint8_t { kStoreScatter = 0, kStoreWhole = 1, kStoreMasked = 2 };

// A spring that the serial kernel handles on its own: its ends and its
// damping (the parts that do not depend on velocities come from the serial
// pulls, below).
struct SerialSpring {
  int32_t a, b;  // slots
  int32_t moves_a, moves_b;
  float damp_a, damp_b;
};

// A run of the plan: vector groups or serial springs, [first, last).
struct PlanSegment {
  int32_t vector;  // 1 groups, 0 serial springs
  int32_t first, last;
};

// What the plan was built from for one spring, to tell when it is out of
// date; all 0 for an inactive spring.
struct SpringKey {
  const Node* end_a;
  const Node* end_b;
  int16_t a, b;  // the ends' ids
  uint8_t active, moves_a, moves_b, unused;
};

class BlockPath {
 public:
  static constexpr int kMaxWidth = 16;
  // Slots kMaxNodes and up hold no node: the padding lanes of a gathered
  // group, and of the serial pulls, read and write there.
  static constexpr int kDummySlots = 2 * kMaxWidth;
  static constexpr int kSlots = kMaxNodes + kDummySlots;
  // Every group of a level is full but the last, which holds at least two
  // springs and a quarter of a vector.
  static constexpr int kMaxLanes = 5 * kMaxSprings + kMaxWidth;
  static constexpr int kMaxGroups = kMaxLanes;
  static constexpr int kMaxSegments = 2 * kMaxSprings + 2;
  // Share rows a little longer than 4 KiB apart, so that the rows of one
  // sum do not share their low address bits.
  static constexpr int kShareStride = kMaxNodes + 16;

  // `sample_rate` sets the time budget of a block while kernels are timed.
  BlockPath(uint32_t block_size, float sample_rate);
  ~BlockPath();
  BlockPath(const BlockPath&) = delete;
  BlockPath& operator=(const BlockPath&) = delete;

  // Forces the kernels: node pass and sums in `choice`'s set, springs in
  // `choice`; false (nothing changes) when the processor lacks it. The plan
  // follows at the next block.
  bool use(SpringKernelChoice choice);
  // Back to the default: node pass and sums in the widest set, the springs'
  // kernels chosen by timing (from the next block).
  void use_fastest();
  bool forced() const { return forced_; }
  // The kernels the last block ran.
  SpringKernelChoice springs() const { return {springs_->isa, springs_->loads}; }
  StepIsa node_isa() const { return nodes_->isa; }
  const SpringKernelChooser& chooser() const { return chooser_; }

  // Before the first sample: the plan checked against the scene (rebuilt
  // if its springs, ends or flags changed), the coefficients and the nodes
  // copied in, and the block's listening points taken from the smoothers.
  void begin(Scene& scene);
  uint32_t block_size() const { return block_size_; }
  // A drag's move of node `id` by (dx, dy) in the current sample.
  void move_node(Scene& scene, int id, float dx, float dy) {
    const int slot = slot_of[id];
    if (slot < live_) {
      x[slot] += dx;
      y[slot] += dy;
    } else {
      // Neither stepped nor an end of a spring: nothing reads it in this
      // block, so the node itself is moved.
      scene.nodes[id].x += dx;
      scene.nodes[id].y += dy;
    }
  }
  // Springs, then nodes and listening point, of sample t.
  void step(int t);
  // After the last sample: the samples summed into the block, the nodes
  // copied back.
  void end(Scene& scene);

  // How often the plan was built (for a changed scene, or for other spring
  // kernels' width), for the tests that check it is kept.
  long plan_builds() const { return plan_builds_; }
  // The plan's shape, for tests and benchmarks.
  int group_count() const { return group_count_; }
  int contiguous_ends() const;
  int serial_count() const { return serial_count_; }

  // --- work arrays, by slot ------------------------------------------------
  alignas(64) float x[kSlots];
  alignas(64) float y[kSlots];
  alignas(64) float vx[kSlots];
  alignas(64) float vy[kSlots];
  alignas(64) float listen[kSlots];
  alignas(64) int32_t stepped[kMaxNodes];  // all ones when active and free

  // --- the vector groups: lane L of group g is g * width + L -----------------
  alignas(64) int32_t lane_a[kMaxLanes];  // slots of the ends
  alignas(64) int32_t lane_b[kMaxLanes];
  alignas(64) float lane_rest[kMaxLanes];
  alignas(64) float lane_stiff_a[kMaxLanes];
  alignas(64) float lane_stiff_b[kMaxLanes];
  alignas(64) float lane_damp_a[kMaxLanes];
  alignas(64) float lane_damp_b[kMaxLanes];
  alignas(64) int32_t lane_moves_a[kMaxLanes];  // all ones or 0
  alignas(64) int32_t lane_moves_b[kMaxLanes];
  // How a group's A ends and B ends are loaded and stored.
  uint8_t group_store_a[kMaxGroups];
  uint8_t group_store_b[kMaxGroups];

  SerialSpring serial[kMaxSprings];
  // The serial springs again, for their pulls: everything in a spring's
  // update that does not depend on a velocity (the stiffness terms, from
  // the positions, fixed during the spring pass), computed for all of them
  // a vector at a time before the pass, so that the serial kernel keeps
  // only the velocity chain. Padded to whole vectors with empty springs.
  static constexpr int kSerialLanes = kMaxSprings + kMaxWidth;
  alignas(64) int32_t serial_a[kSerialLanes];
  alignas(64) int32_t serial_b[kSerialLanes];
  alignas(64) float serial_rest[kSerialLanes];
  alignas(64) float serial_stiff_a[kSerialLanes];
  alignas(64) float serial_stiff_b[kSerialLanes];
  // (coef_stiff_a * ext) * u and u * (ext * coef_stiff_b), x and y.
  alignas(64) float pull_ax[kSerialLanes];
  alignas(64) float pull_ay[kSerialLanes];
  alignas(64) float pull_bx[kSerialLanes];
  alignas(64) float pull_by[kSerialLanes];
  // Per vector of serial springs: 1 where its A (B) ends are consecutive
  // slots, loaded as runs rather than gathered.
  uint8_t serial_run_a[kSerialLanes];
  uint8_t serial_run_b[kSerialLanes];
  PlanSegment segments[kMaxSegments];
  int segment_count = 0;

  // --- node order ------------------------------------------------------------
  int16_t slot_of[kMaxNodes];
  int16_t node_of[kMaxNodes];
  // Slots of the stepped nodes in node id order: the order of every sum.
  int32_t sum_slots[kMaxNodes];
  int sum_count = 0;
  // The node pass covers slots [0, node_end), a multiple of kMaxWidth.
  int node_end = 0;

  // --- per block -------------------------------------------------------------
  float* shares = nullptr;  // row t at t * kShareStride
  float* listen_x = nullptr;
  float* listen_y = nullptr;
  float reach = 0.0f;
  float reach_inv = 0.0f;

 private:
  friend class BlockPlanner;
  bool plan_matches(const Scene& scene) const;
  void build_plan(const Scene& scene);
  void refresh_coefficients(const Scene& scene);

  const SpringKernels* springs_;
  const NodeKernels* nodes_;
  bool forced_ = false;
  SpringKernelChooser chooser_;
  // When the block's timed part began; 0 when it is not timed.
  long block_start_ns_ = 0;
  BlockPlanner* planner_ = nullptr;
  uint32_t block_size_;
  int width_ = 0;  // the width the plan was built for; 0 none yet
  int live_ = 0;   // slots [0, live_) are copied in and out
  int group_count_ = 0;
  int serial_count_ = 0;
  long plan_builds_ = 0;

  // What the plan was built from.
  uint8_t key_stepped_[kMaxNodes];
  SpringKey key_springs_[kMaxSprings];
  // Where each spring's coefficients go: a lane, or a serial entry.
  int16_t lane_spring_[kMaxLanes];  // -1 for a padding lane
  int16_t serial_spring_[kMaxSprings];
};

// The serial kernel, shared by every instruction set: springs [first, last)
// of the serial list, one at a time.
void serial_springs(BlockPath& path, int first, int last);

// For the tests and benchmarks: forcing a scene's kernels (a set alone
// means its gather form where it has one), and the kernels its last block
// ran.
bool use_step_isa(Scene& scene, StepIsa isa);
bool use_spring_kernels(Scene& scene, SpringKernelChoice choice);
SpringKernelChoice spring_kernels_of(const Scene& scene);
