// The scene file's bytes: what a scene writes, what a load accepts and
// refuses, and what a loaded scene then holds.
#include "simulation/scene_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scene_file_test_support.h"
#include "scene_test_support.h"
#include "simulation/craft_walk.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

// The model turns a scene into bytes and back, and never opens a file: these
// put its image into a test file and take one from it.
bool save(const Scene& scene, const std::string& p) {
  auto image = std::make_unique<SceneImage>();
  scene.write_image(*image);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image->bytes), image->size);
  return out.good();
}

bool load(Scene& scene, const std::string& p) {
  const Bytes b = read_file(p);
  return scene.load_image(b.data(), b.size());
}

TEST_F(SceneFile, EmptySceneIsEightZeroBytes) {
  const std::string p = path("empty.dat");
  ASSERT_TRUE(save(*scene, p));
  EXPECT_EQ(read_file(p), Bytes(8, 0));
  build_something(*scene);
  ASSERT_TRUE(load(*scene, p));
  EXPECT_EQ(count_active_nodes(*scene), 0);
  EXPECT_EQ(scene->take_node_id(), 0);
  EXPECT_EQ(scene->take_spring_id(), 0);
}

TEST_F(SceneFile, TwoNodesAndASpringSaveAsTheirRecords) {
  const std::string p = path("small.dat");
  write_file(p, small_image().bytes());
  ASSERT_TRUE(load(*scene, p));
  EXPECT_SCENE_INVARIANTS(*scene);
  const std::string q = path("again.dat");
  ASSERT_TRUE(save(*scene, q));
  const Bytes saved = read_file(q);
  ASSERT_EQ(saved.size(), 72u);
  EXPECT_EQ(saved, small_image().bytes());

  EXPECT_TRUE(scene->nodes[3].active && scene->nodes[7].active && scene->springs[2].active);
  EXPECT_EQ(scene->springs[2].a, &scene->nodes[3]);
  EXPECT_EQ(scene->springs[2].b, &scene->nodes[7]);
  for (int want : {0, 1, 2, 4, 5, 6, 8}) EXPECT_EQ(scene->take_node_id(), want);
  for (int want : {0, 1, 3, 4}) EXPECT_EQ(scene->take_spring_id(), want);
}

TEST_F(SceneFile, LevelsBecomeTableEntriesAndAnchorEndsGetNoForce) {
  const std::string p = path("small.dat");
  write_file(p, small_image().bytes());
  ASSERT_TRUE(load(*scene, p));
  const Spring& s = scene->springs[2];
  EXPECT_EQ(s.k, 68764040.0f);
  EXPECT_EQ(s.c, 0.02632593f);
  EXPECT_EQ(s.length_factor, 0.49645668f);
  EXPECT_EQ(s.length, 100.0f);
  EXPECT_EQ(s.rest_length, 100.0f * 0.49645668f);
  EXPECT_EQ(scene->nodes[3].inv_mass, scene->mass_levels.table[64]);
  EXPECT_EQ(scene->nodes[7].inv_mass, 0.0f);  // mass level 0: an anchor
  EXPECT_EQ(s.coef_stiff_b, 0.0f);
  EXPECT_EQ(s.end_b_moves, 0);
  EXPECT_EQ(s.end_a_moves, 1);
  EXPECT_EQ(scene->nodes[3].vx, 0.0f);
  EXPECT_EQ(scene->nodes[3].free, 1);
}

