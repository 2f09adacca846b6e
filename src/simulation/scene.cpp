/*
 * Builds and empties the Scene and computes each spring's length and coefficients. The constructor
 * stores the process-wide sample rate, allocates the sample block, the snapshot buffer and the
 * block path, fills the four level tables and resets every slot. reset empties all slots and
 * refills both free-id stacks, which take_node_id and take_spring_id pop.
 * Spring::update_coefficients reads g_sample_rate, so its time step is only right once a Scene has
 * stored the rate.
 */
#include "simulation/scene.h"

#include "simulation/block_path.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene_invariants.h"

#include <cmath>
#include <cstring>
#include <limits>

// Until a Scene stores its rate, a coefficient refresh uses a time step of 1.
float g_sample_rate = 1.0f;
Scene* g_scene = nullptr;

float fast_inverse_sqrt(float x) {
  int32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = 0x5F3759DF - (bits >> 1);
  float y;
  std::memcpy(&y, &bits, sizeof y);
  return y * (1.5f - ((0.5f * x) * y) * y);
}

Smoother::Smoother(float rate)
    : cutoff(20.0f),
      sample_rate(rate),
      b(0.0f),
      a(static_cast<float>(std::exp(-125.66370614359172 / static_cast<double>(rate)))),
      target(0.0f),
      value(0.0f) {
  // Setting b to 1 - a gives unit gain at rest, so value settles exactly on target.
  b = 1.0f - a;
}

Excitation::Excitation(const IdList& ids, float dx_, float dy_, int32_t hold_, int32_t remaining_)
    : node_ids(ids.begin(), ids.end()), dx(dx_), dy(dy_), hold(hold_), remaining(remaining_) {}

void Spring::update_length() {
  const float ddx = a->x - b->x;
  const float ddy = a->y - b->y;
  const float d2 = ddx * ddx + ddy * ddy;
  // Multiplying d2 by its approximate inverse square root gives the length. For example, ends 3
  // and 4 apart give d2 = 25 and a length of about 5.
  length = d2 * fast_inverse_sqrt(d2);
}

void Spring::update_coefficients() {
  const float inv_rate = 1.0f / g_sample_rate;
  const float dt2 = inv_rate * inv_rate;
  const float a_free = a->free ? 1.0f : 0.0f, a_active = a->active ? 1.0f : 0.0f;
  const float b_free = b->free ? 1.0f : 0.0f, b_active = b->active ? 1.0f : 0.0f;
  // dt2 is 1 / rate². Multiplying by the free and active flags zeroes an end's coefficients when
  // it is pinned or inactive. A mass level of 0 reads table[0] = 0, so inv_mass is 0 and the
  // coefficients are also 0.
  coef_stiff_a = ((-k * dt2) * a->inv_mass) * a_free * a_active;
  coef_stiff_b = ((-k * dt2) * b->inv_mass) * b_free * b_active;
  coef_damp_a = ((-c * dt2) * k) * a->inv_mass * a_free * a_active;
  coef_damp_b = ((-c * dt2) * k) * b->inv_mass * b_free * b_active;
  // The rest length is taken from the length at the time of the call, not from any earlier value.
  rest_length = length * length_factor;
  // A NaN compares unequal to 0, so it counts as a moving end.
  end_a_moves = (coef_stiff_a != 0.0f && coef_damp_a != 0.0f) ? 1 : 0;
  end_b_moves = (coef_stiff_b != 0.0f && coef_damp_b != 0.0f) ? 1 : 0;
}

namespace {

float bits_to_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Mass entries run from 20 at index 1 to 0.3125 at 127, and index 0 holds 0, so level 0 makes an
// immovable anchor. Damping runs from 0.001 to 0.5, length from 0.95 down to 0.05, and stiffness
// reaches 9e7 at index 127.
void fill_tables(LevelBlock& mass, LevelBlock& stiffness, LevelBlock& damping, LevelBlock& length) {
  const float w = bits_to_float(0xBF2AAAAAu);  // -0.66666663, not the float nearest -2/3
  mass.table[0] = 0.0f;
  for (int i = 1; i < kLevelCount; ++i) {
    mass.table[i] = 1.0f / (static_cast<float>(i) * 0.025f + 0.025f);
  }
  for (int n = 0; n < kLevelCount; ++n) {
    const float xs = static_cast<float>(n + 4) / 131.0f;
    stiffness.table[n] = (xs / ((1.0f - xs) * w + 1.0f)) * 9.0e7f;
    const float x = static_cast<float>(n) / 127.0f;
    damping.table[n] = (x / ((1.0f - x) * 18.0f + 1.0f)) * 0.499f + 0.001f;
    length.table[n] = 0.95f - x * 0.9f;
  }
  const float scale = bits_to_float(0x3C010204u);  // 1/127
  mass.scale = stiffness.scale = damping.scale = length.scale = scale;
}

}  // namespace

