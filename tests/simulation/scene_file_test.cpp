#include "simulation/scene_file.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scene_test_support.h"
#include "simulation/craft_walk.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> list_dir(const std::string& dir) {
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
FileImage small_image() {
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

TEST_F(SceneFile, EmptySceneIsEightZeroBytes) {
  const std::string p = path("empty.dat");
  ASSERT_TRUE(scene->save(p));
  EXPECT_EQ(read_file(p), Bytes(8, 0));
  build_something(*scene);
  ASSERT_TRUE(scene->load(p));
  EXPECT_EQ(count_active_nodes(*scene), 0);
  EXPECT_EQ(scene->take_node_id(), 0);
  EXPECT_EQ(scene->take_spring_id(), 0);
}

TEST_F(SceneFile, TwoNodesAndASpringSaveAsTheirRecords) {
  const std::string p = path("small.dat");
  write_file(p, small_image().bytes());
  ASSERT_TRUE(scene->load(p));
  EXPECT_SCENE_INVARIANTS(*scene);
  const std::string q = path("again.dat");
  ASSERT_TRUE(scene->save(q));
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
  ASSERT_TRUE(scene->load(p));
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

TEST_F(SceneFile, MissingFileLeavesTheSceneAsItWas) {
  build_something(*scene);
  const std::string before = scene_fingerprint(*scene);
  EXPECT_FALSE(scene->load(path("nothing-here.dat")));
  EXPECT_FALSE(scene->load(dir));  // a directory opens but cannot be read
  EXPECT_EQ(scene_fingerprint(*scene), before);
}

TEST_F(SceneFile, SaveAndLoadReproduceTheScene) {
  build_something(*scene);
  scene->nodes[10].vx = 5.0f;
  const std::string p = path("round.dat");
  ASSERT_TRUE(scene->save(p));

  Scene loaded(44100, 64);
  ASSERT_TRUE(loaded.load(p));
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
  ASSERT_TRUE(loaded.save(q));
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
    EXPECT_FALSE(scene->load(p)) << c.what;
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
  ASSERT_TRUE(scene->load(p));
  EXPECT_EQ(scene->nodes[3].inv_mass, 0.3125f);
  EXPECT_SCENE_INVARIANTS(*scene);

  FileImage full;
  for (int i = 0; i < 1024; ++i) full.nodes.push_back({1023 - i, float(i), 0, 64});
  for (int i = 0; i < 1024; ++i) full.springs.push_back({i, i, (i + 1) % 1024, 0, 127, 127, 1.0f, 0});
  write_file(p, full.bytes());
  ASSERT_TRUE(scene->load(p));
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
    ASSERT_TRUE(scene->load(p));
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

TEST_F(SceneFile, SaveReplacesTheOldFileWhole) {
  const std::string p = path("scene.dat");
  write_file(p, Bytes(500, 0xAB));
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  build_something(*scene);
  ASSERT_TRUE(scene->save(p));
  const Bytes saved = read_file(p);
  Scene loaded(44100, 64);
  ASSERT_TRUE(loaded.load(p));
  EXPECT_EQ(saved.size(), 8 + 16u * count_active_nodes(*scene) + 32u * count_active_springs(*scene));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});  // no temporary left
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SceneFile, SaveThatCannotCreateOrRenameReportsFailure) {
  build_something(*scene);
  EXPECT_FALSE(scene->save(dir + "/no-such-dir/scene.dat"));
  EXPECT_TRUE(list_dir(dir).empty());
  // A directory stands where the file should go: the rename fails.
  const std::string target = path("occupied");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((target + "/inside").c_str(), 0755), 0);
  EXPECT_FALSE(scene->save(target));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"occupied"});
  EXPECT_EQ(list_dir(target), std::vector<std::string>{"inside"});
}

TEST_F(SceneFile, SaveWhoseWriteFailsKeepsTheOldFile) {
  const std::string p = path("keep.dat");
  write_file(p, small_image().bytes());
  build_something(*scene);  // far more than 100 bytes
  // A child process may write no file beyond 100 bytes: its write fails.
  const auto child = test_support::run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    _exit(scene->save(p) ? 1 : 0);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << "the save must report the failed write";
  EXPECT_EQ(read_file(p), small_image().bytes());
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"keep.dat"});
}

