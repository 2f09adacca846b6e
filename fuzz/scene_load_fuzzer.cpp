// Feeds arbitrary bytes to load_scene_file and checks what it promises:
//  - it accepts exactly the files the validator accepts;
//  - a refused file leaves the scene exactly as it was;
//  - an accepted file gives a scene whose links, stacks, levels and
//    coefficients are all consistent, and saving it writes the same records
//    in id order (reserved words zeroed).
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/scene_file_io.h"
#include "simulation/scene.h"
#include "simulation/scene_file.h"
#include "simulation/scene_invariants.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "scene_load_fuzzer: %s\n%s\n", what, detail.c_str());
  std::abort();
}

uint64_t mix(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Everything a load may change.
uint64_t scene_hash(const Scene& s) {
  uint64_t h = 14695981039346656037ull;
  h = mix(h, s.nodes, sizeof s.nodes);
  h = mix(h, s.springs, sizeof s.springs);
  for (const LevelBlock* b : {&s.mass_levels, &s.stiffness_levels, &s.damping_levels, &s.length_levels}) {
    h = mix(h, b->level, sizeof b->level);
  }
  for (const IdLinks& links : s.node_links) {
    for (int id : links.ids) h = mix(h, &id, sizeof id);
    h = mix(h, "|", 1);
  }
  for (const IdLinks& links : s.spring_links) {
    for (int id : links.ids) h = mix(h, &id, sizeof id);
    h = mix(h, "|", 1);
  }
  for (int id : s.free_node_ids) h = mix(h, &id, sizeof id);
  for (int id : s.free_spring_ids) h = mix(h, &id, sizeof id);
  return h;
}

// What a save of an accepted file must write.
std::vector<unsigned char> canonical(const uint8_t* data) {
  int32_t n, s;
  std::memcpy(&n, data, 4);
  std::memcpy(&s, data + 4, 4);
  std::vector<SceneNodeRecord> nodes(n);
  std::vector<SceneSpringRecord> springs(s);
  for (int i = 0; i < n; ++i) std::memcpy(&nodes[i], data + 8 + sizeof(SceneNodeRecord) * i, sizeof(SceneNodeRecord));
  const uint8_t* spring_data = data + 8 + sizeof(SceneNodeRecord) * n;
  for (int i = 0; i < s; ++i) std::memcpy(&springs[i], spring_data + sizeof(SceneSpringRecord) * i, sizeof(SceneSpringRecord));
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::sort(springs.begin(), springs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<unsigned char> out(data, data + 8);
  for (const auto& r : nodes) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    out.insert(out.end(), p, p + sizeof r);
  }
  for (auto r : springs) {
    r.reserved = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    out.insert(out.end(), p, p + sizeof r);
  }
  return out;
}

std::vector<unsigned char> read_all(const std::string& path) {
  std::vector<unsigned char> out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
    std::fclose(f);
  }
  return out;
}

struct Fixture {
  Scene scene{44100, 64};
  std::string input_path;
  std::string save_path;

  Fixture() {
    const int fd = memfd_create("scene-input", 0);
    if (fd < 0) fail("memfd_create failed");
    input_path = "/proc/self/fd/" + std::to_string(fd);
    char dir[] = "/tmp/halvora-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) fail("mkdtemp failed");
    save_path = std::string(dir) + "/saved.dat";
    input_fd = fd;
  }

  // A small scene to be left alone by refused files.
  void reset_scene() {
    scene.clear();
    scene.preview.x0 = 300, scene.preview.y0 = 300, scene.preview.x1 = 100, scene.preview.y1 = 100;
    scene.preview.step_x = -50, scene.preview.step_y = -50;
    scene.build_plate();
  }

  int input_fd = -1;
  bool scene_is_reset = false;
  uint64_t reset_hash = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fx = new Fixture();
  if (ftruncate(fx->input_fd, 0) != 0) fail("ftruncate failed");
  if (size > 0 && pwrite(fx->input_fd, data, size, 0) != static_cast<ssize_t>(size)) fail("pwrite failed");

  // A refused file leaves the scene as it was: only an accepted one makes a
  // reset necessary before the next input.
  if (!fx->scene_is_reset) {
    fx->reset_scene();
    fx->reset_hash = scene_hash(fx->scene);
    fx->scene_is_reset = true;
  }
  const uint64_t before = fx->reset_hash;
  const bool valid = scene_file_is_valid(data, size);
  const bool loaded = load_scene_file(fx->scene, fx->input_path);
  if (loaded != valid) fail(loaded ? "loaded a file the validator refuses" : "refused a valid file");
  if (!loaded) {
    if (scene_hash(fx->scene) != before) fail("a refused file changed the scene");
    return 0;
  }
  fx->scene_is_reset = false;
  const std::string faults = check_scene_invariants(fx->scene);
  if (!faults.empty()) fail("invariants broken after a load", faults);
  if (!save_scene_file(fx->scene, fx->save_path)) fail("save failed");
  if (read_all(fx->save_path) != canonical(data)) fail("save does not reproduce the loaded records");
  return 0;
}
