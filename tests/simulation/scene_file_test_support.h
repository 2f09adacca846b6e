#pragma once
// What the scene file tests share: files as bytes, a scene file put together
// record by record, and a fixture with a temporary folder of its own and a
// scene with something in it to lose.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "simulation/craft_walk.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"
#include "simulation/scene_file.h"
#include "simulation/scene_test_support.h"

using Bytes = std::vector<unsigned char>;

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A scene file put together record by record.
struct FileImage {
  std::vector<SceneNodeRecord> nodes;
  std::vector<SceneSpringRecord> springs;

  Bytes bytes() const {
    Bytes b(8);
    const int32_t n = static_cast<int32_t>(nodes.size()), s = static_cast<int32_t>(springs.size());
    std::memcpy(b.data(), &n, 4);
    std::memcpy(b.data() + 4, &s, 4);
    for (const auto& r : nodes) append(b, r);
    for (const auto& r : springs) append(b, r);
    return b;
  }
  template <typename R>
  static void append(Bytes& b, const R& r) {
    const auto* p = reinterpret_cast<const unsigned char*>(&r);
    b.insert(b.end(), p, p + sizeof r);
  }
};

// Nodes 3 and 7 and one spring 2 between them.
inline FileImage small_image() {
  FileImage f;
  f.nodes = {{3, 100.0f, 120.0f, 64.0f}, {7, 200.0f, 120.0f, 0.0f}};
  f.springs = {{2, 3, 7, 63.5f, 63.5f, 63.5f, 100.0f, 0u}};
  return f;
}

class SceneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    scene = std::make_unique<Scene>(44100, 64);
    char tmpl[] = "/tmp/halvora-scene-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Some cases make directories read-only; give the owner its rights back
    // so that everything below the temporary directory can go.
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
      if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string path(const char* name) const { return dir + "/" + name; }

  // Something to lose: a plate and a string with changed levels.
  void build_something(Scene& s) {
    s.preview = grid_preview(500, 400, 300, 200, 50);
    s.build_plate();
    const LineStep st = craft_line_step(600, 100, 900, 300, 60);
    CraftPreview line;
    line.x0 = 600, line.y0 = 100, line.x1 = 900, line.y1 = 300, line.step_x = st.step_x, line.step_y = st.step_y;
    build_craft_string(s, line, -2, -1);
    s.adjust_stiffness_levels(IdList{0, 3, 30}, 0.2f);
    s.adjust_node_mass(5, -0.1f);
    s.delete_nodes(IdList{1});
  }

  std::unique_ptr<Scene> scene;
  std::string dir;
};