// A save lands where the player keeps the file: through a symbolic link into
// the link's target (the link stays a link), and never over a file that is
// protected against writing (it is refused and stays as it was).
TEST_F(SceneFile, SaveGoesThroughLinksAndRefusesProtectedFiles) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> prepare;  // makes dir/scene.dat
    const char* lands_in;  // the file that must hold the new scene; nullptr: refused
    const char* old;       // a file that must still hold the old content
  };
  const Bytes old_bytes = small_image().bytes();
  const auto old_file = [&old_bytes](const std::string& p) { write_file(p, old_bytes); };
  const Case cases[] = {
      {"a link to a file", [&](const std::string& d) {
         old_file(d + "/target.dat");
         ASSERT_EQ(symlink("target.dat", (d + "/scene.dat").c_str()), 0);
       }, "target.dat", nullptr},
      {"a link into a folder, by a full path", [&](const std::string& d) {
         ASSERT_EQ(mkdir((d + "/keep").c_str(), 0755), 0);
         old_file(d + "/keep/target.dat");
         ASSERT_EQ(symlink((d + "/keep/target.dat").c_str(), (d + "/scene.dat").c_str()), 0);
       }, "keep/target.dat", nullptr},
      {"a link to a link", [&](const std::string& d) {
         old_file(d + "/target.dat");
         ASSERT_EQ(symlink("target.dat", (d + "/middle.dat").c_str()), 0);
         ASSERT_EQ(symlink("middle.dat", (d + "/scene.dat").c_str()), 0);
       }, "target.dat", nullptr},
      {"a link to nothing yet", [&](const std::string& d) {
         ASSERT_EQ(symlink("new.dat", (d + "/scene.dat").c_str()), 0);
       }, "new.dat", nullptr},
      {"a write-protected file", [&](const std::string& d) {
         old_file(d + "/scene.dat");
         ASSERT_EQ(chmod((d + "/scene.dat").c_str(), 0444), 0);
       }, nullptr, "scene.dat"},
      {"a link to a write-protected file", [&](const std::string& d) {
         old_file(d + "/target.dat");
         ASSERT_EQ(chmod((d + "/target.dat").c_str(), 0444), 0);
         ASSERT_EQ(symlink("target.dat", (d + "/scene.dat").c_str()), 0);
       }, nullptr, "target.dat"},
      {"links in a circle", [&](const std::string& d) {
         ASSERT_EQ(symlink("scene.dat", (d + "/other.dat").c_str()), 0);
         ASSERT_EQ(symlink("other.dat", (d + "/scene.dat").c_str()), 0);
       }, nullptr, nullptr},
  };
  build_something(*scene);
  ASSERT_TRUE(scene->save(path("reference.dat")));
  const Bytes expected = read_file(path("reference.dat"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a folder of its own.
    const std::string d = dir + "/case" + std::to_string(n++);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    c.prepare(d);
    const std::string file = d + "/scene.dat";
    const bool was_link = std::filesystem::is_symlink(file);
    std::vector<std::string> names = list_dir(d);

    EXPECT_EQ(scene->save(file), c.lands_in != nullptr);
    if (c.lands_in != nullptr) {
      EXPECT_EQ(read_file(d + "/" + c.lands_in), expected);
      if (std::string(c.lands_in) == "new.dat") names.push_back("new.dat");
    }
    if (c.old != nullptr) {
      EXPECT_EQ(read_file(d + "/" + c.old), old_bytes);
    }
    EXPECT_EQ(std::filesystem::is_symlink(file), was_link);
    // No temporary file left anywhere, nothing else made.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(d), names);
    if (std::filesystem::exists(d + "/keep")) {
      EXPECT_EQ(list_dir(d + "/keep"), std::vector<std::string>{"target.dat"});
    }
  }
}