Scene::Scene(int sample_rate, int block_size_) {
  // Link lists and stacks start empty (member initialisation).
  listen_x = Smoother(static_cast<float>(sample_rate));
  listen_y = Smoother(static_cast<float>(sample_rate));
  block_size = static_cast<uint32_t>(block_size_);
  g_sample_rate = static_cast<float>(sample_rate);
  // The trailing () zero-initialises the block.
  block = new float[block_size]();
  draw_snapshots = new DrawSnapshotBuffer();
  block_path = new BlockPath(block_size);
  // The tables must be filled before any add_scene_node or add_scene_spring call, because those
  // read their entries through value_of.
  fill_tables(mass_levels, stiffness_levels, damping_levels, length_levels);
  preview.on = 0;
  reset();
  listen_x.target = 0.0f;
  listen_y.target = 0.0f;
  listen_reach = 0.0f;
  // With a reach of 0, the inverse is set to infinity rather than computed by dividing.
  listen_reach_inv = std::numeric_limits<float>::infinity();
}

// Frees exactly what the constructor allocated. Copying is deleted, so nothing is freed twice.
Scene::~Scene() {
  delete block_path;
  delete draw_snapshots;
  delete[] block;
}

void Scene::publish_draw_snapshot() { draw_snapshots->publish(*this); }

void Scene::acquire_draw_snapshot() { draw_snapshots->acquire(); }

void Scene::clear() {
  reset();
  HALVORA_CHECK_SCENE(*this);
}

Node Scene::empty_node(int id) {
  Node n;
  n.id = id;
  n.active = 0;
  n.free = 1;
  n.highlight = 0;
  n.x = n.y = n.vx = n.vy = 0.0f;
  n.inv_mass = 1.0f;
  n.listen_state = 0.0f;
  return n;
}

Spring Scene::empty_spring(int id) {
  Spring s;
  // memset zeroes every field and all padding before the id is written.
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.id = id;
  s.a = s.b = nullptr;
  return s;
}

void Scene::empty_node_slot(int id) {
  nodes[id] = empty_node(id);
  node_links[id].visited = 0;
  node_links[id].ids.clear();
}

void Scene::empty_spring_slot(int id) {
  springs[id] = empty_spring(id);
  // A slot that is no longer active cannot be dangling, so its bit is cleared.
  dangling_springs.reset(static_cast<size_t>(id));
  spring_links[id].visited = 0;
  spring_links[id].ids.clear();
}

void Scene::reset() {
  for (int i = 0; i < kMaxNodes; ++i) {
    empty_node_slot(i);
    mass_levels.level[i] = 0.0f;
  }
  for (int i = 0; i < kMaxSprings; ++i) {
    empty_spring_slot(i);
    stiffness_levels.level[i] = 0.0f;
    damping_levels.level[i] = 0.0f;
    length_levels.level[i] = 0.0f;
  }
  free_node_ids.clear();
  free_spring_ids.clear();
  // Pushing from the highest id down leaves 0 at the back, so new ids come out as 0, 1, 2 and so
  // on.
  for (int i = kMaxNodes - 1; i >= 0; --i) free_node_ids.push_back(i);
  for (int i = kMaxSprings - 1; i >= 0; --i) free_spring_ids.push_back(i);
}

int Scene::take_node_id() {
  if (free_node_ids.empty()) return -1;
  const int id = free_node_ids.back();
  free_node_ids.pop_back();
  return id;
}

int Scene::take_spring_id() {
  if (free_spring_ids.empty()) return -1;
  const int id = free_spring_ids.back();
  free_spring_ids.pop_back();
  return id;
}
