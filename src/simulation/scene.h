#pragma once
// The one physical model: up to 1024 point masses joined by up to 1024
// springs, the four level blocks every derived value comes from, the links
// used to walk connected groups, the free-id stacks, the listening point, the
// sample block, the pending drags and the craft tool's preview.
//
// After construction the audio thread is the only writer; see the draw
// snapshot for how the main thread reads it.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

constexpr int kMaxNodes = 1024;
constexpr int kMaxSprings = 1024;
constexpr int kLevelCount = 128;

// Id lists pass between the editor and the scene as linked lists of int.
using IdList = std::list<int>;

// Appends id to out, in a cell taken from spare when it has one: a caller
// that keeps the cells of its old lists in spare fills new ones without
// allocating.
inline void append_id(IdList& out, IdList* spare, int id) {
  if (spare != nullptr && !spare->empty()) {
    out.splice(out.end(), *spare, spare->begin());
    out.back() = id;
  } else {
    out.push_back(id);
  }
}

class BlockPath;
class DrawSnapshotBuffer;
struct SceneImage;
struct NodeDrawRecord;
struct SpringDrawRecord;

// Process-wide sample rate; 1.0 until a Scene stores its own. Every
// coefficient refresh takes its time step from it.
extern float g_sample_rate;

// Bit-level inverse square root (magic 0x5F3759DF, one Newton step).
float fast_inverse_sqrt(float x);

// How a node or spring is marked for drawing, in Node::highlight and
// Spring::highlight: the editor's tools write it, the draw feeds pass it on
// and the frame colours by it.
enum HighlightKind : int32_t {
  kHighlightNone = 0,
  kHighlightPreview = 1,  // an item of the craft preview
  kHighlightLevel = 2,    // picked by size, muffle, stretch or tighten
  kHighlightStrike = 3,
  kHighlightCraft = 4,
  kHighlightCut = 5,      // picked by cut or destroy
  kHighlightPressed = 6,
};

struct Node {
  int32_t id;
  uint8_t active;
  uint8_t free;
  int32_t highlight;
  float x, y;
  float vx, vy;
  float inv_mass;
  float listen_state;
};

struct Spring {
  int32_t id;
  uint8_t active;
  uint8_t end_b_moves;
  uint8_t end_a_moves;
  int32_t highlight;
  Node* a;
  Node* b;
  float coef_stiff_a, coef_stiff_b, coef_damp_a, coef_damp_b;
  float rest_length;
  float k;
  float c;
  float length;
  float length_factor;

  // Length from the current end positions; coincident ends give 0.
  void update_length();
  // Per-end coefficients and end-moves flags from k, c, the length, the
  // length factor and the ends' inverse mass, free and active flags. Needs
  // both end pointers set; does not look at the spring's own active flag.
  void update_coefficients();
};

struct IdLinks {
  uint8_t visited = 0;
  IdList ids;
};

struct LevelBlock {
  float level[kMaxNodes];
  float table[kLevelCount];
  float scale;

  // The reading rule: index = (double)level + 0.5, truncated toward zero.
  static int index_of(float level) { return static_cast<int>(static_cast<double>(level) + 0.5); }
  float value_of(float lvl) const { return table[index_of(lvl)]; }
};

// Which of a spring's three levels an adjustment changes.
enum SpringLevel : int32_t {
  kSpringStiffness = 0,  // k, from Scene::stiffness_levels
  kSpringDamping = 1,    // c, from Scene::damping_levels
  kSpringLength = 2,     // the length factor, from Scene::length_levels
};

// What the craft preview shows, in CraftPreview::mode; any other value
// shows and builds nothing.
enum PreviewMode : int32_t {
  kPreviewGrid = 0,  // a plate
  kPreviewLine = 1,  // a string
};