TEST_F(SceneFile, SaveAndLoadReproduceTheScene) {
  build_something(*scene);
  scene->nodes[10].vx = 5.0f;
  const std::string p = path("round.dat");
  ASSERT_TRUE(save(*scene, p));

  Scene loaded(44100, 64);
  ASSERT_TRUE(load(loaded, p));
  EXPECT_SCENE_INVARIANTS(loaded);
  for (int i = 0; i < kMaxNodes; ++i) {
    ASSERT_EQ(loaded.nodes[i].active, scene->nodes[i].active) << i;
    if (!loaded.nodes[i].active) continue;
    EXPECT_EQ(loaded.nodes[i].x, scene->nodes[i].x);
    EXPECT_EQ(loaded.nodes[i].y, scene->nodes[i].y);
    EXPECT_EQ(loaded.nodes[i].vx, 0.0f);
    EXPECT_EQ(loaded.mass_levels.level[i], scene->mass_levels.level[i]);
    EXPECT_EQ(loaded.nodes[i].inv_mass, scene->nodes[i].inv_mass);
    // Each node's links come back in ascending spring id order.
    IdList sorted = scene->node_links[i].ids;
    sorted.sort();
    EXPECT_EQ(loaded.node_links[i].ids, sorted) << i;
  }
  for (int i = 0; i < kMaxSprings; ++i) {
    ASSERT_EQ(loaded.springs[i].active, scene->springs[i].active) << i;
    if (!loaded.springs[i].active) continue;
    EXPECT_EQ(loaded.springs[i].a->id, scene->springs[i].a->id);
    EXPECT_EQ(loaded.springs[i].b->id, scene->springs[i].b->id);
    EXPECT_EQ(loaded.springs[i].k, scene->springs[i].k);
    EXPECT_EQ(loaded.springs[i].length, scene->springs[i].length);
    EXPECT_EQ(loaded.springs[i].coef_damp_a, scene->springs[i].coef_damp_a);
  }
  // The stacks hand out free ids in ascending order after a load.
  int last = -1;
  for (auto it = loaded.free_node_ids.rbegin(); it != loaded.free_node_ids.rend(); ++it) {
    EXPECT_GT(*it, last);
    last = *it;
  }
  const std::string q = path("round2.dat");
  ASSERT_TRUE(save(loaded, q));
  EXPECT_EQ(read_file(q), read_file(p));
}

TEST_F(SceneFile, MalformedFilesAreRefusedAndTouchNothing) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<Bytes()> make;
  };
  auto with = [](std::function<void(FileImage&)> edit) {
    return [edit]() {
      FileImage f = small_image();
      edit(f);
      return f.bytes();
    };
  };
  auto raw = [](std::function<void(Bytes&)> edit) {
    return [edit]() {
      Bytes b = small_image().bytes();
      edit(b);
      return b;
    };
  };
  auto set_count = [](int offset, int32_t value) {
    return [=](Bytes& b) { std::memcpy(b.data() + offset, &value, 4); };
  };
  const Case cases[] = {
      {"empty file", [] { return Bytes{}; }},
      {"only a node count", [] { return Bytes(4, 0); }},
      {"seven bytes", [] { return Bytes(7, 0); }},
      {"one byte short", raw([](Bytes& b) { b.pop_back(); })},
      {"one byte over", raw([](Bytes& b) { b.push_back(0); })},
      {"node count one more than the records", raw(set_count(0, 3))},
      {"spring count one less", raw(set_count(4, 0))},
      {"negative node count", raw(set_count(0, -1))},
      {"negative spring count", raw(set_count(4, -2))},
      {"node count 1025",
       [] {
         FileImage f;
         for (int i = 0; i < 1025; ++i) f.nodes.push_back({i % 1024, 0, 0, 1});
         return f.bytes();
       }},
      {"huge counts", raw(set_count(0, 0x7fffffff))},
      {"node id -1", with([](FileImage& f) { f.nodes[0].id = -1; })},
      {"node id 1024", with([](FileImage& f) { f.nodes[1].id = 1024; })},
      {"node id twice", with([](FileImage& f) { f.nodes[1].id = 3; })},
      {"spring id -1", with([](FileImage& f) { f.springs[0].id = -1; })},
      {"spring id 1024", with([](FileImage& f) { f.springs[0].id = 1024; })},
      {"spring id twice", with([](FileImage& f) { f.springs.push_back(f.springs[0]); })},
      {"end A -1", with([](FileImage& f) { f.springs[0].a = -1; })},
      {"end B 1024", with([](FileImage& f) { f.springs[0].b = 1024; })},
      {"x not a number", with([=](FileImage& f) { f.nodes[0].x = nan; })},
      {"y infinite", with([=](FileImage& f) { f.nodes[1].y = -inf; })},
      {"mass level not a number", with([=](FileImage& f) { f.nodes[0].mass_level = nan; })},
      {"mass level below 0", with([](FileImage& f) { f.nodes[0].mass_level = -0.5f; })},
      {"mass level above 127", with([](FileImage& f) { f.nodes[0].mass_level = 127.5f; })},
      {"stiffness level 200", with([](FileImage& f) { f.springs[0].stiffness_level = 200; })},
      {"damping level below 0", with([](FileImage& f) { f.springs[0].damping_level = -1; })},
      {"length level infinite", with([=](FileImage& f) { f.springs[0].length_level = inf; })},
      {"length not a number", with([=](FileImage& f) { f.springs[0].length = nan; })},
      {"length infinite", with([=](FileImage& f) { f.springs[0].length = inf; })},
  };
  build_something(*scene);
  const std::string before = scene_fingerprint(*scene);
  const std::string p = path("bad.dat");
  for (const Case& c : cases) {
    write_file(p, c.make());
    EXPECT_FALSE(load(*scene, p)) << c.what;
    ASSERT_EQ(scene_fingerprint(*scene), before) << c.what;
  }
}