// Makes a file look `seconds` old, as a temporary left by a save long ago.
void age(const std::string& p, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A save that was cut short (its process killed midway) leaves its temporary
// file; the next save of the same file removes it once it is surely
// abandoned, and never touches anything else: not a user's file that looks
// like an old-style temporary, not a temporary another writer holds locked,
// not a fresh one, not one of another file, not a link, a folder or a file
// of another user with the right name.
TEST_F(SceneFile, TheNextSaveRemovesOnlyTemporariesSurelyAbandoned) {
  build_something(*scene);
  const std::string p = path("scene.dat");
  // A real one: a child killed by the file-size limit in the middle of its
  // write (the default action of SIGXFSZ ends the process at once).
  const auto killed = test_support::run_in_child([&] {
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    _exit(scene->save(p) ? 1 : 2);
  });
  ASSERT_FALSE(killed.exited) << "the child should have been killed midway";
  std::vector<std::string> left = list_dir(dir);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(is_temporary_name(left[0].c_str(), "scene.dat")) << left[0];
  // Left by a save long ago.
  age(path(left[0].c_str()), 3600);
  write_file(path(".scene.dat.halvora-Abandon9"), Bytes(3, 1));
  age(path(".scene.dat.halvora-Abandon9"), 3600);

  const std::string dead_pid = "999999999";
  const std::vector<std::string> kept_files = {
      "scene.dat.tmp2024-06",                   // a user's backup
      "scene.dat.tmp" + dead_pid + "-1",        // old-style temporary: no longer ours to judge
      ".scene.dat.halvora-Locked00",            // another writer holds it
      ".scene.dat.halvora-Fresh000",            // written a moment ago
      ".other.dat.halvora-Abandon9",            // another file's
      "scene.dat.halvora-Abandon9",             // not hidden
      ".scene.dat.halvora-Abandon",             // too short
      ".scene.dat.halvora-Abandon99",           // too long
      ".scene.dat.halvora-Aband_n9",            // not letters and digits
      ".scene.dat.tmp-Abandon9",                // another tag
  };
  for (const std::string& name : kept_files) {
    write_file(path(name.c_str()), Bytes(3, 1));
    if (name.find("Fresh") == std::string::npos) age(path(name.c_str()), 3600);
  }
  // Right name, but a link (to a file that must stay too) and a folder.
  write_file(path("linked.dat"), Bytes(3, 2));
  ASSERT_EQ(symlink("linked.dat", path(".scene.dat.halvora-Symlink0").c_str()), 0);
  age(path(".scene.dat.halvora-Symlink0"), 3600);
  ASSERT_EQ(mkdir(path(".scene.dat.halvora-Folder00").c_str(), 0755), 0);
  age(path(".scene.dat.halvora-Folder00"), 3600);
  std::vector<std::string> want = kept_files;
  want.insert(want.end(), {"scene.dat", "linked.dat", ".scene.dat.halvora-Symlink0", ".scene.dat.halvora-Folder00"});
  // Another user's, where this test may make one.
  if (geteuid() == 0) {
    const std::string other = path(".scene.dat.halvora-OtherUsr");
    write_file(other, Bytes(3, 1));
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    age(other, 3600);
    want.push_back(".scene.dat.halvora-OtherUsr");
  }
  // The lock another writer holds (a lock of its own, as another process's).
  const int held = open(path(".scene.dat.halvora-Locked00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_TRUE(scene->save(p));
  close(held);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_dir(dir), want);
  EXPECT_EQ(read_file(path("linked.dat")), Bytes(3, 2));
}

// Watches the system calls of a save, on the real disk: which file each is
// made on (the temporary or its folder), the mode the temporary was created
// with, and makes one of them fail when asked.
struct CallLog {
  std::vector<std::string> calls;
  std::vector<std::pair<int, std::string>> fds;  // open fd -> "temp" / "folder"
  mode_t created_mode = 0;
  std::string fail;     // the call to fail, as logged
  bool steal_temp = false;  // remove the temporary's name right after its create, once
};
CallLog* g_log = nullptr;

std::string fd_name(int fd) {
  // The newest: a number is used again once closed.
  for (auto f = g_log->fds.rbegin(); f != g_log->fds.rend(); ++f) {
    if (f->first == fd) return f->second;
  }
  return "?";
}

// Logs `call`; true when it is the one to fail (errno then EIO).
bool log_call(const std::string& call) {
  g_log->calls.push_back(call);
  if (call != g_log->fail) return false;
  errno = EIO;
  return true;
}

int logged_open(const char* path, int flags, mode_t mode) {
  const std::string what = (flags & O_DIRECTORY) != 0 ? "folder" : "temp";
  if (log_call("open " + what)) return -1;
  const int fd = open(path, flags, mode);
  if (fd < 0) return fd;
  g_log->fds.emplace_back(fd, what);
  struct stat st;
  if (what == "temp" && fstat(fd, &st) == 0) g_log->created_mode = st.st_mode & 07777;
  if (what == "temp" && g_log->steal_temp) {
    g_log->steal_temp = false;
    unlink(path);  // as a clean-up that took it before the writer locked it
  }
  return fd;
}
ssize_t logged_write(int fd, const void* data, size_t size) {
  return log_call("write " + fd_name(fd)) ? -1 : write(fd, data, size);
}
int logged_fsync(int fd) { return log_call("fsync " + fd_name(fd)) ? -1 : fsync(fd); }
int logged_fchmod(int fd, mode_t mode) { return log_call("fchmod " + fd_name(fd)) ? -1 : fchmod(fd, mode); }
int logged_rename(const char* from, const char* to) { return log_call("rename") ? -1 : rename(from, to); }
int logged_close(int fd) {
  log_call("close " + fd_name(fd));
  return close(fd);
}
const FileSystemCalls kLoggedCalls = {logged_open, logged_write, logged_fsync, logged_fchmod, logged_rename,
                                      logged_close};

class SceneFileCalls : public SceneFile {
 protected:
  void SetUp() override {
    SceneFile::SetUp();
    g_log = &log;
  }
  void TearDown() override {
    g_log = nullptr;
    SceneFile::TearDown();
  }
  bool save(const std::string& p, const Bytes& bytes) {
    return replace_file_contents(p.c_str(), bytes.data(), bytes.size(), kLoggedCalls);
  }
  CallLog log;
};

// What lasts through a crash of the system: the new contents reach the disk
// before they take the old file's name, and the folder holding the new name
// reaches it after the rename. A step that fails is reported and leaves the
// old file (or, once renamed, the new one) and no temporary.
TEST_F(SceneFileCalls, TheSaveFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  const std::string p = path("scene.dat");
  const Bytes old_bytes(16, 0x11);
  const Bytes new_bytes(40, 0x22);
  write_file(p, old_bytes);
  ASSERT_TRUE(save(p, new_bytes));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"open temp", "write temp", "fchmod temp", "fsync temp", "rename",
                                                  "close temp", "open folder", "fsync folder", "close folder"}));
  EXPECT_EQ(read_file(p), new_bytes);
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});

  struct Case {
    const char* fail;
    bool renamed;  // the new contents took the name before the failure
  };
  const Case cases[] = {{"open temp", false},  {"write temp", false},  {"fchmod temp", false},
                        {"fsync temp", false}, {"rename", false},      {"open folder", true},
                        {"fsync folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    write_file(p, old_bytes);
    log = CallLog();
    log.fail = c.fail;
    EXPECT_FALSE(save(p, new_bytes));
    EXPECT_EQ(read_file(p), c.renamed ? new_bytes : old_bytes);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});
    EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), c.fail), log.calls.end()) << "never made";
  }
}