struct CraftPreview {
  uint8_t on = 0;
  int32_t mode = kPreviewGrid;  // a PreviewMode
  float x0 = 0, y0 = 0;
  float x1 = 0, y1 = 0;
  float step_y = 0, step_x = 0;
  int32_t start_node = 0;
  int32_t end_node = 0;
};

// One-pole low-pass filter at 20 Hz, advanced once per sample.
struct Smoother {
  float cutoff = 20.0f;
  float sample_rate = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
  float target = 0.0f;
  float value = 0.0f;

  Smoother() = default;
  explicit Smoother(float rate);
  void advance() { value = b * target + a * value; }
};

// A pending drag: the listed nodes move by (dx, dy) in every sample while
// hold is 0, for `remaining` samples.
struct Excitation {
  std::vector<int32_t> node_ids;
  float dx, dy;
  int32_t hold;
  int32_t remaining;

  Excitation(const IdList& ids, float dx, float dy, int32_t hold, int32_t remaining);
};

class Scene {
 public:
  Scene(int sample_rate, int block_size);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // What each operation below costs the audio thread, which edits and steps
  // the scene between blocks: none waits, takes a lock or touches a file;
  // those that add or remove items, links or drags call the allocator
  // (the links, free-id stacks and drag queue are standard containers), as
  // said at each. In Debug builds every edit also checks the whole scene.

  // Every item back to its reset value, stacks refilled (lowest id on top).
  // Gives back every link cell and refills the stacks (allocates).
  void clear();

  // --- ids and empty slots --------------------------------------------------
  // Whether id indexes the node array, or the spring array: each bounded by
  // its own limit, so neither check leans on the two being equal.
  static bool is_node_id(int id) { return static_cast<unsigned>(id) < static_cast<unsigned>(kMaxNodes); }
  static bool is_spring_id(int id) { return static_cast<unsigned>(id) < static_cast<unsigned>(kMaxSprings); }
  // Whether id names an item in use: in range and active, and for a spring
  // both ends set, since whoever acts on a live spring may follow them. An
  // id kept across passes (a selection, a line end) may have been deleted or
  // replaced meanwhile; this is the test it goes through.
  bool has_live_node(int id) const { return is_node_id(id) && nodes[id].active; }
  bool has_live_spring(int id) const {
    return is_spring_id(id) && springs[id].active && springs[id].a != nullptr && springs[id].b != nullptr;
  }
  // The value of a slot not in use, which reset and deletion write and the
  // invariants check expects: the id, free 1 and inverse mass 1.0 for a
  // node, every other field 0 (a spring's end references null).
  static Node empty_node(int id);
  static Spring empty_spring(int id);

  // Takes the top id of a free stack; -1 when it is empty.
  int take_node_id();
  int take_spring_id();

  // --- per-sample step ------------------------------------------------------
  // One step for sample block_pos: drags, springs, nodes and listening point.
  // Gives back the cells of drags that end.
  void step();
  // block_pos = 0 .. block_size - 1, one step each, bit for bit as step().
  // Its work arrays come with the Scene; it gives back the cells of drags
  // that end, and allocates nothing.
  void step_block();

  // --- scene file -----------------------------------------------------------
  // The file as bytes in memory: no file, no allocation, so the audio thread
  // can take and restore snapshots between blocks.
  void write_image(SceneImage& out) const;
  // Checks the bytes first; false (the scene untouched) when they are not a
  // valid scene file, otherwise the scene becomes the one they describe.
  // Rebuilds the links and stacks (allocates); no file.
  bool load_image(const unsigned char* data, size_t size);
  // The file work around them (save_scene_file, load_scene_file) is in
  // files/scene_file_io.h: it waits on the disk, so never on the audio thread.