TEST_F(SceneFile, LimitsThatAreAllowed) {
  const std::string p = path("edge.dat");
  FileImage f = small_image();
  f.nodes[0].mass_level = 127.0f;
  f.springs[0].damping_level = 0.0f;
  f.springs[0].reserved = 0xdeadbeef;  // ignored
  std::swap(f.nodes[0], f.nodes[1]);   // records out of id order
  write_file(p, f.bytes());
  ASSERT_TRUE(load(*scene, p));
  EXPECT_EQ(scene->nodes[3].inv_mass, 0.3125f);
  EXPECT_SCENE_INVARIANTS(*scene);

  FileImage full;
  for (int i = 0; i < 1024; ++i) full.nodes.push_back({1023 - i, float(i), 0, 64});
  for (int i = 0; i < 1024; ++i) full.springs.push_back({i, i, (i + 1) % 1024, 0, 127, 127, 1.0f, 0});
  write_file(p, full.bytes());
  ASSERT_TRUE(load(*scene, p));
  EXPECT_EQ(scene->take_node_id(), -1);
  EXPECT_EQ(scene->take_spring_id(), -1);
  EXPECT_SCENE_INVARIANTS(*scene);
}

// A file may end a spring on a node it does not hold: the spring loads and
// holds its other end toward the empty slot. An instrument made afterwards
// takes that slot's id for a node of its own; the old spring then ends and
// never ties the new instrument to the loaded one.
TEST_F(SceneFile, SpringToANodeNotInTheFileNeverJoinsALaterInstrument) {
  // A string of nodes 0..4 (springs 1..4); spring 0 joins node 4 to node 5,
  // which the file lacks.
  FileImage f;
  for (int i = 0; i < 5; ++i) f.nodes.push_back({i, 100.0f + 50 * i, 100, 64});
  for (int i = 1; i < 5; ++i) f.springs.push_back({i, i - 1, i, 63.5f, 63.5f, 63.5f, 50.0f, 0});
  f.springs.push_back({0, 4, 5, 63.5f, 63.5f, 63.5f, 50.0f, 0});
  const std::string p = path("dangling.dat");
  write_file(p, f.bytes());

  struct Case {
    const char* what;
    void (*craft)(Scene&);
  };
  const Case cases[] = {
      {"a plate",
       [](Scene& sc) {
         sc.preview = grid_preview(300, 300, 500, 450, 50);
         sc.build_plate();
       }},
      {"a string",
       [](Scene& sc) {
         const LineStep st = craft_line_step(150, 300, 450, 300, 50);
         CraftPreview line;
         line.mode = kPreviewLine;
         line.x0 = 150, line.y0 = 300, line.x1 = 450, line.y1 = 300;
         line.step_x = st.step_x, line.step_y = st.step_y;
         build_craft_string(sc, line, -2, -1);
       }},
  };
  const IdList loaded{0, 1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(load(*scene, p));
    ASSERT_TRUE(scene->springs[0].active);
    EXPECT_EQ(scene->springs[0].end_b_moves, 0);  // the missing node gets no force
    EXPECT_EQ(scene->springs[0].end_a_moves, 1);  // the loaded one does
    EXPECT_EQ(scene->node_links[5].ids, IdList{0});
    EXPECT_SCENE_INVARIANTS(*scene);
    scene->step_block();  // played for a while first
    EXPECT_TRUE(scene->springs[0].active);

    c.craft(*scene);
    ASSERT_TRUE(scene->nodes[5].active) << "the new instrument took the missing node's id";
    EXPECT_SCENE_INVARIANTS(*scene);
    for (int s = 0; s < kMaxSprings; ++s) {
      const Spring& sp = scene->springs[s];
      if (!sp.active) continue;
      const bool a_loaded = sp.a->id < 5, b_loaded = sp.b->id < 5;
      EXPECT_EQ(a_loaded, b_loaded) << "spring " << s << " joins node " << sp.a->id << " to node " << sp.b->id;
    }
    IdList group;
    scene->collect_connected_nodes(0, group);
    for (IdLinks& l : scene->node_links) l.visited = 0;
    group.sort();
    EXPECT_EQ(group, loaded) << "the loaded string stays on its own";
    // Its other operations stay sound: the new node can be deleted.
    scene->delete_nodes(IdList{5});
    EXPECT_SCENE_INVARIANTS(*scene);
  }
}