// The temporary is private from its creation, whatever the umask, and gets
// the old file's mode (a new file: what the umask allows) only before it
// takes the name.
TEST_F(SceneFileCalls, TheTemporaryIsPrivateUntilItGetsTheOldFilesMode) {
  struct Case {
    mode_t umask;
    int old_mode;  // -1: no old file
    mode_t created;
    mode_t final_mode;
  };
  const Case cases[] = {
      {0, 0644, 0600, 0644}, {0, 0666, 0600, 0666}, {0, 0600, 0600, 0600}, {022, 0640, 0600, 0640},
      {0, -1, 0600, 0666},   {022, -1, 0600, 0644}, {077, -1, 0600, 0600}, {0, 0200, 0200, 0200},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " + std::to_string(c.old_mode));
    const std::string p = path(("scene" + std::to_string(n++) + ".dat").c_str());
    if (c.old_mode >= 0) {
      write_file(p, Bytes(8, 1));
      ASSERT_EQ(chmod(p.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    log = CallLog();
    const mode_t previous = umask(c.umask);
    const bool saved = save(p, Bytes(8, 2));
    umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(log.created_mode, c.created);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.final_mode);
  }
}

// A clean-up elsewhere may take a writer's temporary in the moment between
// its creation and its lock; the writer notices and starts again under a
// new name rather than renaming nothing or writing into a file no one sees.
TEST_F(SceneFileCalls, ATemporaryTakenBeforeItWasLockedIsMadeAgain) {
  const std::string p = path("scene.dat");
  log.steal_temp = true;
  ASSERT_TRUE(save(p, Bytes(8, 3)));
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "open temp"), 2);
  EXPECT_EQ(read_file(p), Bytes(8, 3));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});
}

// Reading never waits on what is not a regular file: a FIFO without a
// writer, a device, a directory are refused at once.
TEST_F(SceneFile, OnlyRegularFilesAreReadAndNothingWaits) {
  write_file(path("good.dat"), small_image().bytes());
  ASSERT_EQ(mkfifo(path("fifo.dat").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(path("folder.dat").c_str(), 0755), 0);
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {path("good.dat"), true}, {path("fifo.dat"), false}, {path("folder.dat"), false},
      {"/dev/zero", false},     {path("missing.dat"), false},
  };
  // In a child with an alarm: a read that waits ends it by the signal.
  const auto child = test_support::run_in_child([&] {
    alarm(5);
    int right = 0;
    for (const Case& c : cases) {
      auto image = std::make_unique<SceneImage>();
      right += read_scene_file(c.path.c_str(), *image) == c.ok ? 1 : 0;
    }
    _exit(right == static_cast<int>(std::size(cases)) ? 0 : 1);
  });
  EXPECT_TRUE(child.exited) << "a read waited";
  EXPECT_EQ(child.status, 0);
}

// What a scene file holds once loaded: its records in id order, the reserved
// words 0. A file read back from a loaded scene is exactly this.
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
  ASSERT_TRUE(scene.save(p));
  const Bytes good = read_file(p);
  std::mt19937 rng(5);
  int accepted = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Bytes b = good;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<unsigned char>(1u << (rng() % 8));
    write_file(p, b);
    const std::string before = scene_fingerprint(scene);
    if (scene.load(p)) {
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
    ASSERT_EQ(scene.load(p), valid) << name;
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