  // --- editing operations ---------------------------------------------------
  // Holds the live nodes of ids and queues a drag of them by (dx, dy) over
  // the next block: one drag entry and its id array (allocates).
  void grab_nodes(const IdList& ids, float dx, float dy);
  // Lets them go again; no allocation.
  void release_nodes(const IdList& ids);
  // Delete the live items of ids (a node with its springs): their link cells
  // are given back and their ids pushed on the free stacks (allocates).
  void delete_springs(const IdList& ids);
  void delete_nodes(const IdList& ids);
  // The level operations: each level moves by 127 * delta, clamped to
  // 0..127 (a delta that is not a number keeps it), and its derived value
  // and coefficients follow. One item returns its new level / 127 (0 for an
  // id that names no live item); a list returns the sum of that over the
  // items it changed, divided by the number of ids it holds. No allocation.
  float adjust_node_mass(int id, float delta);
  float adjust_mass_levels(const IdList& ids, float delta);
  float adjust_spring_level(int id, SpringLevel which, float delta);
  float adjust_damping_levels(const IdList& ids, float delta);
  float adjust_stiffness_levels(const IdList& ids, float delta);
  float adjust_length_levels(const IdList& ids, float delta);
  // Append the connected group, in walk order; cells come from spare first
  // (more only past its size), and the walk takes its stack once.
  void collect_connected_nodes(int id, IdList& out, IdList* spare = nullptr);
  void collect_connected_springs(int id, IdList& out, IdList* spare = nullptr);

  // --- plate building -------------------------------------------------------
  // Builds the preview's grid: new items and their link cells (allocates).
  void build_plate();

  // --- draw feeds -----------------------------------------------------------
  // Audio thread, after every callback: hand the current picture of the
  // scene to the main thread. Fills a slot of its own; one atomic exchange,
  // no allocation.
  void publish_draw_snapshot();
  // Main thread, once at the start of a frame: take the newest picture.
  void acquire_draw_snapshot();
  // Main thread: append the records of the acquired picture, active items in
  // id order, then the craft preview's items (highlight kind 1). They read
  // only the picture, never the live model.
  void collect_node_records(std::deque<NodeDrawRecord>& out) const;
  void collect_spring_records(std::deque<SpringDrawRecord>& out) const;

  // Members, in the model's order.
  Node nodes[kMaxNodes];
  Spring springs[kMaxSprings];
  IdLinks node_links[kMaxNodes];
  IdLinks spring_links[kMaxSprings];
  LevelBlock mass_levels;
  LevelBlock stiffness_levels;
  LevelBlock damping_levels;
  LevelBlock length_levels;
  std::deque<int32_t> free_node_ids;
  std::deque<int32_t> free_spring_ids;
  // Springs made with an end on a node slot that held no node: a scene file
  // makes them (the format lets a spring name any node id). The empty
  // slot stays where it is and gets no force, so such a spring holds its
  // other end as if tied to a fixed point, and keeps doing so while it
  // lives. It never reaches a node made later: the node that takes that
  // slot ends it first (add_scene_node). Set exactly while the spring is
  // active and one of its ends is inactive.
  std::bitset<kMaxSprings> dangling_springs;
  Smoother listen_x;
  Smoother listen_y;
  float listen_reach = 0.0f;
  float listen_reach_inv = 0.0f;
  float* block = nullptr;
  uint32_t block_size = 0;
  uint32_t block_pos = 0;
  std::list<Excitation> excitations;
  CraftPreview preview;
  // The three-slot hand-over of draw pictures to the main thread.
  DrawSnapshotBuffer* draw_snapshots = nullptr;
  // step_block()'s work arrays and plan, allocated with the Scene so that
  // the audio thread needs neither its stack nor the allocator for them.
  BlockPath* block_path = nullptr;

 private:
  void reset();
  // The slot takes its empty value and its link record empties; the item's
  // levels are left to the caller (reset zeroes them, deletion keeps them).
  void empty_node_slot(int id);
  void empty_spring_slot(int id);
  // Deletes one active spring: out of its ends' links, slot emptied, id
  // back on its stack.
  void delete_spring(int id);
};

extern Scene* g_scene;