Bytes as_loaded(const Bytes& file) {
  int32_t n, s;
  std::memcpy(&n, file.data(), 4);
  std::memcpy(&s, file.data() + 4, 4);
  FileImage f;
  f.nodes.resize(n);
  f.springs.resize(s);
  std::memcpy(f.nodes.data(), file.data() + 8, sizeof(SceneNodeRecord) * n);
  std::memcpy(f.springs.data(), file.data() + 8 + sizeof(SceneNodeRecord) * n, sizeof(SceneSpringRecord) * s);
  std::sort(f.nodes.begin(), f.nodes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::sort(f.springs.begin(), f.springs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (SceneSpringRecord& r : f.springs) r.reserved = 0;
  return f.bytes();
}

Bytes image_bytes(const Scene& scene) {
  auto image = std::make_unique<SceneImage>();
  scene.write_image(*image);
  return Bytes(image->bytes, image->bytes + image->size);
}

// Every single-bit flip of a real file, judged by the one field it lands in
// and the format's limits alone: a count no longer matches the length; an id
// must stay within 0..1023 and not meet another record's id of its kind; an
// end id must stay within 0..1023; a position or length must stay finite; a
// level must stay a number from 0 to 127; the reserved word is free. The
// validator must give that verdict; a file it accepts must load as exactly
// what it says (read back, it is the same records), and one it refuses must
// leave the loaded scene as it was.
TEST(SceneFileCheck, EveryBitFlipIsJudgedByTheFieldItLandsIn) {
  Scene scene(44100, 64);
  scene.preview = grid_preview(300, 300, 100, 100, 50);
  scene.build_plate();
  const Bytes good = image_bytes(scene);
  int32_t n, s;
  std::memcpy(&n, good.data(), 4);
  std::memcpy(&s, good.data() + 4, 4);
  ASSERT_GT(n, 8);
  ASSERT_GT(s, 8);
  const size_t springs_at = 8 + sizeof(SceneNodeRecord) * n;
  ASSERT_EQ(good.size(), springs_at + sizeof(SceneSpringRecord) * s);

  auto int_at = [](const Bytes& b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto float_at = [](const Bytes& b, size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto in_range = [](int32_t id) { return id >= 0 && id < 1024; };
  auto level_ok = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 127.0f; };
  // The id of record `index` of a kind (records of `size` bytes from
  // `first`) meets no other record's id.
  auto id_unique = [&](const Bytes& b, size_t first, size_t size, int count, int index) {
    const int32_t id = int_at(b, first + size * index);
    for (int i = 0; i < count; ++i)
      if (i != index && int_at(b, first + size * i) == id) return false;
    return true;
  };

  Bytes loaded = as_loaded(good);  // what the scene holds now
  int accepted = 0, refused = 0;
  for (size_t byte = 0; byte < good.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes b = good;
      b[byte] ^= static_cast<unsigned char>(1u << bit);
      const size_t field = byte & ~size_t{3};  // every field is 4 bytes, 4-aligned
      const char* what;
      bool valid;
      if (byte < 8) {
        what = "count";
        valid = false;
      } else if (byte < springs_at) {
        const int index = static_cast<int>((byte - 8) / sizeof(SceneNodeRecord));
        switch ((byte - 8) % sizeof(SceneNodeRecord) / 4) {
          case 0:
            what = "node id";
            valid = in_range(int_at(b, field)) && id_unique(b, 8, sizeof(SceneNodeRecord), n, index);
            break;
          case 1: what = "x"; valid = std::isfinite(float_at(b, field)); break;
          case 2: what = "y"; valid = std::isfinite(float_at(b, field)); break;
          default: what = "mass level"; valid = level_ok(float_at(b, field)); break;
        }
      } else {
        const int index = static_cast<int>((byte - springs_at) / sizeof(SceneSpringRecord));
        switch ((byte - springs_at) % sizeof(SceneSpringRecord) / 4) {
          case 0:
            what = "spring id";
            valid = in_range(int_at(b, field)) && id_unique(b, springs_at, sizeof(SceneSpringRecord), s, index);
            break;
          case 1: what = "end A"; valid = in_range(int_at(b, field)); break;
          case 2: what = "end B"; valid = in_range(int_at(b, field)); break;
          case 3: what = "stiffness level"; valid = level_ok(float_at(b, field)); break;
          case 4: what = "damping level"; valid = level_ok(float_at(b, field)); break;
          case 5: what = "length level"; valid = level_ok(float_at(b, field)); break;
          case 6: what = "length"; valid = std::isfinite(float_at(b, field)); break;
          default: what = "reserved"; valid = true; break;
        }
      }
      SCOPED_TRACE(::testing::Message() << what << ": byte " << byte << ", bit " << bit);
      ASSERT_EQ(scene_file_is_valid(b.data(), b.size()), valid);
      ASSERT_EQ(scene.load_image(b.data(), b.size()), valid);
      if (valid) {
        ++accepted;
        loaded = as_loaded(b);
        ASSERT_SCENE_INVARIANTS(scene);
      } else {
        ++refused;
      }
      ASSERT_EQ(image_bytes(scene), loaded);
    }
  }
  // Both verdicts were given many times over.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

// Several flips at once, through the file: whatever loads is a consistent
// scene, and a refused file changes nothing.
TEST(SceneFileCheck, RandomMutationsLoadWholeOrNotAtAll) {
  Scene scene(44100, 64);
  scene.preview = grid_preview(300, 300, 100, 100, 50);
  scene.build_plate();
  char tmpl[] = "/tmp/halvora-mutate-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string p = tmpl;
  ASSERT_TRUE(save(scene, p));
  const Bytes good = read_file(p);
  std::mt19937 rng(5);
  int accepted = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Bytes b = good;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
    write_file(p, b);
    const std::string before = scene_fingerprint(scene);
    if (load(scene, p)) {
      ++accepted;
      ASSERT_SCENE_INVARIANTS(scene) << trial;
    } else {
      ASSERT_EQ(scene_fingerprint(scene), before) << trial;
    }
  }
  unlink(p.c_str());
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 400);
}

// The fuzz target's seed corpus (and whatever inputs it once found) read in
// the plain build too: each loads exactly when it is valid, into a
// consistent scene, and a refused one changes nothing.
TEST(SceneFileCheck, FuzzCorpusFilesBehave) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::string dir = std::string(root) + "/fuzz/corpus/scene_load";
  const auto names = list_dir(dir);
  ASSERT_FALSE(names.empty());
  Scene scene(44100, 64);
  int valid_files = 0;
  for (const std::string& name : names) {
    const std::string p = dir + "/" + name;
    const Bytes b = read_file(p);
    scene.preview = grid_preview(300, 300, 100, 100, 50);
    scene.clear();
    scene.build_plate();
    const std::string before = scene_fingerprint(scene);
    const bool valid = scene_file_is_valid(b.data(), b.size());
    ASSERT_EQ(load(scene, p), valid) << name;
    if (valid) {
      ++valid_files;
      EXPECT_SCENE_INVARIANTS(scene) << name;
    } else {
      EXPECT_EQ(scene_fingerprint(scene), before) << name;
    }
  }
  EXPECT_GT(valid_files, 0);
}

}  // namespace
